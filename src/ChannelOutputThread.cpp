#include "ChannelOutputThread.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "MultiSync.h"
#include "Player.h"
#include "Sequence.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "channeltester/ChannelTester.h"
#include "common.h"
#include "effects.h"
#include "log.h"
#include "mediaoutput/MediaModule.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

std::atomic<float> RefreshRate{20.0f};
std::atomic<int> LightDelay{50000};
std::atomic<int> SequenceLightDelay{50000};
std::atomic<int> BridgeLightDelay{50000};
std::atomic<int> OutputFrames{1};
std::atomic<int> MasterFramesPlayed{-1};
std::atomic<int> FrameSkip{0};
std::atomic<float> mediaOffset{0.0f};
std::atomic<int> outputForced{0};

namespace {

constexpr int SLOW_PERIOD_US = 50000;
constexpr int VERY_SLOW_PERIOD_US = 150000;
constexpr int SLOW_PERIODS_BEFORE_WARNING = 3;
constexpr int REMOTE_IDLE_PERIODS = 20;
constexpr auto IDLE_STOP_WAIT = std::chrono::milliseconds(2500);
constexpr int STOP_POLLS = 50;
constexpr auto LEAVING_WAIT = std::chrono::seconds(5);

std::atomic<int> alwaysTransmit{0};
std::atomic<int> RunThread{0};
std::atomic<int> ThreadIsRunning{0};
std::atomic<int> ThreadIsExiting{0};
std::atomic<bool> forceRequested{false};
std::atomic<bool> idleStopCancelled{false};
std::atomic<float> nextSyncCheck{0.5f};
// The start of the play the output is paced by, and which play of the sequence that is (0: none).
struct Pacing {
    int64_t startMs = 0;
    uint64_t playNumber = 0;
};
std::mutex pacingLock;
Pacing pacing;
std::mutex outputThreadLock;
std::mutex outputThreadStatusLock;
std::mutex outputThreadStartLock;
std::condition_variable_any outputThreadCond;
std::condition_variable outputThreadSatusCond;

bool remoteMode() {
    return getQLXmode() == REMOTE_MODE;
}

// Asked every period: the mode is a plain read, the sync setting a lookup, so the mode goes first.
bool leadingPlayer() {
    return (getQLXmode() & MASTER_MODE) == MASTER_MODE && multiSync && multiSync->isMultiSyncEnabled();
}

bool sequenceRunning() {
    return sequence && sequence->IsSequenceRunning();
}

bool bridgeDataStored() {
    return sequence && sequence->hasBridgeData();
}

bool overlayingVideo() {
    MediaModule* media = MediaModule::Loaded();
    return media && media->IsOverlayingVideo();
}

// Reasons other than a sequence to keep sending frames.
bool otherOutputNeeded() {
    return IsEffectRunning() || PixelOverlayManager::INSTANCE.hasActiveOverlays() || overlayingVideo() ||
           ChannelTester::INSTANCE.Testing() || alwaysTransmit || bridgeDataStored() || outputForced > 0;
}

// The outputs still show a frame of the show that must give way to a blank one: a blanking not sent yet, or the
// last frame of a show that ended, which the read-ahead blanks in an idle period once the player is idle. The
// thread does not rest before that blank is out (unless output is off: it could never go out).
bool blankStillDue() {
    if (!sequence || !OutputFrames)
        return false;
    if (sequence->blankNotSent())
        return true;
    return (getQLXmode() & PLAYER_MODE) && Player::INSTANCE.PeekStatus() == PLAYLIST_IDLE &&
           sequence->showFrameLeftOver();
}

int idlePeriods() {
    return remoteMode() ? REMOTE_IDLE_PERIODS : 1;
}

// The time position handed to the frame hooks and the video overlay.
int frameMS() {
    if (sequenceRunning())
        return (int)std::min(channelOutputFrame * 1000.0 / RefreshRate, (double)std::numeric_limits<int>::max());
    return (int)(mediaElapsedSeconds * 1000);
}

void pollWhile(int times, const std::function<bool()>& condition) {
    for (int i = 0; i < times && condition(); i++)
        usleep(1000);
}

// A remote with nothing to show waits up to 2 seconds for its leader before it gives up.
void waitForLeader() {
    auto waiting = [] { return !otherOutputNeeded() && MasterFramesPlayed < 0; };
    if (!waiting())
        return;
    pollWhile(2000, waiting);
    if (MasterFramesPlayed < 0)
        RunThread = 0;
}

// Periods follow a chain of absolute deadlines on the monotonic clock: each deadline is the last one plus the
// current period, so a late wake-up shortens the next sleep instead of pushing every later frame back. A period
// that overran by more than a whole period, or a forced frame, starts the chain again from now (no catch-up).
class OutputPeriods {
public:
    void Run() {
        deadline = std::chrono::steady_clock::now();
        while (RunThread && !stopping) {
            int64_t start = GetTime();
            onePeriod(start);
        }
    }

private:
    void onePeriod(int64_t start) {
        if (leadingPlayer() && sequenceRunning())
            multiSync->SendSeqSyncPacket(sequence->getOpenFileName(), channelOutputFrame,
                                         channelOutputFrame / RefreshRate);
        bool needOutput = otherOutputNeeded() || forced;
        forced = false;
        if (OutputFrames)
            sendFrame(needOutput);
        int64_t sent = GetTime();
        if (idleCountdown > 0 || sequenceRunning())
            readFrame();
        keepPace();
        int64_t read = GetTime();
        if (!bridgeDataStored() && sequence)
            sequence->ProcessSequenceData(frameMS());
        int64_t processed = GetTime();
        trackSlowPeriods(processed - start, sent - start, read - sent, processed - read);
        decideIdle(needOutput, start, sent - start, read - sent, processed - read);
        if (!stopping)
            sleepRestOfPeriod();
    }

