/*
 * Opens, starts and closes sequence files, and turns the current frame into the channel data that
 * goes to the outputs. A read-ahead thread, created at the first open, reads frames and prepares
 * the file that is to follow, while ProcessSequenceData layers bridge data, effects and overlays
 * on the frame and SendSequenceData sends the result. playbackMutex orders opening and closing and
 * is taken before the others; fileMutex guards the open file, framesMutex the frames and the next
 * file, bufferMutex the channel data. A file is opened first and plays only after StartSequence.
 */
#include "Sequence.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "ChannelOutputThread.h"
#include "MainLoopWake.h"
#include "MultiSync.h"
#include "Player.h"
#include "PluginManager.h"
#include "Warnings.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "channeltester/ChannelTester.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "effects.h"
#include "jsonutils.h"
#include "log.h"
#include "mediaoutput/MediaModule.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

Sequence* sequence = nullptr;

namespace {

// Played by a remote in place of a file it does not have. The open file name then becomes this
// one, not the name that was asked for.
const char* const FALLBACK_SEQUENCE = "fallback.vseq";
constexpr int FAILURE_WARNING_SECONDS = 60;
// Frames of a prepared file read ahead of its start: the reader has these periods to catch up once it runs.
constexpr uint32_t PREPARED_FRAMES = 10;

bool isRemote() {
    return getQLXmode() == REMOTE_MODE;
}

bool syncEnabled() {
    return multiSync && multiSync->isMultiSyncEnabled();
}

// The maps are cleared first, so a file without these headers does not inherit the names of the
// one before it. "FC" headers fill the commands; "FE" headers are split into effect starts and
// stops.
void readFrameNames(const VSEQFile& file, FrameNameMap& commands, FrameNameMap& effectStarts,
                    FrameNameMap& effectStops) {
    commands.clear();
    effectStarts.clear();
    effectStops.clear();
    for (const auto& header : file.headerRecords) {
        if (header.code[0] == 'F' && header.code[1] == 'C')
            ParseFrameNamesHeader(header.data, true, commands, commands);
        else if (header.code[0] == 'F' && header.code[1] == 'E')
            ParseFrameNamesHeader(header.data, false, effectStarts, effectStops);
    }
}

} // namespace

// Kept per thread, so that a close defers its preset only when the closing thread itself is
// reading a frame, not when another one is.
thread_local bool Sequence::readingFrame = false;

void Sequence::triggerPreset(const std::string& preset, const std::string& name) {
    std::map<std::string, std::string> keywords;
    keywords["SEQUENCE_NAME"] = name;
    CommandManager::INSTANCE.TriggerPreset(preset, keywords);
}

bool Sequence::StaysInSequencesFolder(const std::string& name) {
    return StaysInsideFolder(name);
}

// The product is formed in 64 bits and then limited: 4000 frames of 25 ms give 100000, while 100
// million frames of 50 ms would be 5 billion and become the largest int.
int Sequence::msAt(int64_t frames, int step) {
    return (int)std::clamp<int64_t>(frames * step, 0, std::numeric_limits<int>::max());
}

Sequence::Sequence() : channelBuffer(static_cast<char*>(calloc(QLXD_MAX_CHANNELS + QLXD_SPARE_CHANNELS, 1))) {
    if (!channelBuffer)
        throw std::bad_alloc();
    channelBuffer[QLXD_ALWAYS_ON_CHANNEL] = (char)255;
    blankBetween = getSettingInt("blankBetweenSequences", 0);
    // When this is set, SetBridgeData drops incoming data while a sequence runs. By default the
    // data is accepted and laid over the frame.
    sequenceHasPriority = getSetting("bridgeDataPriority", "Prioritize Bridge") == "Prioritize Sequence";
}

// The reader is stopped and joined before framesMutex is taken: it needs that mutex itself, so
// joining while holding it could wait forever.
Sequence::~Sequence() {
    readerStop = true;
    wakeReader();
    if (readerThread.joinable())
        readerThread.join();
    std::lock_guard<std::mutex> lock(framesMutex);
    SetLastFrameData(nullptr);
    clearCaches();
}

