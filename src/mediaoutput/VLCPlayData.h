#pragma once

#include <map>
#include <mutex>
#include <string>

#include "mediaoutput/VLCOut.h"

// The status record a background media reports into; a base of its own so that it exists before the output.
struct OwnMediaStatus {
    MediaOutputStatus status;
};

// One background media. It owns itself: when a play ends it restarts while loops remain, else it stops and
// deletes itself. Each end is handled under its own lock, so a stop command and the end of the file never both
// act: the object is restarted, or stopped and deleted exactly once.
class VLCPlayData : private OwnMediaStatus, public VLCOutput {
public:
    VLCPlayData(const std::string& mediaName, int loopsRemaining, int volumeAdjust);
    ~VLCPlayData() override;

    void Stopped() override;
    // No more loops; the stop this makes is reported and deletes the object.
    void StopLoops();

    // The media commands' actions: a play of the file that deletes itself once it has ended, a stop of the one
    // started under the name (false when none plays), and a stop of every one.
    static void PlayInBackground(const std::string& mediaName, int loopsRemaining, int volumeAdjust);
    static bool StopInBackground(const std::string& mediaName);
    static void StopAllInBackground();

    const std::string mediaName;
    const int volumeAdjust;

private:
    void playEnded();

    std::mutex m_stateLock; // guards m_loopsRemaining and the restart or stop that follows an end
    int m_loopsRemaining;
};

// The background media by the name they were started with; a later play of the same name takes the name over.
extern std::map<std::string, VLCPlayData*> runningCommandMedia;
extern std::mutex runningMediaLock;
