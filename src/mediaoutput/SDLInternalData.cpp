/*
 * Turns a media file into audio bytes in the device's format and RGB pictures in the overlay
 * model's size. openFile must come first, then openAudio and openVideo, whose stream pointers tell
 * the later code what to decode. preFill or skipTo decodes ahead, startDevice passes on the first
 * audio, and from then on repeated decodePass calls keep the buffers filled. Each packet goes
 * through decode and takeFrames either to convertAudio, which appends to audioBuffer, or to
 * storeVideoFrame, which appends to the frame list. handOver moves audioBuffer to the device and
 * mirrors it in sampleHistory, where firstChannelSamples finds what plays now.
 */
#include "SDLInternalData.h"

#include <algorithm>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "log.h"
#include "overlays/PixelOverlayModel.h"

std::atomic<bool> AudioHasStalled{false};

namespace {

// A packet the decoder keeps refusing without giving a frame is dropped, so one bad packet cannot hold the thread.
constexpr int MAX_REFUSALS = 1000;
constexpr int MAX_BUFFERED_FRAMES = 30;

// Two bytes per sample mean 16-bit integers; any other size is treated as four bytes, where only
// isFloat tells float from 32-bit integers.
AVSampleFormat outputSampleFormat(int bytesPerSample, bool isFloat) {
    if (bytesPerSample == 2)
        return AV_SAMPLE_FMT_S16;
    return isFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S32;
}

// The best stream of a type and an opened decoder for it; messages go to standard error like FFmpeg's own.
bool openDecoder(AVFormatContext* fc, AVMediaType type, int& idx, AVStream*& stream, AVCodecContext*& ctx) {
    const char* typeName = av_get_media_type_string(type);
    int found = av_find_best_stream(fc, type, -1, -1, nullptr, 0);
    if (found < 0)
        return false;
    const AVCodec* codec = avcodec_find_decoder(fc->streams[found]->codecpar->codec_id);
    if (!codec) {
        fprintf(stderr, "Failed to find %s codec\n", typeName);
        return false;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) {
        fprintf(stderr, "Failed to allocate the %s codec context\n", typeName);
        return false;
    }
    if (avcodec_parameters_to_context(c, fc->streams[found]->codecpar) < 0) {
        fprintf(stderr, "Failed to copy %s codec parameters to decoder context\n", typeName);
        avcodec_free_context(&c);
        return false;
    }
    // FFmpeg advises against more than 16 decoder threads and warns on every open.
    c->thread_count = std::min((int)std::thread::hardware_concurrency() + 1, 16);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        fprintf(stderr, "Failed to open %s codec\n", typeName);
        avcodec_free_context(&c);
        return false;
    }
    // The results are written only after every step succeeded, so a failure leaves the caller's
    // index at -1 and its pointers null, which the rest of the class reads as "no such stream".
    idx = found;
    stream = fc->streams[found];
    ctx = c;
    return true;
}

} // namespace

SDLInternalData::SDLInternalData(int rate, int bps, int ch, bool flt)
    : sampleRate(rate), bytesPerSample(bps), channels(ch), isFloat(flt) {
    // Sizes are in bytes. At 44100 Hz, 2 bytes and 2 channels, minQueue is 352800 (two seconds),
    // bufferSize 705600 (four seconds) and the history 1411200. With one channel bufferSize equals
    // minQueue.
    minQueue = 2 * sampleRate * bytesPerSample * channels;
    bufferSize = minQueue * channels;
    audioBuffer.resize(bufferSize);
    sampleHistory.resize(2 * (size_t)bufferSize);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
}

SDLInternalData::~SDLInternalData() {
    av_frame_free(&frame);
    avcodec_free_context(&audioCodecContext);
    avcodec_free_context(&videoCodecContext);
    sws_freeContext(swsContext);
    av_frame_free(&scaledFrame);
    // Deletes the nodes still in the list; those in spareNodes belong to their unique_ptrs and go
    // with the vector.
    while (firstVideoFrame) {
        VideoFrameNode* n = firstVideoFrame;
        firstVideoFrame = n->next;
        delete n;
    }
    avformat_close_input(&formatContext);
    swr_free(&swrContext);
    av_packet_free(&packet);
}