std::string Sequence::getOpenFileName() const {
    std::lock_guard<std::mutex> lock(nameMutex);
    return openFileName;
}

void Sequence::setOpenFileName(const std::string& name) {
    std::lock_guard<std::mutex> lock(nameMutex);
    openFileName = name;
}

// Returns 1 when the file is open and ready to be started, 0 when it is refused or cannot be
// opened.
int Sequence::OpenSequenceFile(const std::string& filename, int startFrame, int startSecond) {
    LogDebug(QLXLogger::INSTANCE.Sequence, "OpenSequenceFile(%s, %d, %d)\n", filename.c_str(), startFrame, startSecond);
    if (filename.empty()) {
        LogErr(QLXLogger::INSTANCE.Sequence, "Empty Sequence Filename!\n");
        openFailed("Empty sequence file name\n");
        return 0;
    }
    if (!StaysInSequencesFolder(filename)) {
        LogErr(QLXLogger::INSTANCE.Sequence, "Refusing sequence name outside the sequences folder: %s\n",
               filename.c_str());
        openFailed("Sequence file " + filename + " is outside the sequences folder\n");
        return 0;
    }
    std::unique_lock<std::recursive_mutex> lock(playbackMutex);
    // The same file, opened but not yet started, is kept as it is; a running one is closed and
    // opened again from the requested position.
    if (fileOpen && getOpenFileName() == filename && startState != 0)
        return 1;
    // A running file gets the full close with its stop packet and preset. One that was opened but
    // never started is just released, as no start was announced for it.
    if (IsSequenceRunning()) {
        CloseSequenceFile();
    } else if (fileOpen) {
        std::lock_guard<std::mutex> fileLock(fileMutex);
        sequenceFile.reset();
        fileOpen = false;
    }
    int rc = openLocked(filename, startFrame, startSecond);
    if (rc != 1)
        return rc;
    lock.unlock();
    StartChannelOutputThread();
    {
        std::lock_guard<std::mutex> framesLock(framesMutex);
        earlySeekCount = 0;
    }
    LogDebug(QLXLogger::INSTANCE.Sequence, "seqRefreshRate        : %f\n", (double)seqRefreshRate);
    LogDebug(QLXLogger::INSTANCE.Sequence, "seqMSDuration         : %d\n", (int)seqMSDuration);
    LogDebug(QLXLogger::INSTANCE.Sequence, "seqMSRemaining        : %d\n", (int)seqMSRemaining);
    return 1;
}

// The warning expires by itself; the main loop is woken so that it can react to the failure
// without waiting for its next turn.
void Sequence::openFailed(const std::string& warning) {
    WarningHolder::AddWarningTimeout(warning, FAILURE_WARNING_SECONDS);
    MainLoopWake::INSTANCE.Wake();
}

// Called by the read-ahead thread with no lock held. The frames read before the failure still play; the file then
// ends as a file that cannot be opened does.
void Sequence::readFailedAt(int frame) {
    std::string name = getOpenFileName();
    LogDebug(QLXLogger::INSTANCE.Sequence, "Sequence %s ends at frame %d, which could not be read\n", name.c_str(),
             frame);
    WarningHolder::AddWarningTimeout("Sequence file " + name + " could not be read to its end\n",
                                     FAILURE_WARNING_SECONDS);
}

