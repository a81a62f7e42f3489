#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameQueue.h"
#include "SequenceFrameHeaders.h"
#include "vseq/VSEQFile.h"

// The channel buffer's size in channels.
#define QLXD_MAX_CHANNELS 8388608
// The channel buffer ends in spare bytes that pixel maps may point at: a constant 0 at QLXD_MAX_CHANNELS and a
// constant 255 at QLXD_ALWAYS_ON_CHANNEL.
#define QLXD_SPARE_CHANNELS 8
#define QLXD_ALWAYS_ON_CHANNEL (QLXD_MAX_CHANNELS + 4)
// The bridge store is a little larger than the buffer so that a universe ending at the last channel fits.
#define QLXD_BRIDGE_BUFFER_SIZE (QLXD_MAX_CHANNELS + 8)

// The one owner of the channel buffer: plays the open sequence file into it (with a read-ahead thread that keeps
// decoded frames ready), lays bridged data, hooks, effects, overlays and tests over each frame and hands it to the
// outputs. The channel-output thread drives the per-frame calls; playlist entries, commands and the bridge input
// call the rest from their own threads.
//
// Lock order: playbackMutex, then bufferMutex, then one of fileMutex, framesMutex and bridgeMutex at a time;
// frameNamesMutex last of all.
class Sequence {
public:
    Sequence();
    ~Sequence();
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    // Sequence names come from commands, playlists and the network; none may lead out of the sequences folder.
    static bool StaysInSequencesFolder(const std::string& name);

    int OpenSequenceFile(const std::string& filename, int startFrame = 0, int startSecond = -1);
    void StartSequence();
    int StartSequence(const std::string& filename, int startFrame);
    bool IsSequenceRunning() const;
    bool IsSequenceRunning(const std::string& filename);
    void CloseIfOpen(const std::string& filename);
    void CloseSequenceFile();

    // The file to follow the running one without a lost period: the read-ahead thread opens it and reads its first
    // frames between frames of the running file, and it starts in the period after the running file's last frame.
    // Returns at once; the token names the file to the entry that asked (0: not prepared; a remote, multi-player
    // sync and blanking between sequences start every file on its own).
    uint64_t PrepareNextSequence(const std::string& filename);
    // Drops the prepared file; when it has already started (the running file came from it), closes it.
    void CancelNextSequence(uint64_t token);
    // True when the running file is the one prepared under the token, started at the end of the one before.
    bool TakeOverNextSequence(uint64_t token);
    // Counts the files started, so that an entry can tell when its file has given way to the next.
    uint64_t getPlayNumber() const { return playNumber; }

    void ReadSequenceData(bool force);
    int ProcessSequenceData(int ms);
    int SendSequenceData();
    int SeekSequenceFile(int frame);

    int SequenceIsPaused() const { return pausedFlag; }
    void ToggleSequencePause() { pausedFlag = pausedFlag ? 0 : 1; }
    void SingleStepSequence() { stepForwardRequested = 1; }
    void SingleStepSequenceBack() { stepBackRequested = 1; }

    void SetBridgeData(const uint8_t* data, int startChannel, int channelCount, uint64_t expireMS);
    bool hasBridgeData();
    void BlankSequenceData(bool clearBridge);
    void SendBlankingData();

    // Body of the read-ahead thread.
    void ReadFramesLoop();
    // Runs on the read-ahead thread between reading a frame and queuing it, with no lock held, so that tests can
    // hold the reader in that window. Set before the first file is opened (the thread starts with the first open).
    void setAfterFrameRead(std::function<void(int frame)> hook) { afterFrameRead = std::move(hook); }

    // Read-only views for the status report and the playlist entries.
    const char* getChannelBuffer() const { return channelBuffer.get(); }
    int getSeqMSDuration() const { return seqMSDuration; }
    int getSeqMSElapsed() const { return seqMSElapsed; }
    int getSeqMSRemaining() const { return seqMSRemaining; }
    int getStepTimeMs() const { return stepTimeMs; }
    float getSeqRefreshRate() const { return seqRefreshRate; }
    bool isFrameProcessed() const { return frameProcessed; }
    // The buffer was blanked and the outputs have not been sent that blank yet.
    bool blankNotSent() const { return bufferBlank && !outputsBlank; }
    // No file is open and the outputs still show a frame of the one that was.
    bool showFrameLeftOver() const { return !fileOpen && !outputsBlank; }
    std::string getOpenFileName() const;

private:
    // A frame is kept while a list or currentFrame still refers to it; then it goes back to spareFrames.
    using FramePtr = std::shared_ptr<UncompressedFrameData>;
    // The file to follow the running one. `next` is what was asked for, guarded by framesMutex; the read-ahead
    // thread builds it in `preparing`, which only that thread touches, and hands it over once its first frames are
    // read, so that no lock is held while the file is opened and read.
    struct NextFile {
        enum class State { none, preparing, ready, failed };
        State state = State::none;
        uint64_t token = 0;
        std::string name;
        VSEQFile::ChannelRanges ranges;
        std::unique_ptr<VSEQFile> file;
        std::vector<FramePtr> firstFrames;
        FrameNameMap commands, effectStarts, effectStops;
    };
    static void triggerPreset(const std::string& preset, const std::string& name);
    void readSequenceDataLocked(bool force);
    void runDeferredStopPreset();
    // Set while this thread reads a frame through ReadSequenceData.
    static thread_local bool readingFrame;