bool SDLInternalData::openFile(const std::string& path) {
    if (avformat_open_input(&formatContext, path.c_str(), nullptr, nullptr) != 0 ||
        avformat_find_stream_info(formatContext, nullptr) < 0) {
        LogErr(QLXLogger::INSTANCE.MediaOut, "Could not find suitable input stream!\n");
        avformat_close_input(&formatContext);
        // Marking the file as read makes the decode loops end at once instead of waiting for data
        // that cannot come.
        doneRead = true;
        return false;
    }
    return true;
}

bool SDLInternalData::openAudio(uint64_t layoutMask) {
    // Without a device there is no format to convert to; the audio is then left out.
    if (sampleRate <= 0 || channels <= 0 ||
        !openDecoder(formatContext, AVMEDIA_TYPE_AUDIO, audioStreamIdx, audioStream, audioCodecContext))
        return false;
    AVChannelLayout out{};
    av_channel_layout_from_mask(&out, layoutMask);
    // The device may have granted another channel count than the setting asked for; the bytes must match it.
    if (out.nb_channels != channels) {
        av_channel_layout_uninit(&out);
        av_channel_layout_default(&out, channels);
    }
    AVChannelLayout in{};
    // Some files give only a channel count without an order; the resampler then gets the default
    // layout for that count.
    if (audioCodecContext->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, audioCodecContext->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&in, &audioCodecContext->ch_layout);
    int rc = swr_alloc_set_opts2(&swrContext, &out, outputSampleFormat(bytesPerSample, isFloat), sampleRate, &in,
                                 audioCodecContext->sample_fmt, audioCodecContext->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    av_channel_layout_uninit(&in);
    // A decoder without a working resampler is of no use, so everything is set back to the state
    // without audio: readPacket then skips the audio packets and skipTo goes by the video
    // timestamps.
    if (rc < 0 || swr_init(swrContext) < 0) {
        swr_free(&swrContext);
        avcodec_free_context(&audioCodecContext);
        audioStream = nullptr;
        audioStreamIdx = -1;
        return false;
    }
    return true;
}

bool SDLInternalData::openVideo(std::shared_ptr<PixelOverlayModel> model) {
    if (!openDecoder(formatContext, AVMEDIA_TYPE_VIDEO, videoStreamIdx, videoStream, videoCodecContext))
        return false;
    videoTimeBase = videoStream->time_base;
    // The container's length is in microseconds, hence the division by 1000; the stream's length
    // is in units of its own time base and serves only when the container gives none. Both are
    // capped to what an unsigned int holds.
    if (formatContext->duration > 0)
        videoDurationMs = (unsigned int)std::min<int64_t>(formatContext->duration / 1000, UINT32_MAX);
    else if (videoStream->duration > 0)
        videoDurationMs =
            (unsigned int)std::min<int64_t>(av_rescale_q(videoStream->duration, videoTimeBase, {1, 1000}), UINT32_MAX);
    videoWidth = model->getWidth();
    videoHeight = model->getHeight();
    videoOverlayModel = std::move(model);
    return true;
}

void SDLInternalData::setLength(int64_t durationMicros, int& wholeSeconds) {
    int64_t d = std::max<int64_t>(durationMicros, 0);
    // Adds 5 ms, half a hundredth of a second, so that cutting to hundredths rounds: 61996000
    // becomes 62001000, which gives 62 whole seconds and 62.001 in durationSeconds. The test keeps
    // the sum from overflowing.
    if (d <= INT64_MAX - 5000)
        d += 5000;
    wholeSeconds = (int)std::min<int64_t>(d / 1000000, INT32_MAX);
    durationSeconds = (float)(wholeSeconds + (double)(d % 1000000) / 1000000.0);
}

SDLInternalData::PacketResult SDLInternalData::readPacket() {
    PacketResult r;
    while (formatContext) {
        // A read error counts as the end of the file too. The frames that finishDecoders takes are
        // stored but not reported in the result, so callers must also look at doneRead.
        if (av_read_frame(formatContext, packet) < 0) {
            doneRead = true;
            finishDecoders();
            return r;
        }
        if (packet->stream_index == audioStreamIdx && audioCodecContext) {
            decode(audioCodecContext, packet);
            r.audio = true;
        } else if (packet->stream_index == videoStreamIdx && videoCodecContext) {
            r.videoFrames = decode(videoCodecContext, packet);
        } else {
            av_packet_unref(packet);
            continue;
        }
        // The packet is reused for the next read, so its data is released here once the decoder
        // has been given it.
        av_packet_unref(packet);
        return r;
    }
    doneRead = true;
    return r;
}

// At the end of the file the decoders still hold their last frames; they are taken so the media plays to its end.
void SDLInternalData::finishDecoders() {
    if (audioCodecContext)
        decode(audioCodecContext, nullptr);
    if (videoCodecContext)
        decode(videoCodecContext, nullptr);
}

// Sends a packet (null: the end of the file) and takes the frames the decoder has ready after every attempt, so no
// frame is left behind in the decoder. A packet refused more than MAX_REFUSALS times in a row without giving a frame
// is dropped, so one bad packet cannot hold the thread. Gives the frames taken.
int SDLInternalData::decode(AVCodecContext* ctx, const AVPacket* pkt) {
    int frames = 0;
    int refusals = 0;
    for (;;) {
        // EAGAIN means the decoder is full: takeFrames makes room and the same packet is sent
        // again. Any other result, success or error, ends the loop after the ready frames are
        // taken. A null packet makes the decoder give out what it still holds.
        int rc = avcodec_send_packet(ctx, pkt);
        int got = takeFrames(ctx);
        frames += got;
        if (rc != AVERROR(EAGAIN))
            return frames;
        refusals = got ? 0 : refusals + 1;
        if (refusals > MAX_REFUSALS)
            return frames;
    }
}

int SDLInternalData::takeFrames(AVCodecContext* ctx) {
    int got = 0;
    // The one frame object is reused for every picture and audio block, so each must be converted
    // or copied before the next turn. A picture that could not be scaled is not counted.
    while (avcodec_receive_frame(ctx, frame) == 0) {
        if (ctx == audioCodecContext) {
            convertAudio();
            got++;
        } else if (storeVideoFrame()) {
            got++;
        }
    }
    return got;
}

void SDLInternalData::convertAudio() {
    int frameBytes = bytesPerSample * channels;
    // Room is counted in sample frames, not bytes. With 4-byte frames and 600 bytes left it is
    // 150; from a block of 1024 frames the resampler then writes 150 and keeps the rest for a
    // later call.
    int room = (bufferSize - decodedLen) / frameBytes;
    uint8_t* out = audioBuffer.data() + decodedLen;
    int n = swr_convert(swrContext, &out, room, (const uint8_t**)frame->extended_data, frame->nb_samples);
    if (n > 0) {
        decodedLen += n * frameBytes;
        // Unlike decodedLen, this total does not fall at a hand-over, so topUp can measure
        // progress by it.
        audioBytesDecoded += n * frameBytes;
    }
}

VideoFrameNode* SDLInternalData::takeNode() {
    // Reused nodes need no size check, since all are made for the model's size that openVideo set.
    // The caller owns the node returned and must link it into the list or put it back among the
    // spares.
    if (!spareNodes.empty()) {
        VideoFrameNode* n = spareNodes.back().release();
        spareNodes.pop_back();
        return n;
    }
    auto* n = new VideoFrameNode;
    n->size = videoWidth * videoHeight * 3;
    n->pixels = std::make_unique<uint8_t[]>(n->size);
    return n;
}

// Every picture is scaled to the model, whatever size the decoder gives (it may change within a stream), so each
// node holds exactly the model's bytes.
bool SDLInternalData::storeVideoFrame() {
    VideoFrameNode* node = takeNode();
    if (!scaleFrame(frame, node->pixels.get())) {
        spareNodes.emplace_back(node);
        return false;
    }
    int64_t ts = frame->pkt_dts != AV_NOPTS_VALUE ? frame->pkt_dts : frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        ts = 0;
    // Converts the stream's units to milliseconds: with a time base of 1/90000, a timestamp of
    // 180000 becomes 2000. The clamp keeps odd timestamps within an int.
    node->timestampMs = (int)std::clamp<int64_t>(av_rescale_q(ts, videoTimeBase, {1, 1000}), INT32_MIN, INT32_MAX);
    // A spare node still carries the link from its last use. Relaxed order is enough because no
    // other thread can reach the node yet.
    node->next.store(nullptr, std::memory_order_relaxed);
    if (!lastVideoFrame) {
        firstVideoFrame = lastVideoFrame = node;
        videoFrameCount++;
        // With an empty list there is no earlier node to link from, so the reader gets its entry
        // point here. The release store makes the pixels and timestamp visible before the pointer;
        // the link store below does the same for later nodes.
        curVideoFrame.store(node, std::memory_order_release);
        return true;
    }
    lastVideoFrame->next.store(node, std::memory_order_release);
    lastVideoFrame = node;
    videoFrameCount++;
    return true;
}

bool SDLInternalData::scaleFrame(const AVFrame* picture, uint8_t* dst) {
    // The context is kept while the picture's size and format stay the same, and replaced when
    // they change.
    swsContext =
        sws_getCachedContext(swsContext, picture->width, picture->height, (AVPixelFormat)picture->format, videoWidth,
                             videoHeight, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!swsContext)
        return false;
    // The converters write whole blocks of pixels, past a line as wide as the model: they get a frame with padded
    // lines (made once), and only the model's bytes are copied out.
    if (!scaledFrame || scaledFrame->width != videoWidth || scaledFrame->height != videoHeight) {
        av_frame_free(&scaledFrame);
        scaledFrame = av_frame_alloc();
        if (!scaledFrame)
            return false;
        scaledFrame->format = AV_PIX_FMT_RGB24;
        scaledFrame->width = videoWidth;
        scaledFrame->height = videoHeight;
        if (av_frame_get_buffer(scaledFrame, 0) < 0) {
            av_frame_free(&scaledFrame);
            return false;
        }
    }
    if (sws_scale(swsContext, picture->data, picture->linesize, 0, picture->height, scaledFrame->data,
                  scaledFrame->linesize) != videoHeight)
        return false;
    // Lines are packed in dst but padded in scaledFrame, so each is copied by itself: a model 50
    // pixels wide takes 150 bytes per line, while the source advances by linesize.
    size_t line = (size_t)videoWidth * 3;
    for (int y = 0; y < videoHeight; y++)
        memcpy(dst + y * line, scaledFrame->data[0] + (ptrdiff_t)y * scaledFrame->linesize[0], line);
    return true;
}

void SDLInternalData::freeShownFrames() {
    VideoFrameNode* cur = curVideoFrame.load(std::memory_order_acquire);
    // Stops at the current node, which the reader may still be using. When curVideoFrame is null
    // the whole list goes, and lastVideoFrame must then be cleared, or the next picture would be
    // linked to a spare node.
    while (firstVideoFrame && firstVideoFrame != cur) {
        VideoFrameNode* n = firstVideoFrame;
        firstVideoFrame = n->next.load(std::memory_order_acquire);
        spareNodes.emplace_back(n);
        videoFrameCount--;
    }
    if (!firstVideoFrame)
        lastVideoFrame = nullptr;
}

void SDLInternalData::dropVideoFramesBefore(int msTime) {
    VideoFrameNode* n = firstVideoFrame;
    // A frame exactly at msTime is kept. If all frames lie before it, n ends as null and the list
    // is emptied.
    while (n && n->timestampMs < msTime)
        n = n->next.load(std::memory_order_acquire);
    curVideoFrame.store(n, std::memory_order_release);
    freeShownFrames();
}

void SDLInternalData::dropAllVideoFrames() {
    curVideoFrame.store(nullptr, std::memory_order_release);
    freeShownFrames();
}

void SDLInternalData::dropDecodedAudio(int bytes) {
    // The caller passes fewer bytes than decodedLen. The two ranges can overlap, hence memmove.
    memmove(audioBuffer.data(), audioBuffer.data() + bytes, decodedLen - bytes);
    decodedLen -= bytes;
}

void SDLInternalData::decodeStep() {
    if (doneRead || videoFrameCount > MAX_BUFFERED_FRAMES) {
        if (AudioHasStalled)
            LogWarn(QLXLogger::INSTANCE.MediaOut, "Stalled audio, buffers are full.  %d\n", doneRead ? 1 : 0);
        return;
    }
    if (AudioHasStalled)
        LogWarn(QLXLogger::INSTANCE.MediaOut, "Stalled audio, buffers still filling.\n");
    while (!doneRead) {
        PacketResult r = readPacket();
        // With video, audio packets are converted on the way but do not end the step, so one step
        // may add several blocks of audio.
        if (videoStream ? r.videoFrames > 0 : r.audio)
            return;
    }
}

void SDLInternalData::preFill() {
    stopCount = 0;
    fillAhead();
}

void SDLInternalData::fillAhead() {
    // The test against bufferSize matters for mono, where it equals minQueue: a full buffer would
    // otherwise still pass the minQueue test, and decoding would go on with no room left.
    while (!doneRead && videoFrameCount <= MAX_BUFFERED_FRAMES && decodedLen <= minQueue && decodedLen < bufferSize)
        decodeStep();
}

int64_t SDLInternalData::deviceQueued() const {
    // The atomic is read once, so the test and the call use the same device.
    SDL_AudioDeviceID dev = audioDev;
    return dev ? SDL_GetQueuedAudioSize(dev) : 0;
}

// Keeps the history no larger than its buffer: the oldest bytes give way, whole sample frames at a time.
void SDLInternalData::appendHistory(const uint8_t* bytes, int len) {
    int capacity = (int)sampleHistory.size();
    int frameBytes = bytesPerSample * channels;
    if (sampleHistoryLen + len > capacity) {
        int drop = sampleHistoryLen + len - capacity;
        // Rounds up to whole sample frames: 10 bytes too many with 4-byte frames drop 12. The new
        // bytes then fit, as handOver passes at most bufferSize, which is half the capacity.
        drop = std::min(sampleHistoryLen, (drop + frameBytes - 1) / frameBytes * frameBytes);
        memmove(sampleHistory.data(), sampleHistory.data() + drop, sampleHistoryLen - drop);
        sampleHistoryLen -= drop;
    }
    memcpy(sampleHistory.data() + sampleHistoryLen, bytes, len);
    sampleHistoryLen += len;
}

void SDLInternalData::handOver() {
    std::lock_guard<std::mutex> lock(audioLock);
    SDL_AudioDeviceID dev = audioDev;
    if (dev && decodedLen > 0) {
        SDL_QueueAudio(dev, audioBuffer.data(), decodedLen);
        // What was queued before this block is the part of the history still to be played; older
        // bytes are cut off. If the queue shows 300000 after adding 100000, the last 200000
        // history bytes stay, and appending the block makes 300000 again, so the ends of history
        // and queue match. The device may drain meanwhile, hence the floor of 0.
        int64_t before = std::max<int64_t>((int64_t)SDL_GetQueuedAudioSize(dev) - decodedLen, 0);
        if (before < sampleHistoryLen) {
            memmove(sampleHistory.data(), sampleHistory.data() + sampleHistoryLen - before, before);
            sampleHistoryLen = (int)before;
        }
        appendHistory(audioBuffer.data(), decodedLen);
    }
    queuedTotal += decodedLen;
    decodedLen = 0;
}

void SDLInternalData::handOverIfDue() {
    // Audio stays in audioBuffer while the device has two seconds or more queued. At the end of
    // the file the remainder goes out regardless.
    if (decodedLen > 0 && (!audioDev || deviceQueued() < minQueue || doneRead))
        handOver();
}

void SDLInternalData::skipTo(int msTime) {
    if (!audioStream) {
        while (!doneRead && (!lastVideoFrame || lastVideoFrame->timestampMs < msTime)) {
            // Emptying the list before each step keeps decodeStep from stopping at its frame limit
            // during a long skip.
            dropAllVideoFrames();
            decodeStep();
        }
        dropVideoFramesBefore(msTime);
        fillAhead();
        return;
    }
    // Whole sample frames only, so the channels and sample bytes stay aligned.
    int frameBytes = bytesPerSample * channels;
    // At 44100 Hz with 4-byte frames, 1500 ms is 66150 frames or 264600 bytes. The cast cuts to
    // whole frames before the multiplication.
    int64_t skip = (int64_t)((double)sampleRate * msTime / 1000.0) * frameBytes;
    while (queuedTotal < skip && !doneRead) {
        int64_t left = skip - queuedTotal;
        // The start position lies inside the waiting audio: with skip at 264600, 260000 counted
        // and 8000 waiting, 4600 bytes are dropped and 3400 stay. queuedTotal then equals skip,
        // which ends the loop.
        if (left < decodedLen) {
            dropDecodedAudio((int)left);
            queuedTotal += left;
            dropVideoFramesBefore(msTime);
        } else {
            queuedTotal += decodedLen;
            decodedLen = 0;
            dropAllVideoFrames();
        }
        decodeStep();
    }
    // The file ended before the start position: what is left lies before it and must not play.
    if (queuedTotal < skip) {
        queuedTotal += decodedLen;
        decodedLen = 0;
        dropAllVideoFrames();
    }
    // The skip leaves only the tail of its last step; the device starts with as much as a start from 0 gets,
    // or it runs dry before the decoder thread's first pass.
    fillAhead();
}

void SDLInternalData::startDevice(SDL_AudioDeviceID dev) {
    std::lock_guard<std::mutex> lock(audioLock);
    audioDev = dev;
    if (dev) {
        // Leftovers are cleared so that queue and history begin with the same bytes, which
        // firstChannelSamples relies on to find the playing position.
        SDL_ClearQueuedAudio(dev);
        SDL_QueueAudio(dev, audioBuffer.data(), decodedLen);
        memcpy(sampleHistory.data(), audioBuffer.data(), decodedLen);
        sampleHistoryLen = decodedLen;
        queuedTotal += decodedLen;
    } else {
        queuedTotal = 0;
    }
    decodedLen = 0;
}

void SDLInternalData::firstChannelSamples(float* samples, int numSamples) {
    int frameBytes = bytesPerSample * channels;
    // The end of the history is the end of the queue, so counting back the unplayed bytes gives
    // the playing position: 300000 of history with 260000 queued starts at 40000. An empty queue
    // starts at the end and gives silence.
    int64_t pos = (int64_t)sampleHistoryLen - deviceQueued();
    const uint8_t* h = sampleHistory.data();
    for (int i = 0; i < numSamples; ++i, pos += frameBytes) {
        if (frameBytes <= 0 || pos < 0 || pos + bytesPerSample > sampleHistoryLen) {
            samples[i] = 0.0f;
            continue;
        }
        if (bytesPerSample == 2) {
            int16_t v;
            // Copied rather than read through a cast pointer, which would need aligned bytes of
            // that type.
            memcpy(&v, h + pos, 2);
            samples[i] = v / 32767.0f;
        } else if (isFloat) {
            memcpy(&samples[i], h + pos, 4);
        } else {
            int32_t v;
            memcpy(&v, h + pos, 4);
            // With this divisor a full-scale 32-bit sample gives about 0.89, not 1.0.
            samples[i] = (float)(v / 2415919104.0);
        }
    }
}

SDLInternalData::Demand SDLInternalData::videoDemand() const {
    // The count is read once because both limits must judge the same value: up to 23 frames is
    // Wanting, 24 to 29 Enough, 30 or more Full. A file read to its end is Full at any count.
    int n = videoFrameCount;
    if (doneRead || n > 29)
        return Demand::Full;
    return n > 23 ? Demand::Enough : Demand::Wanting;
}

void SDLInternalData::topUp() {
    int64_t start = audioBytesDecoded;
    // A tenth of a second in bytes, 17640 at 44100 Hz with 4-byte frames. Passing it ends the
    // top-up, as do five steps, so one pass stays short.
    int64_t tenth = (int64_t)sampleRate * bytesPerSample * channels / 10;
    for (int i = 0; i < 5; ++i) {
        if (audioBytesDecoded - start > tenth || doneRead || videoFrameCount > 29)
            return;
        decodeStep();
        if (!videoStream) {
            handOverIfDue();
            if (audioWaiting() >= bufferSize)
                return;
        }
    }
}

bool SDLInternalData::decodePass() {
    bool video = videoStream != nullptr;
    // Shown frames are freed first, so that the count judged below covers only the current frame
    // and those after it.
    if (video)
        freeShownFrames();
    // Handing over before decoding makes room in audioBuffer; with video, the audio decoded in
    // this pass waits there until the next one.
    handOverIfDue();
    bool refill = video ? videoDemand() == Demand::Wanting : (!doneRead && audioWaiting() < minQueue);
    bool top = video ? videoDemand() == Demand::Enough : (!doneRead && audioWaiting() < bufferSize);
    if (refill) {
        top = true;
        // Refilling stops at 24 frames, or at two seconds of waiting audio without video; topUp
        // then goes on towards the upper limit. From 20 frames both stages run, from 26 only
        // topUp, and from 30 neither.
        for (int i = 0; i < 5; ++i) {
            decodeStep();
            if (video) {
                freeShownFrames();
                top = !doneRead && videoFrameCount <= 29;
                if (!top || videoFrameCount > 23)
                    break;
            } else {
                handOverIfDue();
                top = !doneRead && audioWaiting() < bufferSize;
                if (!top || audioWaiting() >= minQueue)
                    break;
            }
        }
    }
    if (top)
        topUp();
    return refill;
}