// The path of the file to play; false (with the warning shown) when neither it nor a remote's fallback exists.
bool Sequence::resolvePath(const std::string& filename, std::string& path) {
    path = getQLXMediaDir("/sequences") + "/" + filename;
    if (isRemote())
        CheckForHostSpecificFile(getSetting("HostName", ""), path);
    if (FileExists(path))
        return true;
    std::string warning = "Sequence file " + path + " does not exist\n";
    if (!isRemote()) {
        LogErr(QLXLogger::INSTANCE.Sequence, "Sequence file %s does not exist\n", path.c_str());
        openFailed(warning);
        return false;
    }
    LogDebug(QLXLogger::INSTANCE.Sequence, "Sequence file %s does not exist\n", path.c_str());
    path = getQLXMediaDir("/sequences") + "/" + FALLBACK_SEQUENCE;
    if (!FileExists(path)) {
        LogDebug(QLXLogger::INSTANCE.Sequence, "Fallback Sequence file %s does not exist\n", path.c_str());
        openFailed(warning);
        return false;
    }
    // StartSequence(filename) accepts this name as a successful open although it differs from the
    // one requested.
    setOpenFileName(FALLBACK_SEQUENCE);
    LogDebug(QLXLogger::INSTANCE.Sequence, "Playing Fallback Sequence file %s\n", path.c_str());
    return true;
}

// Opens the file with playbackMutex held; it is released only around the announcement to followers.
int Sequence::openLocked(const std::string& filename, int startFrame, int startSecond) {
    dropNextLocked();
    runningToken = 0;
    // 2 means an open is under way, 1 that the file waits for its start, 0 that it may run. Each
    // failing exit below puts it back to 0 while fileOpen is false, so a failed open does not
    // count as running.
    startState = 2;
    readerAtEnd = false;
    // Holds the frame before the first one wanted: a start at frame 100 stores 99, a start at 0
    // stores -1. The output frame number set below is one more, the wanted frame itself.
    lastQueuedFrame = startFrame ? startFrame - 1 : -1;
    {
        std::lock_guard<std::mutex> framesLock(framesMutex);
        clearCaches();
    }
    pausedFlag = 0;
    seqMSDuration = seqMSElapsed = seqMSRemaining = 0;
    SetChannelOutputFrameNumber(lastQueuedFrame + 1);
    // The thread is created once and then serves the files opened later, so closing a file does
    // not end it.
    if (!readerThread.joinable()) {
        readerThread = std::thread([this] {
            SetThreadName("qlx-readahead");
            ReadFramesLoop();
        });
        readerStarted = true;
    }

    setOpenFileName(filename);
    std::string path;
    if (!resolvePath(filename, path)) {
        startState = 0;
        return 0;
    }
    if (syncEnabled()) {
        playbackMutex.unlock();
        multiSync->SendSeqOpenPacket(filename);
        playbackMutex.lock();
    }
    std::unique_ptr<VSEQFile> file = VSEQFile::openVSEQFile(path);
    if (!file) {
        // The reader has logged why, as the one error line of this failure.
        LogDebug(QLXLogger::INSTANCE.Sequence,
                 "Error opening sequence file: %s. VSEQFile::openVSEQFile returned NULL\n", path.c_str());
        openFailed("Sequence file " + path + " could not be opened\n");
        startState = 0;
        return 0;
    }
    // The step time is a divisor just below, so zero has to be refused here.
    if (file->seqStepTime == 0) {
        LogErr(QLXLogger::INSTANCE.Sequence, "Sequence file %s has no step time\n", path.c_str());
        startState = 0;
        return 0;
    }
    int step = (int)file->seqStepTime;
    stepTimeMs = step;
    // Steps of 25 ms give 40 frames per second, steps of 50 ms give 20.
    seqRefreshRate = 1000.0f / step;
    // A start second of zero or more replaces the position taken from startFrame. Second 10 at 25
    // ms per step gives 10000 / 25 - 1 = 399, so frame 400 is read next. The upper limit leaves
    // room for adding one without overflow.
    if (startSecond >= 0)
        lastQueuedFrame =
            (int)std::clamp<int64_t>((int64_t)startSecond * 1000 / step - 1, -1, std::numeric_limits<int>::max() - 1);
    file->prepareRead(GetOutputRanges(true), (uint32_t)std::max(startFrame, 0));
    seqMSDuration = seqMSRemaining = msAt(file->seqNumPeriods, step);
    seqMSElapsed = 0;
    SetChannelOutputRefreshRate(seqRefreshRate);
    {
        // The file, its open flag and its frame names change under one hold of fileMutex, so a
        // thread holding it does not see the new file with the old names.
        std::lock_guard<std::mutex> fileLock(fileMutex);
        sequenceFile = std::move(file);
        fileOpen = true;
        ProcessVariableHeaders();
    }
    playNumber++;
    // The file and its state are in place before the reader is woken, so it does not wake to a
    // half-opened sequence.
    startState = 1;
    wakeReader();
    pausedFlag = stepForwardRequested = stepBackRequested = 0;
    frameProcessed = false;
    ReadSequenceData(true);
    return 1;
}

