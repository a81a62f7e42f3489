// The read-ahead half of Sequence: the thread that keeps decoded frames ready, taking one frame per period with
// pause, single steps, late frames and the end of the file, idle blanking, and seeking.

#include <chrono>
#include <utility>

#include "ChannelOutputThread.h"
#include "MainLoopWake.h"
#include "Player.h"
#include "Sequence.h"
#include "Warnings.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "common.h"
#include "log.h"
#include "settings.h"

namespace {

constexpr size_t MAX_READ_AHEAD = 40;
// The reader is woken once the read-ahead has run down to this, and then fills it again: one wake-up per this many
// frames instead of one per frame.
constexpr size_t READ_AHEAD_REFILL = MAX_READ_AHEAD / 2;
constexpr size_t MAX_TAKEN = 21;
// Every frame the two lists and the reader can hold at once, and a few more.
constexpr size_t MAX_SPARE_FRAMES = MAX_READ_AHEAD + MAX_TAKEN + 4;
constexpr int64_t SLOW_READ_MS = 20;
constexpr int REMOTE_IDLE_PERIODS_BEFORE_BLANK = 5;
constexpr int EARLY_SEEK_FRAMES = 100;
constexpr int EARLY_SEEKS_BEFORE_WARNING = 6;

} // namespace

// Sleeps until there is something to read: whatever makes that so changes it under framesMutex or wakes the reader
// through wakeReader, so no wake-up is lost. The running file's frames come first; the file to follow it is
// prepared while the running one needs nothing.
void Sequence::ReadFramesLoop() {
    std::unique_lock<std::mutex> lock(framesMutex);
    while (!readerStop) {
        if (readerHasFrameWork())
            readOneFrame(lock);
        else if (next.state == NextFile::State::preparing || preparing.token)
            prepareNextStep(lock);
        else
            readerWake.wait(lock);
    }
}

// Callers hold framesMutex.
bool Sequence::readerHasFrameWork() const {
    return readAheadFrames.size() < MAX_READ_AHEAD && startState <= 1 && fileOpen && !readerAtEnd;
}

// For changes made without framesMutex: once the lock has been taken, the reader is either still to look at the new
// state or already waiting for this notification.
void Sequence::wakeReader() {
    { std::lock_guard<std::mutex> lock(framesMutex); }
    readerWake.notify_all();
}

// Reads the next frame with framesMutex released, then queues it (or notes the end of the file) unless a seek
// moved the reader meanwhile.
void Sequence::readOneFrame(std::unique_lock<std::mutex>& lock) {
    int number = lastQueuedFrame + 1;
    uint64_t generation = readGeneration;
    int64_t begin = GetTimeMS();
    FramePtr frame = spareFrame();
    bool got = false;
    bool pastEnd = false;
    bool failed = false;
    int64_t locked = begin, read = begin;
    lock.unlock();
    {
        std::lock_guard<std::mutex> fileLock(fileMutex);
        locked = GetTimeMS();
        if (sequenceFile && !readerAtEnd) {
            pastEnd = (uint32_t)number >= sequenceFile->seqNumPeriods;
            if (!pastEnd) {
                got = sequenceFile->readFrame((uint32_t)number, *frame);
                failed = sequenceFile->readFailed();
            }
        }
        read = GetTimeMS();
    }
    int64_t end = GetTimeMS();
    if (!pastEnd && !failed && (end - begin > SLOW_READ_MS || !got)) {
        LogDebug(QLXLogger::INSTANCE.Sequence,
                 "Problem reading frame %d:   %X    Time: %d ms     Last: %d     Lock: %d   GetFrame: %d   "
                 "Unlock: %d\n",
                 number, got ? (unsigned)(uintptr_t)frame.get() : 0u, (int)(end - begin), (int)lastQueuedFrame,
                 (int)(locked - begin), (int)(read - locked), (int)(end - read));
    }
    if (afterFrameRead)
        afterFrameRead(number);
    lock.lock();
    bool current = readGeneration == generation && lastQueuedFrame + 1 == number;
    if (!current || !got || failed)
        recycle(std::move(frame));
    if (!current || (!got && !pastEnd && !failed))
        return;
    // A frame that could not be read ends the file here, as its end would: once, not once for every frame after.
    if (pastEnd || failed) {
        readerAtEnd = true;
    } else {
        readAheadFrames.push_back(std::move(frame));
        lastQueuedFrame = number;
    }
    lock.unlock();
    if (failed)
        readFailedAt(number);
    frameReady.notify_all();
    lock.lock();
}

void Sequence::ReadSequenceData(bool force) {
    LogExcess(QLXLogger::INSTANCE.Sequence, "ReadSequenceData()\n");
    readingFrame = true;
    readSequenceDataLocked(force);
    readingFrame = false;
    runDeferredStopPreset();
}

