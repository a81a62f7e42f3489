#pragma once

#include <mutex>
#include <string>

// Where the media that plays now has got to. Every media output writes the one global record; the status reports
// and the main loop read it without a lock, each field as it is at that moment. A copy (the media entry's pause)
// keeps every field.
struct MediaOutputStatus {
    int status = 0;              // 0 idle, 1 playing
    int secondsElapsed = 0;      // whole seconds played
    int subSecondsElapsed = 0;   // hundredths of a second beyond secondsElapsed
    int secondsRemaining = 0;    // whole seconds left
    int subSecondsRemaining = 0; // hundredths of a second beyond secondsRemaining
    int minutesTotal = 0;        // length: whole minutes
    int secondsTotal = 0;        // length: seconds beyond minutesTotal
    float mediaSeconds = 0.0f;   // position in seconds, fractions included
};

extern MediaOutputStatus mediaOutputStatus;

// Base of every media output: the file name, the status record it writes, and the fields of a child process that
// plays the media for outputs that use one.
class MediaOutputBase {
public:
    MediaOutputBase();
    virtual ~MediaOutputBase();
    MediaOutputBase(const MediaOutputBase&) = delete;
    MediaOutputBase& operator=(const MediaOutputBase&) = delete;

    virtual int Start(int msTime = 0);
    virtual int Stop();
    virtual int Process();
    virtual int AdjustSpeed(float masterSeconds);
    virtual void SetVolume(int volume);
    virtual int Close();
    virtual int IsPlaying();

    bool isChildRunning();
    // The child process that plays the media (0 when none), and forgetting it once it has ended.
    int ChildPID();
    void ForgetChild();

    std::string m_mediaFilename;
    MediaOutputStatus* m_mediaOutputStatus = nullptr;

protected:
    int m_childPID = 0;
    int m_childPipe[2] = {0, 0};
    std::mutex m_outputLock; // guards m_childPID and m_childPipe
};