// Called with fileMutex held.
void Sequence::ProcessVariableHeaders() {
    // Taken inside fileMutex, in the same order as in CloseSequenceFile; the reverse order
    // elsewhere could deadlock.
    std::lock_guard<std::mutex> namesLock(frameNamesMutex);
    readFrameNames(*sequenceFile, commandsAtFrame, effectStartsAtFrame, effectStopsAtFrame);
}

void Sequence::StartSequence() {
    std::string name = getOpenFileName();
    if (!IsSequenceRunning() && fileOpen) {
        if (syncEnabled()) {
            ResetChannelOutputFrameNumber();
            multiSync->SendSeqSyncStartPacket(name);
        }
        // From here on IsSequenceRunning is true, as the file is open.
        startState = 0;
        // Idle periods while the file was only open set the bridging period; playing needs the file's own.
        SetChannelOutputRefreshRate(seqRefreshRate);
        StartChannelOutputThread();
    }
    triggerPreset("SEQUENCE_STARTED", name);
}

int Sequence::StartSequence(const std::string& filename, int startFrame) {
    std::lock_guard<std::recursive_mutex> lock(playbackMutex);
    // A file opened earlier under this name is started without being opened again.
    if (getOpenFileName() != filename) {
        CloseSequenceFile();
        int rc = OpenSequenceFile(filename, startFrame, -1);
        std::string opened = getOpenFileName();
        if (opened != filename && opened != FALLBACK_SEQUENCE)
            return rc;
    }
    StartSequence();
    return startFrame ? SeekSequenceFile(startFrame) : 0;
}

// Both parts are needed: startState is also 0 after a failed open and before the first one.
bool Sequence::IsSequenceRunning() const {
    return fileOpen && startState == 0;
}

// The lock keeps an open or close from falling between the comparison of the name and the check of
// the state.
bool Sequence::IsSequenceRunning(const std::string& filename) {
    std::lock_guard<std::recursive_mutex> lock(playbackMutex);
    return getOpenFileName() == filename && IsSequenceRunning();
}

// The lock is held over the comparison and the close, so a file opened by another thread in
// between is not closed by mistake. CloseSequenceFile takes it again, which the recursive mutex
// allows.
void Sequence::CloseIfOpen(const std::string& filename) {
    std::lock_guard<std::recursive_mutex> lock(playbackMutex);
    if (getOpenFileName() == filename)
        CloseSequenceFile();
}