void Sequence::runDeferredStopPreset() {
    std::string stopped, started;
    bool stop = false, start = false;
    {
        std::lock_guard<std::mutex> lock(deferredStopMutex);
        stop = std::exchange(stopPresetDeferred, false);
        start = std::exchange(startPresetDeferred, false);
        stopped = deferredStopName;
        started = deferredStartName;
    }
    if (stop)
        triggerPreset("SEQUENCE_STOPPED", stopped);
    if (start)
        triggerPreset("SEQUENCE_STARTED", started);
}

void Sequence::readSequenceDataLocked(bool force) {
    std::lock_guard<std::recursive_mutex> lock(playbackMutex);
    if (!force && startState != 0)
        return;
    if (IsSequenceRunning() && pausedFlag) {
        if (stepForwardRequested.exchange(0)) {
            // one frame is taken below
        } else if (stepBackRequested.exchange(0)) {
            std::lock_guard<std::mutex> framesLock(framesMutex);
            stepBackLocked();
        } else {
            return;
        }
    }
    if (force || IsSequenceRunning()) {
        remoteIdlePeriods = 0;
        takeNextFrame();
        return;
    }
    blankWhileIdle();
}

// Puts the shown frame and the one before it back in front of the read-ahead, so that the next frame taken is the
// one before the shown frame (the shown one again when it was the first taken).
void Sequence::stepBackLocked() {
    if (!takenFrames.empty()) {
        for (int i = 0; i < 2 && !takenFrames.empty(); i++)
            readAheadFrames.push_front(takenFrames.pop_back());
    } else {
        lastQueuedFrame = readAheadFrames.empty() ? -1 : std::max((int)readAheadFrames.front()->frame - 2, -1);
        clearCaches();
        readerAtEnd = false;
    }
    readerWake.notify_all();
}

// Takes the first read-ahead frame into the buffer; false when none came in time (or the file ended).
bool Sequence::takeNextFrame() {
    std::lock_guard<std::recursive_mutex> bufferLock(bufferMutex);
    std::unique_lock<std::mutex> lock(framesMutex);
    // Nothing to take yet while the reader is late, or while the file has ended and the one to follow it is still
    // being prepared: either is waited for up to the period.
    auto settled = [this] { return !readAheadFrames.empty() || (readerAtEnd && !nextStillPreparing()); };
    if (!settled()) {
        readerWake.notify_all();
        frameReady.wait_for(lock, std::chrono::milliseconds(std::max(stepTimeMs - 1, 0)), settled);
    }
    if (readAheadFrames.empty() && readerAtEnd && next.state == NextFile::State::ready) {
        NextFile starting = std::exchange(next, NextFile());
        lock.unlock();
        startNextLocked(std::move(starting));
        lock.lock();
    }
    if (readAheadFrames.empty() && readerAtEnd && !nextStillPreparing()) {
        lock.unlock();
        seqMSElapsed = (int)seqMSDuration;
        seqMSRemaining = 0;
        CloseSequenceFile();
        return false;
    }
    if (readAheadFrames.empty()) {
        repeatLastFrameLocked();
        lock.unlock();
        readerWake.notify_all();
        return false;
    }
    FramePtr frame = readAheadFrames.pop_front();
    if (takenFrames.size() >= MAX_TAKEN)
        recycle(takenFrames.pop_front());
    takenFrames.push_back(frame);
    SetLastFrameData(frame);
    bool refill = readAheadFrames.size() <= READ_AHEAD_REFILL;
    lock.unlock();
    if (refill)
        readerWake.notify_all();
    copyFrameToBuffer(frame);
    SetChannelOutputFrameNumber((int)frame->frame);
    seqMSElapsed = msAt(frame->frame, stepTimeMs);
    seqMSRemaining = seqMSDuration - seqMSElapsed;
    frameProcessed = false;
    return true;
}

// Callers hold framesMutex.
bool Sequence::nextStillPreparing() const {
    return next.state == NextFile::State::preparing;
}

