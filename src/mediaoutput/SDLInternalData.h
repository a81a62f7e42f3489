#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

class PixelOverlayModel;

// Set by the output while the audio position stops advancing; decode steps then say why they were called.
extern std::atomic<bool> AudioHasStalled;

// One decoded video picture, already scaled to the model: exactly width × height × 3 RGB bytes.
struct VideoFrameNode {
    int timestampMs = 0;
    int size = 0;
    std::unique_ptr<uint8_t[]> pixels;
    std::atomic<VideoFrameNode*> next{nullptr};
};

// Everything one SDL output decodes: the opened file, its decoders, converted audio waiting for the device, a copy
// of what the device has queued, and the list of scaled video frames.
//
// Before the output starts only its owner decodes; afterwards only the decoder thread does, so the decode fields
// need no lock. The frame list is read by the frame preparation, which only moves curVideoFrame forward; the
// decoder frees nodes before it only. audioLock guards the device queue, sampleHistory and queuedTotal.
class SDLInternalData {
public:
    SDLInternalData(int rate, int bytesPerSample, int channels, bool isFloat);
    ~SDLInternalData();
    SDLInternalData(const SDLInternalData&) = delete;
    SDLInternalData& operator=(const SDLInternalData&) = delete;

    // Opening: false (with the reason logged) when the file or a stream cannot be used.
    bool openFile(const std::string& path);
    bool openAudio(uint64_t layoutMask);
    bool openVideo(std::shared_ptr<PixelOverlayModel> model);
    void setLength(int64_t durationMicros, int& wholeSeconds);

    // Reads and decodes until one packet gave a video frame (or, without video, one audio packet was handled) or the
    // file ended. Does nothing when the file has been read or enough video is buffered.
    void decodeStep();
    // A new record: decodes ahead as fillAhead does.
    void preFill();
    // Decodes ahead until two seconds of audio or 30 video frames wait, or the file ends.
    void fillAhead();
    // Moves the converted audio to the device queue and the history; without a device it counts as played.
    void handOver();
    // Starts the record at msTime by decoding and dropping what lies before it.
    void skipTo(int msTime);
    // The first hand-over of Start: the device queue holds exactly what was decoded ahead.
    void startDevice(SDL_AudioDeviceID dev);
    // One pass of the decoder thread; true when it had to refill.
    bool decodePass();

    // Bytes the device still has to play (0 without one). Callers hold audioLock or are the decoder thread.
    int64_t deviceQueued() const;
    // The first channel of numSamples frames from what plays now; frames outside the history are silence.
    void firstChannelSamples(float* samples, int numSamples);
    // Frees the nodes before curVideoFrame.
    void freeShownFrames();
    // Scales a decoded picture to the model's size into dst, which holds exactly videoWidth × videoHeight × 3 bytes;
    // false when the picture cannot be converted.
    bool scaleFrame(const AVFrame* picture, uint8_t* dst);

    std::atomic<int> stopCount{0};
    AVFormatContext* formatContext = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVCodecContext* audioCodecContext = nullptr;
    int audioStreamIdx = -1;
    AVStream* audioStream = nullptr;
    SwrContext* swrContext = nullptr;
    float durationSeconds = 0;
    std::atomic<SDL_AudioDeviceID> audioDev{0};

    int decodedLen = 0;
    std::vector<uint8_t> audioBuffer;
    int sampleRate;
    int bytesPerSample;
    int channels;
    bool isFloat;
    int minQueue;
    int bufferSize;
    std::vector<uint8_t> sampleHistory;
    int sampleHistoryLen = 0;

    AVCodecContext* videoCodecContext = nullptr;
    int videoStreamIdx = -1;
    AVStream* videoStream = nullptr;
    AVRational videoTimeBase{0, 1}; // packet timestamps to seconds
    int videoWidth = 0;             // the model's size, which every stored frame has
    int videoHeight = 0;
    SwsContext* swsContext = nullptr;
    AVFrame* scaledFrame = nullptr; // what the scaler writes: the model's size with padded lines
    VideoFrameNode* firstVideoFrame = nullptr;
    VideoFrameNode* lastVideoFrame = nullptr;
    std::atomic<VideoFrameNode*> curVideoFrame{nullptr};
    std::atomic<int> videoFrameCount{0};
    unsigned int videoDurationMs = 0;
    std::atomic<int64_t> startTimeMs{0};
    std::shared_ptr<PixelOverlayModel> videoOverlayModel;

    std::atomic<bool> doneRead{false};
    int64_t queuedTotal = 0; // under audioLock
    std::mutex audioLock;

private:
    enum class Demand { Full, Enough, Wanting };

    struct PacketResult {
        bool audio = false;
        int videoFrames = 0;
    };
    PacketResult readPacket();
    void finishDecoders();
    int decode(AVCodecContext* ctx, const AVPacket* pkt);
    int takeFrames(AVCodecContext* ctx);
    void convertAudio();
    bool storeVideoFrame();
    VideoFrameNode* takeNode();
    void dropVideoFramesBefore(int msTime);
    void dropAllVideoFrames();
    void dropDecodedAudio(int bytes);
    void handOverIfDue();
    void appendHistory(const uint8_t* bytes, int len);
    Demand videoDemand() const;
    int64_t audioWaiting() const { return deviceQueued() + decodedLen; }
    void topUp();

    int64_t audioBytesDecoded = 0;
    std::vector<std::unique_ptr<VideoFrameNode>> spareNodes;
};