void Sequence::CloseSequenceFile() {
    std::string name = getOpenFileName();
    LogDebug(QLXLogger::INSTANCE.Sequence, "CloseSequenceFile() %s\n", name.c_str());
    if (syncEnabled())
        multiSync->SendSeqSyncStopPacket(name);
    std::lock_guard<std::recursive_mutex> lock(playbackMutex);
    dropNextLocked();
    runningToken = 0;
    bool wasOpen = false;
    {
        std::lock_guard<std::mutex> fileLock(fileMutex);
        // Decides whether the stop preset is due, so closing again with no file open does not
        // trigger it a second time.
        wasOpen = sequenceFile != nullptr;
        sequenceFile.reset();
        fileOpen = false;
        std::lock_guard<std::mutex> namesLock(frameNamesMutex);
        commandsAtFrame.clear();
        effectStartsAtFrame.clear();
        effectStopsAtFrame.clear();
    }
    // While this thread is reading a frame the preset is not run on the spot. Its name is saved,
    // because the open file name is emptied below.
    if (wasOpen && readingFrame) {
        std::lock_guard<std::mutex> deferredLock(deferredStopMutex);
        deferredStopName = name;
        stopPresetDeferred = true;
    } else if (wasOpen) {
        triggerPreset("SEQUENCE_STOPPED", name);
    }
    {
        std::lock_guard<std::mutex> framesLock(framesMutex);
        clearCaches();
        // Set before the waiters on frameReady are notified, so that they find the end of the file
        // and do not wait for another frame.
        readerAtEnd = true;
        lastQueuedFrame = -1;
    }
    frameReady.notify_all();
    setOpenFileName("");
    pausedFlag = 0;
    // The outputs are blanked when nothing else is using them, or whenever blankBetween is set.
    // Between two entries of a playing playlist with blankBetween off, they keep what was last
    // sent.
    bool playing = Player::INSTANCE.PeekStatus() == PLAYLIST_PLAYING;
    if ((!IsEffectRunning() && !isRemote() && !playing) || blankBetween)
        SendBlankingData();
    MainLoopWake::INSTANCE.Wake(); // the playing entry learns that its file has ended
}

// Only records the request; the read-ahead thread opens the file and reads its first frames.
// Returns a token for the two methods below, or 0 when the file has to be opened in the usual way,
// as with blanking between sequences or with followers to keep in step.
uint64_t Sequence::PrepareNextSequence(const std::string& filename) {
    // Without a read-ahead thread nothing plays that the file could follow.
    if (blankBetween || isRemote() || syncEnabled() || !StaysInSequencesFolder(filename) || !readerStarted)
        return 0;
    NextFile asked;
    asked.state = NextFile::State::preparing;
    asked.name = filename;
    asked.ranges = GetOutputRanges(true);
    // Declared outside the locked block, so that a replaced file is closed after framesMutex has
    // been released.
    NextFile dropped;
    uint64_t token = 0;
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        // Each request gets a new number and replaces the one before it, so the holder of an older
        // token can no longer cancel or take over the newer file.
        token = asked.token = ++lastToken;
        dropped = std::exchange(next, std::move(asked));
    }
    readerWake.notify_all();
    LogDebug(QLXLogger::INSTANCE.Sequence, "Preparing %s to follow the running sequence\n", filename.c_str());
    return token;
}

// The file may still be waiting in next, where it is dropped, or already be playing, where the
// sequence is closed. If the token matches neither, nothing happens.
void Sequence::CancelNextSequence(uint64_t token) {
    if (!token)
        return;
    std::lock_guard<std::recursive_mutex> lock(playbackMutex);
    NextFile dropped;
    {
        std::lock_guard<std::mutex> framesLock(framesMutex);
        // If the read-ahead thread is still working on the file, it finds at its next step that
        // the token has gone and discards its part.
        if (next.token == token)
            dropped = std::exchange(next, NextFile());
    }
    if (dropped.token == 0 && runningToken == token && IsSequenceRunning())
        CloseSequenceFile();
}

bool Sequence::TakeOverNextSequence(uint64_t token) {
    std::lock_guard<std::recursive_mutex> lock(playbackMutex);
    // The test for zero matters: runningToken is 0 for a file opened in the usual way, so a token
    // of 0 would otherwise match it.
    return token && runningToken == token && IsSequenceRunning();
}

