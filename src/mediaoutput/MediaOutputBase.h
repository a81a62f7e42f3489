#pragma once

#include <atomic>
#include <mutex>
#include <string>

// Where the media that plays now has got to. Every media output writes the one global record; the status reports,
// the main loop and command threads read it while an output writes it, so each field is atomic. A copy (the media
// entry's pause) takes every field, one by one.
struct MediaOutputStatus {
    std::atomic<int> status{0};              // 0 idle, 1 playing
    std::atomic<int> secondsElapsed{0};      // whole seconds played
    std::atomic<int> subSecondsElapsed{0};   // hundredths of a second beyond secondsElapsed
    std::atomic<int> secondsRemaining{0};    // whole seconds left
    std::atomic<int> subSecondsRemaining{0}; // hundredths of a second beyond secondsRemaining
    std::atomic<int> minutesTotal{0};        // length: whole minutes
    std::atomic<int> secondsTotal{0};        // length: seconds beyond minutesTotal
    std::atomic<float> mediaSeconds{0.0f};   // position in seconds, fractions included

    MediaOutputStatus() = default;
    MediaOutputStatus(const MediaOutputStatus& other) { *this = other; }
    MediaOutputStatus& operator=(const MediaOutputStatus& other);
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