    void sendFrame(bool needOutput) {
        if (!sequence)
            return;
        // With bridged data stored, the frame is prepared just before it goes out so the newest data is in it.
        if (!sequence->isFrameProcessed() || bridgeDataStored())
            sequence->ProcessSequenceData(frameMS());
        if (remoteMode() && !needOutput)
            pollWhile(1000, [] { return MasterFramesPlayed < 0 && !bridgeDataStored(); });
        sequence->SendSequenceData();
    }

    void readFrame() {
        if (!sequence)
            return;
        int skip = FrameSkip;
        if (skip && sequenceRunning()) {
            sequence->SeekSequenceFile(channelOutputFrame + 1 + skip);
            FrameSkip = 0;
        }
        sequence->ReadSequenceData(false);
    }

    // Compares the frames read with the frames due since the sequence's start, once a period.
    // A file that followed the paced one keeps to its own entry's start, once that entry has taken it over.
    void keepPace() {
        Pacing paced;
        {
            std::lock_guard<std::mutex> lock(pacingLock);
            paced = pacing;
        }
        if (paced.playNumber == 0 || !sequenceRunning() || sequence->getPlayNumber() != paced.playNumber)
            return;
        int step = sequence->getStepTimeMs();
        if (step > 0)
            CalculateNewChannelOutputDelayForFrame((int)(int32_t)(GetTimeMS() - paced.startMs) / step);
    }

    void trackSlowPeriods(int64_t work, int64_t send, int64_t read, int64_t process) {
        if (work > VERY_SLOW_PERIOD_US) {
            slowCount = SLOW_PERIODS_BEFORE_WARNING;
        } else if (work > SLOW_PERIOD_US) {
            if (++slowCount > SLOW_PERIODS_BEFORE_WARNING)
                LogWarn(QLXLogger::INSTANCE.ChannelOut,
                        "SLOW Output Thread: Loop: %dus, Send: %lldus, Read: %lldus, Process: %lldus, FrameNum: %ld\n",
                        (int)LightDelay, (long long)send, (long long)read, (long long)process,
                        (long)channelOutputFrame);
        } else {
            slowCount = 0;
        }
    }

    void decideIdle(bool needOutput, int64_t start, int64_t send, int64_t read, int64_t process) {
        std::unique_lock<std::mutex> lock(outputThreadStatusLock);
        if (sequenceRunning() || needOutput || bridgeDataStored() || blankStillDue()) {
            idleCountdown = idlePeriods();
            logStatistics(start, send, read, process);
            return;
        }
        LightDelay = (int)BridgeLightDelay;
        if (idleCountdown > 0) {
            idleCountdown--;
            return;
        }
        // A start during the wait cancels the stop; after a timeout the thread stays "exiting" until it has left.
        // A forced frame (a blank, a bridge sync) during the wait must go out too: it also keeps the thread.
        ThreadIsExiting = 1;
        idleStopCancelled = false;
        if (outputThreadSatusCond.wait_for(lock, IDLE_STOP_WAIT,
                                           [] { return idleStopCancelled.load() || forceRequested.load(); })) {
            ThreadIsExiting = 0;
            outputThreadSatusCond.notify_all();
            idleCountdown = 1;
        } else {
            // Final for this thread: a start from now on makes a new thread, which must not find this one still
            // sending, sleeping or taking a forced frame.
            stopping = true;
            RunThread = 0;
        }
    }