// The read-ahead thread prepares the next file one step at a time (the open, then each frame), so that the running
// file's frames, which come first, never wait for more than one step. Called with framesMutex held, which each step
// releases while it works on the file.
void Sequence::prepareNextStep(std::unique_lock<std::mutex>& lock) {
    bool asked = next.state == NextFile::State::preparing;
    // The request was cancelled or replaced while the reader was working on it. Its partial work
    // is thrown away in this step, and a new request begins with the next one.
    if (preparing.token && (!asked || next.token != preparing.token)) {
        discardPreparing(lock);
        return;
    }
    // The reader works on its own copy of the request, so next can be replaced while framesMutex
    // is released.
    if (!preparing.token) {
        preparing.token = next.token;
        preparing.name = next.name;
        preparing.ranges = next.ranges;
        preparing.state = NextFile::State::preparing;
    }
    bool ok = true;
    if (!preparing.file) {
        lock.unlock();
        ok = openNextFile();
        lock.lock();
    } else if (preparing.firstFrames.size() < std::min(PREPARED_FRAMES, preparing.file->seqNumPeriods)) {
        // A file of 4 frames is complete after 4 of these steps, a longer one after
        // PREPARED_FRAMES; the step after that hands it over.
        ok = readNextFrame(lock);
    } else {
        finishNextFile();
        return;
    }
    if (ok)
        return;
    // The lock was released during the step, so next may by now be another request, which must not
    // be marked as failed.
    if (next.token == preparing.token)
        next.state = NextFile::State::failed;
    frameReady.notify_all();
    discardPreparing(lock);
}

// Called on the read-ahead thread with no lock held. A file that cannot be opened is reported (once) when its entry
// starts it.
bool Sequence::openNextFile() {
    std::string path = getQLXMediaDir("/sequences") + "/" + preparing.name;
    if (FileExists(path))
        preparing.file = VSEQFile::openVSEQFile(path, false);
    // A step time of zero could not be played, and a file without frames has nothing to read
    // ahead.
    if (!preparing.file || preparing.file->seqStepTime == 0 || preparing.file->seqNumPeriods == 0)
        return false;
    preparing.file->prepareRead(preparing.ranges, 0);
    readFrameNames(*preparing.file, preparing.commands, preparing.effectStarts, preparing.effectStops);
    return true;
}

bool Sequence::readNextFrame(std::unique_lock<std::mutex>& lock) {
    FramePtr frame = spareFrame();
    // The count of frames already held is the number of the next one, so they are stored in
    // playing order from 0.
    auto number = (uint32_t)preparing.firstFrames.size();
    // The file is read without the lock, so other threads can take frames meanwhile. The frame is
    // taken from and returned to the spares with the lock held.
    lock.unlock();
    bool ok = preparing.file->readFrame(number, *frame) && !preparing.file->readFailed();
    lock.lock();
    if (!ok) {
        recycle(std::move(frame));
        return false;
    }
    preparing.firstFrames.push_back(std::move(frame));
    return true;
}

// Called with framesMutex held: the prepared file becomes the next one, unless it was given up meanwhile.
void Sequence::finishNextFile() {
    preparing.state = NextFile::State::ready;
    LogDebug(QLXLogger::INSTANCE.Sequence, "Prepared %s to follow the running sequence\n", preparing.name.c_str());
    // The tokens were compared under this same hold of framesMutex, so the request replaced here
    // is the one this file answers. The emptied preparing leaves the reader free for the next
    // request.
    next = std::exchange(preparing, NextFile());
    frameReady.notify_all();
}

// Called with framesMutex held; the file is closed with it released, as closing joins the file's own thread.
void Sequence::discardPreparing(std::unique_lock<std::mutex>& lock) {
    NextFile old = std::exchange(preparing, NextFile());
    for (FramePtr& frame : old.firstFrames)
        recycle(std::move(frame));
    lock.unlock();
    old.file.reset();
    lock.lock();
}

// Called with playbackMutex held. The file is closed once framesMutex is released: closing joins its own thread.
void Sequence::dropNextLocked() {
    // Declared before the lock, and therefore destroyed after it: locals go in reverse order.
    // Swapping the two lines would close the file with framesMutex held.
    NextFile dropped;
    std::lock_guard<std::mutex> lock(framesMutex);
    dropped = std::exchange(next, NextFile());
}