// The running file has ended and the prepared one takes its place at once, its first frames ready: the period after
// the last frame of the one carries the first frame of the other. Called with playbackMutex and bufferMutex held.
void Sequence::startNextLocked(NextFile starting) {
    std::string previous = getOpenFileName();
    int step = (int)starting.file->seqStepTime;
    int64_t periods = starting.file->seqNumPeriods;
    {
        std::lock_guard<std::mutex> fileLock(fileMutex);
        sequenceFile = std::move(starting.file);
        std::lock_guard<std::mutex> namesLock(frameNamesMutex);
        commandsAtFrame = std::move(starting.commands);
        effectStartsAtFrame = std::move(starting.effectStarts);
        effectStopsAtFrame = std::move(starting.effectStops);
    }
    {
        std::lock_guard<std::mutex> framesLock(framesMutex);
        clearCaches();
        for (FramePtr& frame : starting.firstFrames)
            readAheadFrames.push_back(std::move(frame));
        lastQueuedFrame = (int)starting.firstFrames.size() - 1;
        readerAtEnd = false;
    }
    stepTimeMs = step;
    seqRefreshRate = 1000.0f / step;
    seqMSDuration = seqMSRemaining = msAt(periods, step);
    seqMSElapsed = 0;
    SetChannelOutputRefreshRate(seqRefreshRate);
    setOpenFileName(starting.name);
    runningToken = starting.token;
    playNumber++;
    LogDebug(QLXLogger::INSTANCE.Sequence, "Sequence %s follows %s\n", starting.name.c_str(), previous.c_str());
    std::lock_guard<std::mutex> deferredLock(deferredStopMutex);
    deferredStopName = previous;
    stopPresetDeferred = true;
    deferredStartName = starting.name;
    startPresetDeferred = true;
    MainLoopWake::INSTANCE.Wake(); // the entry that prepared the file takes it over
}

// The reader is late (or the next file is): the last frame goes out again and a late reader skips one to catch up.
void Sequence::repeatLastFrameLocked() {
    if (lastQueuedFrame > 0 && !readerAtEnd)
        lastQueuedFrame.fetch_add(1);
    if (takenFrames.empty())
        return;
    SetLastFrameData(takenFrames.back());
    copyFrameToBuffer(currentFrame);
    frameProcessed = false;
}

void Sequence::copyFrameToBuffer(FramePtr frame) {
    bufferBlank = false;
    frame->readFrame(reinterpret_cast<uint8_t*>(channelBuffer.get()), QLXD_MAX_CHANNELS);
}

void Sequence::blankWhileIdle() {
    if (blankBetween) {
        BlankSequenceData(false);
    } else if (getQLXmode() == REMOTE_MODE) {
        if (remoteIdlePeriods > REMOTE_IDLE_PERIODS_BEFORE_BLANK)
            BlankSequenceData(false);
        else
            remoteIdlePeriods++;
    } else if (Player::INSTANCE.PeekStatus() == PLAYLIST_IDLE && (getQLXmode() & PLAYER_MODE)) {
        BlankSequenceData(false);
    }
}

int Sequence::SeekSequenceFile(int frame) {
    LogDebug(QLXLogger::INSTANCE.Sequence, "SeekSequenceFile(%d)\n", frame);
    {
        std::lock_guard<std::recursive_mutex> lock(playbackMutex);
        if (!IsSequenceRunning()) {
            LogDebug(QLXLogger::INSTANCE.Sequence, "No sequence is running\n");
            return 0;
        }
    }
    bool warn = false;
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        while (!takenFrames.empty() && (int)takenFrames.back()->frame <= frame)
            readAheadFrames.push_front(takenFrames.pop_back());
        while (!readAheadFrames.empty() && (int)readAheadFrames.front()->frame < frame)
            recycle(readAheadFrames.pop_front());
        if (!readAheadFrames.empty() && (int)readAheadFrames.front()->frame > frame)
            clearCaches();
        if (readAheadFrames.empty()) {
            LogDebug(QLXLogger::INSTANCE.Sequence, "Seeking to %d.   Last read is %d\n", frame, (int)lastQueuedFrame);
            lastQueuedFrame = frame - 1;
            readGeneration++;
            readerAtEnd = false;
            readerWake.notify_all();
            if (getQLXmode() == REMOTE_MODE && frame < EARLY_SEEK_FRAMES)
                warn = ++earlySeekCount > EARLY_SEEKS_BEFORE_WARNING;
        }
    }
    if (warn)
        WarningHolder::AddWarning("Multiple Frame Skips During Playback - Likely Slow Network");
    readerWake.notify_all();
    return 1;
}

// Callers hold framesMutex.
void Sequence::SetLastFrameData(FramePtr frame) {
    currentFrame = std::move(frame);
}

// Callers hold framesMutex.
void Sequence::clearCaches() {
    readGeneration++;
    while (!readAheadFrames.empty())
        recycle(readAheadFrames.pop_front());
    while (!takenFrames.empty())
        recycle(takenFrames.pop_front());
}

// Callers hold framesMutex.
Sequence::FramePtr Sequence::spareFrame() {
    if (spareFrames.empty())
        return std::make_shared<UncompressedFrameData>();
    FramePtr frame = std::move(spareFrames.back());
    spareFrames.pop_back();
    return frame;
}

// Callers hold framesMutex. A frame still shown (currentFrame) or being copied is left to its last holder.
void Sequence::recycle(FramePtr frame) {
    if (!frame || frame.use_count() != 1 || spareFrames.size() >= MAX_SPARE_FRAMES)
        return;
    std::atomic_thread_fence(std::memory_order_acquire);
    frame->releaseBlock();
    spareFrames.push_back(std::move(frame));
}