    void logStatistics(int64_t start, int64_t send, int64_t read, int64_t process) {
        int64_t now = GetTime();
        int sleep = (int)(LightDelay - (now - start));
        bool due = sleep <= 0 || channelOutputFrame <= 1 || now - lastStatTime >= 1000000;
        if (!due)
            return;
        lastStatTime = now;
        LogDebug(QLXLogger::INSTANCE.ChannelOut,
                 "Output Thread: Loop: %dus, Send: %lldus, Read: %lldus, Process: %lldus, Sleep: %dus, FrameNum: "
                 "%ld\n",
                 (int)LightDelay, (long long)send, (long long)read, (long long)process, sleep > 0 ? sleep : 0,
                 (long)channelOutputFrame);
    }

    // Waits for the period's deadline with outputThreadLock released so that a forced frame, or a new thread, can
    // get in. A steady_clock wait_until is an absolute CLOCK_MONOTONIC wait, like clock_nanosleep with
    // TIMER_ABSTIME, but a force can cut it short.
    void sleepRestOfPeriod() {
        auto now = std::chrono::steady_clock::now();
        auto period = std::chrono::microseconds((int)LightDelay);
        deadline += period;
        if (deadline + period < now)
            deadline = now;
        if (RunThread && deadline > now) {
            std::unique_lock<std::mutex> lock(outputThreadLock, std::adopt_lock);
            outputThreadCond.wait_until(lock, deadline, [] { return forceRequested || !RunThread; });
            lock.release();
        }
        if (forceRequested.exchange(false)) {
            LogDebug(QLXLogger::INSTANCE.ChannelOut, "Forced output\n");
            forced = true;
            deadline = std::chrono::steady_clock::now();
        }
    }

    int idleCountdown = idlePeriods();
    int slowCount = 0;
    bool forced = false;
    bool stopping = false;
    int64_t lastStatTime = 0;
    std::chrono::steady_clock::time_point deadline;
};

void RunChannelOutputThread() {
    SetThreadName("qlx-output");
    // The kernel may otherwise wake the thread up to 50 µs after each period's deadline, a different amount each
    // time: every frame would leave that much off its time.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    alwaysTransmit = getSettingInt("alwaysTransmit", 0);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "RunChannelOutputThread() starting\n");
    outputThreadLock.lock();
    {
        std::lock_guard<std::mutex> lock(outputThreadStatusLock);
        ThreadIsRunning = 1;
        ThreadIsExiting = 0;
    }
    StartingOutput();
    if (remoteMode())
        waitForLeader();
    OutputPeriods periods;
    periods.Run();
    {
        std::lock_guard<std::mutex> lock(outputThreadStatusLock);
        ThreadIsRunning = 0;
        StoppingOutput();
    }
    outputThreadLock.unlock();
    {
        std::lock_guard<std::mutex> lock(outputThreadStatusLock);
        ThreadIsExiting = 0;
    }
    outputThreadSatusCond.notify_all();
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "RunChannelOutputThread() completed\n");
}

void readStartSettings() {
    BridgeLightDelay = getSettingInt("E131BridgingInterval", 50) * 1000;
    if (getQLXmode() & PLAYER_MODE) {
        int offset = getSettingInt("mediaOffset", 0);
        mediaOffset = offset ? offset * 0.001f : 0.0f;
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Using mediaOffset of %.3f\n", (double)mediaOffset);
    }
}

bool decidedToStop() {
    return ThreadIsExiting && !RunThread;
}

// Cancels an idle stop and tells whether the running thread goes on. A thread still in its idle wait sees the cancel
// (both happen under the status lock), so it goes on; one that has already decided to stop is waited for, so that
// the thread started next never finds it still running.
bool keepRunningThread() {
    std::unique_lock<std::mutex> lock(outputThreadStatusLock);
    idleStopCancelled = true;
    outputThreadSatusCond.notify_all();
    if (ThreadIsRunning && decidedToStop())
        outputThreadSatusCond.wait_for(lock, LEAVING_WAIT, [] { return !ThreadIsRunning; });
    return ThreadIsRunning && !decidedToStop();
}

} // namespace

int StartChannelOutputThread() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "StartChannelOutputThread()\n");
    readStartSettings();
    // One start at a time, so two callers never both find the thread stopped and start one each.
    std::lock_guard<std::mutex> starting(outputThreadStartLock);
    if (keepRunningThread()) {
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Channel Output thread is already running\n");
        return 1;
    }
    RunThread = 1;
    ThreadIsExiting = 0;
    try {
        std::thread(RunChannelOutputThread).detach();
    } catch (const std::system_error& e) {
        RunThread = 0;
        LogErr(QLXLogger::INSTANCE.ChannelOut, "ERROR creating channel output thread: %s\n",
               e.code() == std::errc::resource_unavailable_try_again ? "Insufficient Resources" : "");
        return 0;
    }
    while (!ThreadIsRunning)
        usleep(5000);
    return ThreadIsRunning;
}