// The layers are applied in a fixed order, and a later one overwrites an earlier one: frame,
// bridge data, first plugin hook, effects, video, pixel overlays, test pattern, second plugin
// hook. PrepareChannelData comes last because it has to see the final values.
int Sequence::ProcessSequenceData(int ms) {
    std::lock_guard<std::recursive_mutex> lock(bufferMutex);
    auto* data = reinterpret_cast<uint8_t*>(channelBuffer.get());
    // The buffer already carries the layers of an earlier pass, so the plain frame is copied in
    // again; otherwise effects and overlays would pile up on their own output.
    if (frameProcessed) {
        std::lock_guard<std::mutex> framesLock(framesMutex);
        if (currentFrame)
            currentFrame->readFrame(data, QLXD_MAX_CHANNELS);
    }
    mergeBridgeData();
    PluginManager::INSTANCE.modifySequenceData(ms, data);
    if (IsEffectRunning())
        OverlayEffects(reinterpret_cast<char*>(data));
    MediaModule* media = MediaModule::Loaded();
    if (media && media->IsOverlayingVideo())
        media->ProcessVideoOverlay(ms);
    if (PixelOverlayManager::INSTANCE.hasActiveOverlays())
        PixelOverlayManager::INSTANCE.doOverlays(data);
    if (ChannelTester::INSTANCE.Testing())
        ChannelTester::INSTANCE.OverlayTestData(reinterpret_cast<char*>(data));
    PluginManager::INSTANCE.modifyChannelData(ms, data);
    PrepareChannelData(channelBuffer.get());
    frameProcessed = true;
    return 1;
}

// Drops expired bridge ranges and copies each contiguous run of the live ones into the buffer.
void Sequence::mergeBridgeData() {
    std::lock_guard<std::mutex> lock(bridgeMutex);
    // The bridge buffer does not exist until the first data arrives.
    if (!bridgeBuffer || bridgeRangeMap.empty())
        return;
    uint64_t now = (uint64_t)GetTimeMS();
    uint64_t runStart = 0;
    uint64_t runEnd = 0;
    auto copyRun = [&] {
        if (runEnd > runStart)
            memcpy(channelBuffer.get() + runStart, bridgeBuffer.get() + runStart, runEnd - runStart);
    };
    for (auto it = bridgeRangeMap.begin(); it != bridgeRangeMap.end();) {
        auto& expiries = it->second.expiries;
        // Each length received for a start channel has its own expiry. If 512 channels expire at
        // 1000 and 100 channels at 2000, then at 1500 only the 100 are still copied.
        std::erase_if(expiries, [now](const auto& e) { return e.second < now; });
        if (expiries.empty()) {
            it = bridgeRangeMap.erase(it);
            continue;
        }
        uint64_t start = it->first;
        // The longest live length counts, cut at the end of the channel data. A range that starts
        // beyond that end gives an empty run, which copyRun skips.
        uint64_t end = std::min<uint64_t>(start + expiries.rbegin()->first, QLXD_MAX_CHANNELS);
        // Only a gap ends a run: channels 0 to 511 and 512 to 1023 go in one copy, while a range
        // at 2000 first writes out those 1024 and then begins its own run.
        if (start > runEnd) {
            copyRun();
            runStart = start;
        }
        runEnd = std::max(runEnd, end);
        ++it;
    }
    copyRun();
}

// Copies the names out, so the lock is not held while they are acted on. A frame without names
// leaves the lists as they were.
void Sequence::namesAtFrame(uint32_t frame, std::list<std::string>& commands, std::list<std::string>& starts,
                            std::list<std::string>& stops) {
    std::lock_guard<std::mutex> lock(frameNamesMutex);
    auto copy = [frame](const FrameNameMap& map, std::list<std::string>& out) {
        auto it = map.find(frame);
        if (it != map.end())
            out = it->second;
    };
    copy(commandsAtFrame, commands);
    copy(effectStartsAtFrame, starts);
    copy(effectStopsAtFrame, stops);
}