    // Milliseconds are ints here; a file's frame count times its step time can pass what one holds.
    static int msAt(int64_t frames, int step);
    int openLocked(const std::string& filename, int startFrame, int startSecond);
    bool resolvePath(const std::string& filename, std::string& path);
    void ProcessVariableHeaders();
    // An open that failed: the warning for the user, and the main loop woken so that the entry waiting for the file
    // ends at once.
    static void openFailed(const std::string& warning);
    void setOpenFileName(const std::string& name);
    // The frame command and effect names due at a frame, copied so that they run with no lock held.
    void namesAtFrame(uint32_t frame, std::list<std::string>& commands, std::list<std::string>& starts,
                      std::list<std::string>& stops);

    bool takeNextFrame();
    bool nextStillPreparing() const;
    void startNextLocked(NextFile starting);
    void dropNextLocked();
    void prepareNextStep(std::unique_lock<std::mutex>& lock);
    bool openNextFile();
    bool readNextFrame(std::unique_lock<std::mutex>& lock);
    void finishNextFile();
    void discardPreparing(std::unique_lock<std::mutex>& lock);
    bool readerHasFrameWork() const;
    void readFailedAt(int frame);
    void stepBackLocked();
    void repeatLastFrameLocked();
    void copyFrameToBuffer(FramePtr frame);
    void blankWhileIdle();
    void clearCaches();
    // Callers hold framesMutex: frame objects are reused so that reading allocates nothing per frame.
    FramePtr spareFrame();
    void recycle(FramePtr frame);
    void SetLastFrameData(FramePtr frame);
    void readOneFrame(std::unique_lock<std::mutex>& lock);
    void wakeReader();
    void mergeBridgeData();

    std::atomic<int> seqMSDuration{0};
    std::atomic<int> seqMSElapsed{0};
    std::atomic<int> seqMSRemaining{0};
    struct FreeBuffer {
        void operator()(char* buffer) const { free(buffer); }
    };
    // From calloc, which leaves the pages of a fresh mapping untouched: channels no output uses cost no memory.
    std::unique_ptr<char[], FreeBuffer> channelBuffer;
    std::string openFileName;
    mutable std::mutex nameMutex; // guards openFileName
    bool sequenceHasPriority = false;

    struct BridgeRangeData {
        int startChannel = 0;
        std::map<uint32_t, uint64_t> expiries; // channel count -> expiry time (GetTimeMS)
    };
    std::map<uint64_t, BridgeRangeData> bridgeRangeMap;
    std::mutex bridgeMutex; // guards bridgeRangeMap and bridgeBuffer
    std::unique_ptr<uint8_t[]> bridgeBuffer;

    std::unique_ptr<VSEQFile> sequenceFile; // changed under playbackMutex and fileMutex
    std::atomic<bool> fileOpen{false};
    std::atomic<int> startState{0};
    std::atomic<int> pausedFlag{0};
    std::atomic<int> stepTimeMs{50};
    std::atomic<int> stepForwardRequested{0};
    std::atomic<int> stepBackRequested{0};
    std::atomic<float> seqRefreshRate{20.0f};
    int remoteIdlePeriods = 0; // only the channel-output thread's reads touch it, under playbackMutex
    std::atomic<bool> frameProcessed{false};
    // Whether the buffer holds a blank frame (no show frame copied in since the last blanking), and whether the
    // frame last sent to the outputs was such a blank one.
    std::atomic<bool> bufferBlank{true};
    std::atomic<bool> outputsBlank{false};
    int earlySeekCount = 0; // under framesMutex
    int blankBetween = 0;
    std::recursive_mutex playbackMutex;
    // The stop preset of a file that ends while the channel-output thread reads a frame runs once that read has
    // released playbackMutex: its commands may take the player's lock, which the player holds while calling in here.
    std::mutex deferredStopMutex;
    std::string deferredStopName;    // guarded by deferredStopMutex
    bool stopPresetDeferred = false; // guarded by deferredStopMutex
    // The channel buffer is written by the channel-output thread each period and zeroed by blanking from any
    // thread; this keeps the two apart.
    std::recursive_mutex bufferMutex;

    NextFile next;
    NextFile preparing;
    uint64_t lastToken = 0; // guarded by framesMutex
    std::atomic<bool> readerStarted{false};
    std::atomic<uint64_t> runningToken{0}; // the token the running file was prepared under, 0 for one opened
    std::atomic<uint64_t> playNumber{0};
    std::string deferredStartName;    // guarded by deferredStopMutex
    bool startPresetDeferred = false; // guarded by deferredStopMutex

    std::atomic<int> lastQueuedFrame{-1};
    // Raised whenever the read-ahead is emptied or moved: a frame read under an older value (a file closed and
    // another opened at the same frame while it was read) is dropped instead of queued.
    uint64_t readGeneration = 0; // guarded by framesMutex
    std::atomic<bool> readerAtEnd{false};
    std::atomic<bool> readerStop{false};
    std::thread readerThread;
    std::function<void(int)> afterFrameRead;
    FrameQueue<FramePtr> readAheadFrames;
    FrameQueue<FramePtr> takenFrames;
    std::vector<FramePtr> spareFrames;
    FramePtr currentFrame;
    std::mutex framesMutex;
    std::mutex fileMutex;
    std::condition_variable readerWake;
    std::condition_variable frameReady;

    // The three maps: changed under playbackMutex, fileMutex and frameNamesMutex, read under frameNamesMutex alone,
    // so that sending a frame never waits for the read-ahead decoding one under fileMutex.
    std::mutex frameNamesMutex;
    FrameNameMap commandsAtFrame;
    FrameNameMap effectStartsAtFrame;
    FrameNameMap effectStopsAtFrame;
};

// The daemon's sequence: created at start-up and deleted at shutdown, while no other thread uses it.
extern Sequence* sequence;