int StopChannelOutputThread() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "StopChannelOutputThread()\n");
    RunThread = 0;
    outputThreadCond.notify_all();
    for (int i = 0; i < STOP_POLLS && ThreadIsRunning; i++)
        usleep(100000);
    return ThreadIsRunning ? -1 : 0;
}

int ChannelOutputThreadIsRunning() {
    return ThreadIsRunning;
}

int ChannelOutputThreadIsStopping() {
    return ThreadIsExiting;
}

int ChannelOutputThreadIsEnabled() {
    return OutputFrames;
}

void EnableChannelOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "EnableChannelOutput()\n");
    OutputFrames = 1;
}

void DisableChannelOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "DisableChannelOutput()\n");
    OutputFrames = 0;
}

void ForceChannelOutputNow() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ForceChannelOutputNow()\n");
    forceRequested = true;
    outputThreadSatusCond.notify_all();
    outputThreadCond.notify_all();
}

void SetChannelOutputRefreshRate(float rate) {
    if (!(rate > 0.0f)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Refusing a refresh rate of %f frames per second\n", (double)rate);
        return;
    }
    RefreshRate = rate;
    SequenceLightDelay = (int)(1000000.0f / rate);
    LightDelay = (int)SequenceLightDelay;
}

float GetChannelOutputRefreshRate() {
    return RefreshRate;
}

void StartForcingChannelOutput() {
    outputForced++;
    StartChannelOutputThread();
}

void StopForcingChannelOutput() {
    int current = outputForced;
    while (current > 0 && !outputForced.compare_exchange_weak(current, current - 1)) {
    }
}

void UpdateMasterPosition(int frame) {
    MasterFramesPlayed = frame;
    CalculateNewChannelOutputDelayForFrame(frame);
}

void ResetMasterPosition() {
    MasterFramesPlayed = -1;
}

void CalculateNewChannelOutputDelay(float mediaSeconds) {
    float offset = mediaOffset;
    mediaElapsedSeconds = std::max(mediaSeconds - offset, 0.0f);
    if (remoteMode() || !sequenceRunning())
        return;
    float next = nextSyncCheck;
    if (mediaSeconds <= next && next - mediaSeconds < 2.0f)
        return;
    nextSyncCheck = mediaSeconds + 20.0f / RefreshRate;
    int expected = (int)((mediaSeconds - offset) * RefreshRate);
    int frame = channelOutputFrame;
    LogDebug(QLXLogger::INSTANCE.ChannelOut,
             "Media Position: %.2f, Offset: %.3f, Frames Sent: %d, Expected: %d, Diff: %d\n", (double)mediaSeconds,
             (double)offset, frame, expected, frame - expected);
    CalculateNewChannelOutputDelayForFrame(expected);
}

void CalculateNewChannelOutputDelayForFrame(int expected) {
    int frame = channelOutputFrame;
    int diff = frame - expected;
    bool leading = leadingPlayer();
    int base = sequenceRunning() ? SequenceLightDelay : BridgeLightDelay;
    if (!leading) {
        if (diff < -4) {
            if (diff <= -(0.5f * RefreshRate)) {
                LogDebug(QLXLogger::INSTANCE.ChannelOut, "Skipping many frames - We are at %d, master is at: %d\n",
                         frame, expected);
                FrameSkip = expected - frame;
                LightDelay = base;
                return;
            }
            LogDebug(QLXLogger::INSTANCE.ChannelOut, "Skipping a few frames - We are at %d, master is at: %d\n", frame,
                     expected);
            FrameSkip = 4;
            diff += 4;
        } else if (diff > 2) {
            FrameSkip = -1;
            diff -= 1;
        }
    }
    int cur = LightDelay;
    if (diff >= -1 && diff <= 1) {
        if (diff == 0 || (diff == 1 && base > cur) || (diff == -1 && base < cur))
            LightDelay = base;
        return;
    }
    int step = diff * (base / 100);
    int floor = base - 15000;
    bool behind = expected >= frame;
    int newDelay;
    if (behind)
        newDelay = cur > base ? base : std::max(cur + step, floor);
    else
        newDelay = cur < base ? base : std::max(cur + step, floor);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "LightDelay: %d, newLightDelay: %d,   DiffFrames: %d     %d/%d\n", cur,
             newDelay, diff, frame, expected);
    LightDelay = newDelay;
}

void PaceChannelOutputFrom(int64_t startMs, uint64_t playNumber) {
    std::lock_guard<std::mutex> lock(pacingLock);
    pacing = {startMs, playNumber};
}