int Sequence::SendSequenceData() {
    FramePtr frame;
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        // Keeps its own reference and releases the lock: a preset that closes the sequence needs
        // framesMutex, and the frame must outlast that.
        frame = currentFrame;
    }
    if (frame) {
        std::list<std::string> commands, starts, stops;
        namesAtFrame(frame->frame, commands, starts, stops);
        // The name is copied only for frames that carry commands: most frames carry none.
        if (!commands.empty()) {
            std::string name = getOpenFileName();
            for (const auto& c : commands)
                triggerPreset(c, name);
        }
        for (const auto& e : starts)
            StartEffect(e, 0, 1, false);
        for (const auto& e : stops)
            StopEffect(e);
    }
    std::lock_guard<std::recursive_mutex> lock(bufferMutex);
    // Read under the same lock as the send, so outputsBlank describes the data that went out and
    // not a later change to the buffer.
    bool blank = bufferBlank;
    int rc = SendChannelData(channelBuffer.get());
    outputsBlank = blank;
    return rc;
}

void Sequence::SetBridgeData(const uint8_t* data, int startChannel, int channelCount, uint64_t expireMS) {
    if (sequenceHasPriority && IsSequenceRunning())
        return;
    // The sum is formed in 64 bits, since a large start plus a large count would overflow an int
    // and pass the test.
    if (startChannel < 0 || channelCount <= 0 || (int64_t)startChannel + channelCount > QLXD_BRIDGE_BUFFER_SIZE)
        return;
    std::lock_guard<std::mutex> lock(bridgeMutex);
    if (!bridgeBuffer)
        bridgeBuffer.reset(new uint8_t[QLXD_BRIDGE_BUFFER_SIZE]());
    memcpy(bridgeBuffer.get() + startChannel, data, channelCount);
    BridgeRangeData& range = bridgeRangeMap[(uint64_t)startChannel];
    range.startChannel = startChannel;
    // The same start and length again just renews the expiry; another length is kept beside it.
    // The time is compared with GetTimeMS, so it is a point in time and not a duration.
    range.expiries[(uint32_t)channelCount] = expireMS;
    frameProcessed = false;
}

// Expired ranges still count here until the next merge removes them.
bool Sequence::hasBridgeData() {
    std::lock_guard<std::mutex> lock(bridgeMutex);
    return !bridgeRangeMap.empty();
}

// Clears only the ranges that are sent to outputs. bridgeMutex and framesMutex are taken inside
// bufferMutex, the same order as in ProcessSequenceData.
void Sequence::BlankSequenceData(bool clearBridge) {
    LogExcess(QLXLogger::INSTANCE.Sequence, "BlankSequenceData()\n");
    std::lock_guard<std::recursive_mutex> lock(bufferMutex);
    const ChannelRanges& ranges = GetOutputRanges(true);
    for (const auto& [start, count] : ranges)
        memset(channelBuffer.get() + start, 0, count);
    bufferBlank = true;
    if (clearBridge) {
        std::lock_guard<std::mutex> bridgeLock(bridgeMutex);
        if (bridgeBuffer) {
            for (const auto& [start, count] : ranges)
                memset(bridgeBuffer.get() + start, 0, count);
        }
        // The ranges go as well as the bytes, or the next merge would go on laying bridge data
        // over the blank buffer.
        bridgeRangeMap.clear();
    }
    // With this left true and a frame still current, the next ProcessSequenceData would copy that
    // frame back over the zeros.
    frameProcessed = false;
    std::lock_guard<std::mutex> framesLock(framesMutex);
    SetLastFrameData(nullptr);
}

void Sequence::SendBlankingData() {
    LogDebug(QLXLogger::INSTANCE.Sequence, "SendBlankingData()\n");
    usleep(5000);
    if (syncEnabled())
        multiSync->SendBlankingDataPacket();
    BlankSequenceData(true);
    // A running, enabled output thread sends the blank data itself; without one, the calling
    // thread has to process and send it below.
    if (ChannelOutputThreadIsRunning() && ChannelOutputThreadIsEnabled()) {
        ForceChannelOutputNow();
        return;
    }
    // Held over both calls, so no other thread changes the buffer between processing and sending.
    // Both take the lock again, which needs it to be recursive.
    std::lock_guard<std::recursive_mutex> lock(bufferMutex);
    ProcessSequenceData(0);
    SendSequenceData();
}
