#pragma once

#include <mutex>
#include <string>

// Where the media that plays now has got to. Every media output writes the one global record; the status reports
// and the main loop read it.
typedef struct {
    int status;              // 0 idle, 1 playing
    int secondsElapsed;      // whole seconds played
    int subSecondsElapsed;   // hundredths of a second beyond secondsElapsed
    int secondsRemaining;    // whole seconds left
    int subSecondsRemaining; // hundredths of a second beyond secondsRemaining
    int minutesTotal;        // length: whole minutes
    int secondsTotal;        // length: seconds beyond minutesTotal
    float mediaSeconds;      // position in seconds, fractions included
} MediaOutputStatus;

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

    std::string m_mediaFilename;
    MediaOutputStatus* m_mediaOutputStatus = nullptr;

protected:
    int m_childPID = 0;
    int m_childPipe[2] = {0, 0};
    std::mutex m_outputLock; // guards m_childPID and m_childPipe
};
