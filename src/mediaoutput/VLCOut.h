#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "mediaoutput/MediaOutputBase.h"

struct libvlc_instance_t;
class VLCInternalData;

// What a rate decision does to the player: the real output passes libvlc, tests pass a recorder.
class VLCRateTarget {
public:
    virtual ~VLCRateTarget() = default;
    virtual void setRate(float rate) = 0;
    virtual void setTime(int64_t ms) = 0;
};

// Steers the playback rate so that the local media position follows the leader's. One per output.
class VLCRateControl {
public:
    // One decision from the local and the leader's positions in seconds.
    void Adjust(float localSeconds, float masterSeconds, VLCRateTarget& target);

    float rate = 1.0f; // the rate last given to the player
    int rateSteps = 0; // the 2 % steps the rate stands for
    int lastDiff = -1; // ms difference seen at the last decision

private:
    void setRate(VLCRateTarget& target, float r);
};

// Plays an audio or video file through libvlc and reports its position into a status record.
class VLCOutput : public MediaOutputBase {
public:
    VLCOutput(const std::string& mediaFilename, MediaOutputStatus* status, const std::string& videoOut);
    ~VLCOutput() override;

    int Start(int msTime = 0) override;
    int Stop() override;
    int Process() override;
    int AdjustSpeed(float masterSeconds) override;
    int Close() override;
    int IsPlaying() override;

    virtual int Restart();
    // Called on libvlc's event threads when the player opens the media and when a play has ended (at the end of
    // the file or by a stop); the end is reported once per play.
    virtual void Starting();
    virtual void Stopped();

    // Moves this output's loudness by a percentage of the way to +20 dB (or -20 dB) through the equalizer preamp.
    void SetVolumeAdjustment(int percent);
    // The equalizer preamp in dB; 0 when none has been set.
    float VolumeAdjustmentDb() const;

    // Whether the file was found and a player made for it.
    bool IsOpen() const;

private:
    friend class VLCInternalData;
    void setTotals(int64_t lengthMs);
    void reportEnd();
    void reportStart();

    VLCInternalData* m_data = nullptr;
    bool m_allowSpeedAdjust = true;
};

// The one libvlc instance of the process, made when the first output needs it.
class VLCManager {
public:
    ~VLCManager();
    bool load(VLCInternalData* data);
    // Makes the instance from the settings of this moment; false (with an error line) when libvlc refuses them.
    bool createInstance();

private:
    libvlc_instance_t* m_instance = nullptr;
};

extern VLCManager vlcManager;
