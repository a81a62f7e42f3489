/*
 * Plays audio and video files with FFmpeg and SDL's audio queue, and turns the amount of sound
 * played into the position that paces channel output. Constructing an output finds the file, opens
 * the audio device and decodes ahead; Start hands its record to the shared manager, whose one
 * thread keeps it supplied until Stop takes it back. The manager's state number decides which
 * steps still have to run: SDL first, then the device, then playing. The static queries reach the
 * current record through the manager under currentLock. A record must be detached before it is
 * deleted, because the decoder thread holds a plain pointer to it.
 */
#include "SDLOut.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "ChannelOutputThread.h"
#include "MultiSync.h"
#include "SystemRoot.h"
#include "Warnings.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "common.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

bool noDeviceWarning = false;
std::string noDeviceError;
SDL sdlManager;

namespace {

constexpr int SAMPLE_FRAMES = 2048;

// The setting's value is the index, so the order of the entries must not change. Each count equals
// the number of bits set in its mask: 0x3F has six bits and goes with 6 channels.
const AudioLayout AUDIO_LAYOUTS[] = {
    {0x3, 2},   {0x0B, 3},  {0x103, 3}, {0x07, 3},  {0x0F, 4}, {0x107, 4}, {0x603, 4}, {0x33, 4},
    {0x10F, 5}, {0x607, 5}, {0x37, 5},  {0x60F, 6}, {0x3F, 6}, {0x70F, 7}, {0x637, 7}, {0x63F, 8},
};

struct RateAndFormat {
    int rate;
    SDL_AudioFormat format;
};

// Maps 0 to 16-bit sound at a rate that depends on the card, 1 to 3 to 44100 Hz, 4 to 6 to 48000
// Hz and 7 to 9 to 96000 Hz. Within each group of three the format runs through FORMATS. Another
// value gives zero for both fields.
RateAndFormat rateAndFormatFromSetting(int value) {
    static const SDL_AudioFormat FORMATS[] = {AUDIO_S16LSB, AUDIO_S32LSB, AUDIO_F32LSB};
    if (value == 0) {
        bool bcm = getSettingInt("AudioOutput") == 0 && getSetting("AudioCard0Type").find("bcm") != std::string::npos;
        return {bcm ? 48000 : 44100, AUDIO_S16LSB};
    }
    if (value >= 1 && value <= 3)
        return {44100, FORMATS[value - 1]};
    // For 8, the rate is 96000 because 8 is above 6, and (8 - 4) % 3 = 1 picks the 32-bit integer
    // format.
    if (value >= 4 && value <= 9)
        return {value <= 6 ? 48000 : 96000, FORMATS[(value - 4) % 3]};
    return {0, 0};
}

// Masking out the endian bit lets 32-bit integers through in either byte order, while 16-bit and
// float samples must be little-endian.
bool isSupportedFormat(SDL_AudioFormat format) {
    return format == AUDIO_S16LSB || format == AUDIO_F32LSB || (format & ~SDL_AUDIO_MASK_ENDIAN) == AUDIO_S32LSB;
}

} // namespace

// The card number becomes part of a sysfs path, so only digits are taken.
std::string AudioCardId() {
    std::string card = getSetting("AudioOutput", "0");
    if (card.empty() || !std::all_of(card.begin(), card.end(), [](unsigned char c) { return isdigit(c); }))
        return "";
    std::string path = SystemRootPath("/sys/class/sound/card" + card + "/id");
    if (!FileExists(path))
        return "";
    std::string id = GetFileContents(path);
    // The sysfs text ends in a newline, which would spoil the prefix match against device names,
    // so both ends are trimmed. Text that is only white space counts as no id.
    size_t first = id.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return id.substr(first, id.find_last_not_of(" \t\r\n") - first + 1);
}

AudioLayout AudioLayoutFromSetting(int value) {
    // The upper bound is the last index of AUDIO_LAYOUTS and must move with the table. Values
    // outside it fall back to stereo, entry 0.
    if (value < 1 || value > 15)
        return AUDIO_LAYOUTS[0];
    return AUDIO_LAYOUTS[value];
}

std::string ChooseAudioDevice(const std::string& cardId, const std::vector<std::string>& deviceNames) {
    std::string chosen;
    if (cardId.empty())
        return chosen;
    for (const std::string& name : deviceNames) {
        // With position 0, rfind tests only the start of the name, so this is a prefix match. The
        // loop goes on after a hit, which lets a later match replace it.
        if (name.rfind(cardId, 0) == 0)
            chosen = name;
    }
    return chosen;
}

SDL::SDL() {
    memset(&wantedSpec, 0, sizeof(wantedSpec));
}

// Walks the state back down in order: 3 becomes 4 by stopping, closing the device makes it 1, and
// quitting SDL makes it 0. The decoder thread takes 0 as its signal to end.
SDL::~SDL() {
    if (state == 3)
        stopPlaying(nullptr);
    if (state != 0 && state != 1)
        closeAudio();
    if (state != 0) {
        SDL_Quit();
        state = 0;
    }
    if (decodeThread) {
        // The thread answers with state 5 once it has left its loop. It may be in its idle sleep
        // when the state turns 0, so this can take about a quarter of a second.
        while (state != 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        decodeThread->join();
        decodeThread.reset();
    }
}

// Returning to state 1 lets the next openAudio try again with the settings as they are then, also
// when no device had been open.
void SDL::closeAudio() {
    if (audioDev)
        SDL_CloseAudioDevice(audioDev);
    audioDev = 0;
    state = 1;
}

bool SDL::initSDL() {
    if (state != 0)
        return true;
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        LogErr(QLXLogger::INSTANCE.MediaOut, "Could not initialize SDL - %s\n", SDL_GetError());
        return false;
    }
    state = 1;
    return true;
}

// A null callback puts SDL in queue mode, where samples are pushed to the device instead of being
// asked for by it.
void SDL::setWantedFormat() {
    memset(&wantedSpec, 0, sizeof(wantedSpec));
    RateAndFormat rf = rateAndFormatFromSetting(getSettingInt("AudioFormat"));
    wantedSpec.freq = rf.rate;
    wantedSpec.format = rf.format;
    wantedSpec.channels = AudioLayoutFromSetting(getSettingInt("AudioLayout")).channels;
    wantedSpec.samples = SAMPLE_FRAMES;
    wantedSpec.callback = nullptr;
}

std::string SDL::chosenDevice() {
    std::string cardId = AudioCardId();
    std::vector<std::string> names;
    // Without a card id no name could be chosen, so the devices are not listed at all.
    if (!cardId.empty()) {
        int count = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < count; ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 0);
            // A null name is kept as an empty string. It cannot match, since the card id is not
            // empty here.
            names.emplace_back(name ? name : "");
        }
    }
    std::string chosen = ChooseAudioDevice(cardId, names);
    LogDebug(QLXLogger::INSTANCE.MediaOut, "Using output device: %s\n", chosen.c_str());
    return chosen;
}

// Opens a playback device; the first failure in the process is logged and kept for the warning.
bool SDL::openDevice(const char* name, SDL_AudioSpec& granted, int allowedChanges) {
    // Cleared first because openAudio reads these fields even after an attempt that opened
    // nothing.
    memset(&granted, 0, sizeof(granted));
    audioDev = SDL_OpenAudioDevice(name, 0, &wantedSpec, &granted, allowedChanges);
    if (audioDev != 0)
        return true;
    if (!noDeviceWarning) {
        noDeviceError = std::string("Could not open audio device - ") + SDL_GetError();
        LogErr(QLXLogger::INSTANCE.MediaOut, "%s\n", noDeviceError.c_str());
        noDeviceWarning = true;
        return false;
    }
    return true; // already announced: carry on as the first failure did
}

// Acts only in state 1; in a later state the device has already been dealt with and the call just
// returns true. The first attempt accepts whatever rate, format and channel count the device
// prefers, and a second one follows only when the granted format is not supported.
bool SDL::openAudio() {
    if (state != 1)
        return true;
    setWantedFormat();
    std::string device = chosenDevice();
    SDL_AudioSpec granted;
    int anyChange = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_FORMAT_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
    if (openDevice(device.empty() ? nullptr : device.c_str(), granted, anyChange)) {
        LogDebug(QLXLogger::INSTANCE.MediaOut,
                 "Opened Audio Device -  Rates:  %d -> %d     AudioFormat:  %X -> %X    Channels: %d -> %d\n",
                 wantedSpec.freq, granted.freq, wantedSpec.format, granted.format, wantedSpec.channels,
                 granted.channels);
    }
    // The device id is tested, not the result of openDevice, because a repeated failure also
    // returns true.
    if (audioDev && !isSupportedFormat(granted.format)) {
        LogDebug(QLXLogger::INSTANCE.MediaOut, "    Format not supported, will reopen\n");
        SDL_CloseAudioDevice(audioDev);
        // Allowing only the rate to change makes SDL convert format and channel count itself, so
        // the wanted ones are what gets queued. This attempt goes to the default device.
        if (openDevice(nullptr, granted, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE)) {
            LogDebug(QLXLogger::INSTANCE.MediaOut,
                     "Repened Audio Device -  Rates:  %d -> %d     AudioFormat:  %X -> %X \n", wantedSpec.freq,
                     granted.freq, wantedSpec.format, granted.format);
        }
    }
    // Records are built from the granted values, not the wanted ones, since decoded sound has to
    // match what the device takes.
    sampleRate = granted.freq;
    channels = granted.channels;
    bytesPerSample = granted.format == AUDIO_S16LSB || granted.format == AUDIO_S16MSB ? 2 : 4;
    isFloat = SDL_AUDIO_ISFLOAT(granted.format);
    // The state moves on even without a device, so Start gets past its state check and a file with
    // video can still play silently.
    state = 2;
    if (getSetting("AudioCardType").rfind("Dummy", 0) == 0)
        WarningHolder::AddWarningTimeout("Outputting Audio to Dummy device.", 60);
    return true;
}

void SDL::startDecodeThread() {
    if (!decodeThread)
        decodeThread = std::make_unique<std::thread>(decodeThreadEntry, this);
}

void SDL::decodeThreadEntry(SDL* sdl) {
    // Linux takes at most 15 characters for a thread name, and this one has 14. A longer name
    // would be refused.
    pthread_setname_np(pthread_self(), "qlx-sdl-decode");
    sdl->runDecode();
}

// Runs until the state becomes 0, giving the current record one decoding pass per turn. Without a
// record it looks again every 250 ms.
void SDL::runDecode() {
    while (state != 0) {
        // Must be set before the pointer is read. stopPlaying clears the pointer and then waits
        // for this flag, so either this pass sees null or stopPlaying sees the flag and waits.
        decoding = true;
        SDLInternalData* d = data;
        if (!d) {
            decoding = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            continue;
        }
        bool refilled = d->decodePass();
        // Worked out while the flag is still set, because the record may be deleted as soon as it
        // is cleared.
        bool hungry = d->videoStream && d->videoFrameCount <= 14;
        decoding = false;
        // A video with 14 frames or fewer waiting is decoded again at once. Otherwise the pause is
        // 10 ms after a pass that refilled something and 25 ms after one that did not.
        if (!hungry)
            std::this_thread::sleep_for(std::chrono::milliseconds(refilled ? 10 : 25));
    }
    state = 5;
}

void SDL::play(SDLInternalData* record) {
    std::lock_guard<std::mutex> lock(currentLock);
    data = record;
}

void SDL::stopPlaying(SDLInternalData* own) {
    // When something plays it is stopped whichever record is passed in. When nothing plays, only a
    // record that is still current is detached.
    bool playing = state == 3;
    if (!playing && (!own || data != own))
        return;
    if (playing && audioDev)
        SDL_PauseAudioDevice(audioDev, 1);
    {
        // Taking the lock waits for a static query that is still using the record. It is released
        // before the wait below, which concerns only the decoder thread.
        std::lock_guard<std::mutex> lock(currentLock);
        data = nullptr;
    }
    if (playing)
        state = 4;
    while (decoding)
        std::this_thread::yield();
    // Emptied only now: a hand-over of the pass just waited for may have queued more.
    if (playing && audioDev)
        SDL_ClearQueuedAudio(audioDev);
}

namespace {

// What FFmpeg's log lines name, and the last line, which repeats are compared with. FFmpeg logs from its own
// decoder threads, so both are kept under a lock.
std::mutex ffmpegLogLock;
std::string currentMediaFilename;
// FFmpeg keeps in this variable, from call to call, whether the next text starts a new line and
// needs a prefix.
int print_prefix = 1;
char lastBuf[256];

// The byte count played at the last Process call and the number of calls in a row that found it
// unchanged. They belong to the process, not to one output.
std::atomic<double> lastCurTime{0};
std::atomic<int> ProcessCount{0};

void setCurrentMediaFilename(const std::string& name) {
    std::lock_guard<std::mutex> lock(ffmpegLogLock);
    currentMediaFilename = name;
}

void ffmpegLogCallback(void* ptr, int level, const char* fmt, va_list vl) {
    char line[256];
    std::lock_guard<std::mutex> lock(ffmpegLogLock);
    av_log_format_line(ptr, level, fmt, vl, line, sizeof(line), &print_prefix);
    if (strcmp(line, lastBuf) == 0)
        return;
    // Fits because both buffers have the same size and FFmpeg ends the formatted line with a null
    // within it.
    strcpy(lastBuf, line);
    const char* name = currentMediaFilename.c_str();
    // FFmpeg ends most lines itself, not all of them (a cut line, a line in parts): each log line ends once.
    int n = (int)strlen(line);
    while (n > 0 && line[n - 1] == '\n')
        n--;
    // FFmpeg's levels grow with detail: 48 is debug, 40 verbose, 32 info, 24 warning and 16 error.
    // The tests therefore run from most detailed down, and what lies from 24 to 31 reaches the
    // last two branches, where two routine messages are lowered to debug.
    if (level > 47) {
        LogExcess(QLXLogger::INSTANCE.MediaOut, "Debug: \"%s\" - %.*s\n", name, n, line);
    } else if (level > 39) {
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Verbose: \"%s\" - %.*s\n", name, n, line);
    } else if (level > 31) {
        LogInfo(QLXLogger::INSTANCE.MediaOut, "Info: \"%s\" - %.*s\n", name, n, line);
    } else if (level < 24) {
        LogErr(QLXLogger::INSTANCE.MediaOut, "\"%s\" - %.*s\n", name, n, line);
    } else if (strstr(line, "Could not update timestamps") || strstr(line, "Estimating duration from bitrate")) {
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Verbose: \"%s\" - %.*s\n", name, n, line);
    } else {
        LogWarn(QLXLogger::INSTANCE.MediaOut, "Warn: \"%s\" - %.*s\n", name, n, line);
    }
}

// Cuts the pointer to the width that %X prints, so a 64-bit address shows only its low half in the
// log.
unsigned int addressOf(const void* p) {
    return (unsigned int)(uintptr_t)p;
}

// The dark frame is flushed while the model is still enabled: disabling waits for the output thread to take it,
// whereas a model disabled first would leave the last video frame on the lights.
void darkenModel(PixelOverlayModel& model) {
    model.clearOverlayBuffer();
    model.flushOverlayBuffer();
    model.setState(PixelOverlayState(PixelOverlayState::Disabled));
}

// These values stand for no video or for HDMI, so they must not be looked up as overlay models.
bool showsVideo(const std::string& videoOut) {
    return !videoOut.empty() && videoOut != "--Disabled--" && videoOut != "--HDMI--" && videoOut != "HDMI";
}

// The name as given, else in the music folder, else in the videos folder; empty when none exists.
std::string findMedia(const std::string& name) {
    std::string path = name;
    // Each turn tests the path built before it and then prepares the next one, so the videos path
    // is left for the test after the loop. It is also the path the error line names.
    for (const char* folder : {"/music", "/videos"}) {
        if (FileExists(path))
            return path;
        path = getQLXMediaDir(folder) + "/" + name;
    }
    if (FileExists(path))
        return path;
    LogErr(QLXLogger::INSTANCE.MediaOut, "%s does not exist!\n", path.c_str());
    return "";
}

} // namespace

SDLOutput::SDLOutput(const std::string& mediaFilename, MediaOutputStatus* status, const std::string& videoOut) {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "SDLOutput::SDLOutput(%s)\n", mediaFilename.c_str());
    m_mediaOutputStatus = status;
    status->mediaSeconds = 0;
    status->status = 0;
    status->secondsElapsed = 0;
    status->subSecondsElapsed = 0;
    // Named also when the file is missing, so that its owner's failure line says which media failed.
    m_mediaFilename = mediaFilename;
    std::string path = findMedia(mediaFilename);
    if (path.empty()) {
        setCurrentMediaFilename("");
        // The record stays null here, which is how Start and Process know that there is nothing to
        // play.
        return;
    }
    setCurrentMediaFilename(mediaFilename);
    av_log_set_callback(ffmpegLogCallback);
    av_log_set_flags(AV_LOG_SKIP_REPEATED);
    sdlManager.initSDL();
    sdlManager.openAudio();
    // The device has to be opened before this, as the record takes its sample format from what was
    // granted.
    data = std::make_unique<SDLInternalData>(sdlManager.sampleRate, sdlManager.bytesPerSample, sdlManager.channels,
                                             sdlManager.isFloat);
    open(path, videoOut);
}

void SDLOutput::open(const std::string& path, const std::string& videoOut) {
    if (!data->openFile(path)) {
        setCurrentMediaFilename("");
        return;
    }
    data->openAudio(AudioLayoutFromSetting(getSettingInt("AudioLayout")).mask);
    if (showsVideo(videoOut)) {
        std::shared_ptr<PixelOverlayModel> model = PixelOverlayManager::INSTANCE.getModelShared(videoOut);
        if (model)
            data->openVideo(std::move(model));
    }
    int seconds = 0;
    data->setLength(data->formatContext->duration, seconds);
    // A length of 245 seconds gives 4 minutes and 5 seconds, with all 245 remaining.
    m_mediaOutputStatus->minutesTotal = seconds / 60;
    m_mediaOutputStatus->secondsTotal = seconds % 60;
    m_mediaOutputStatus->secondsRemaining = seconds;
    m_mediaOutputStatus->subSecondsRemaining = 0;
    data->preFill();
}

// Close detaches the record from the manager first; only afterwards does the member's own
// destructor delete it.
SDLOutput::~SDLOutput() {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "SDLOutput::~SDLOutput() %X\n", addressOf(data.get()));
    Close();
}

// Makes sure SDL and the device are ready, skips to the requested time, then fills the device,
// hands over the record and releases the pause, in that order. The constructor has done the first
// steps already, but another output's Close may have closed the device since.
int SDLOutput::Start(int msTime) {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "SDLOutput::Start() %X\n", addressOf(data.get()));
    if (!data) {
        m_mediaOutputStatus->status = 0;
        return false;
    }
    SetChannelOutputFrameNumber(0);
    bool initialised = sdlManager.initSDL();
    sdlManager.openAudio();
    if (!initialised)
        return failStart();
    {
        std::lock_guard<std::mutex> lock(data->audioLock);
        // The position is worked out from this count, so it is reset before skipTo and before
        // anything goes to the device.
        data->queuedTotal = 0;
    }
    if (msTime > 0)
        data->skipTo(msTime);
    sdlManager.startDecodeThread();
    if (sdlManager.state == 0 || sdlManager.state == 1)
        return failStart();
    // The device gets what was decoded ahead before the decoder thread may touch the record.
    data->startDevice(sdlManager.audioDev);
    sdlManager.play(data.get());
    if (sdlManager.audioDev)
        SDL_PauseAudioDevice(sdlManager.audioDev, 0);
    // Without audio the clock is the position, so it starts where the media starts.
    data->startTimeMs = GetTime() / 1000 - (data->audioStream ? 0 : std::max(msTime, 0));
    // Set before the check below, so that a failed start finds the state at 3 and Stop undoes the
    // hand-over completely.
    sdlManager.state = 3;
    bool hasAudio = data->audioStream && data->audioDev;
    if (!hasAudio && !data->videoStream)
        return failStart();
    if (data->videoStream)
        StartChannelOutputThread();
    m_mediaOutputStatus->status = 1;
    return true;
}

int SDLOutput::failStart() {
    if (noDeviceWarning)
        WarningHolder::AddWarningTimeout(noDeviceError, 60);
    m_mediaOutputStatus->status = 0;
    Stop();
    return false;
}

// The record is detached before the model is darkened. With the order reversed,
// ProcessVideoOverlay could draw another frame over the dark one.
int SDLOutput::Stop() {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "SDLOutput::Stop()\n");
    sdlManager.stopPlaying(data.get());
    if (data) {
        data->stopCount++;
        if (data->videoStream && data->videoOverlayModel)
            darkenModel(*data->videoOverlayModel);
    }
    m_mediaOutputStatus->status = 0;
    return true;
}

int SDLOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "SDLOutput::Close()\n");
    Stop();
    // Closes the shared device too, so the next output opens it anew and picks up changed audio
    // settings.
    if (sdlManager.state != 0 && sdlManager.state != 1)
        sdlManager.closeAudio();
    if (data && data->videoOverlayModel) {
        darkenModel(*data->videoOverlayModel);
        data->videoOverlayModel.reset();
    }
    return false;
}

int SDLOutput::IsPlaying() {
    return m_mediaOutputStatus->status == 1;
}

namespace {

// Cuts towards zero: 12.5 becomes 12 and 50, and -0.5 becomes 0 and -50.
void splitSeconds(double s, int& whole, int& hundredths) {
    whole = (int)s;
    hundredths = (int)((s - whole) * 100);
}

} // namespace

void SDLOutput::reportPosition(double position, double remaining) {
    MediaOutputStatus* st = m_mediaOutputStatus;
    st->mediaSeconds = (float)position;
    splitSeconds(position, st->secondsElapsed, st->subSecondsElapsed);
    splitSeconds(remaining, st->secondsRemaining, st->subSecondsRemaining);
}

// With sound, the position comes from the bytes the device has used up; with video alone it comes
// from the clock. The status drops to 0 at the end of the media, and the result then turns false.
int SDLOutput::Process() {
    if (!data)
        return false;
    MediaOutputStatus* st = m_mediaOutputStatus;
    if (data->audioStream && data->audioDev) {
        int64_t queued;
        int64_t total;
        {
            // Both numbers are read under one lock, because samples queued between two separate
            // reads would shift the position.
            std::lock_guard<std::mutex> lock(data->audioLock);
            queued = data->deviceQueued();
            total = data->queuedTotal;
        }
        // Subtracts what is still queued and an allowance for sound already taken but not yet
        // heard. For 16-bit stereo at 44100 Hz, 352800 queued in total, 172304 still waiting and
        // 4096 of allowance leave 176400 bytes, which is 1.0 second.
        double played = (double)std::max<int64_t>(total - queued - (int64_t)data->channels * 2048, 0);
        if (played == lastCurTime) {
            // Fifty calls in a row without progress count as a stall. The counter restarts, so the
            // warning comes back after another fifty, and the first progress clears the flag.
            if (++ProcessCount >= 50) {
                LogWarn(QLXLogger::INSTANCE.MediaOut, "Audio has stalled   %d\n", data->doneRead ? 1 : 0);
                AudioHasStalled = true;
                ProcessCount = 0;
            }
        } else {
            AudioHasStalled = false;
            ProcessCount = 0;
        }
        lastCurTime = played;
        double p = played / data->sampleRate / (data->bytesPerSample * data->channels);
        // Both are needed: an empty queue alone may just mean that decoding is late.
        if (data->doneRead && queued == 0)
            st->status = 0;
        reportPosition(p, data->durationSeconds - p);
    } else if (data->videoStream) {
        // With a start time of 10000 ms and a clock at 12500 ms the position is 2.5 seconds.
        double p = (GetTime() / 1000 - data->startTimeMs) / 1000.0;
        double remaining = data->videoDurationMs / 1000.0 - p;
        if (remaining < 0 && data->doneRead)
            st->status = 0;
        reportPosition(p, remaining);
    }
    if (multiSync && multiSync->isMultiSyncEnabled())
        multiSync->SendMediaSyncPacket(m_mediaFilename, st->mediaSeconds);
    LogExcess(QLXLogger::INSTANCE.MediaOut, "Elapsed: %.2d.%.3d  Remaining: %.2d Total %.2d:%.2d.\n",
              st->secondsElapsed, st->subSecondsElapsed, st->secondsRemaining, st->minutesTotal, st->secondsTotal);
    CalculateNewChannelOutputDelay(st->mediaSeconds);
    return st->status == 1;
}

bool SDLOutput::IsOverlayingVideo() {
    std::lock_guard<std::mutex> lock(sdlManager.currentLock);
    SDLInternalData* d = sdlManager.data;
    return d && d->videoStream && d->stopCount == 0;
}

// Moves to the frame due at the given time and copies it into the overlay model. The lock is held
// throughout, so Stop cannot detach the record or release the model meanwhile.
bool SDLOutput::ProcessVideoOverlay(unsigned int msTime) {
    std::lock_guard<std::mutex> lock(sdlManager.currentLock);
    SDLInternalData* d = sdlManager.data;
    if (!d || d->stopCount != 0 || !d->videoStream || !d->videoOverlayModel)
        return false;
    VideoFrameNode* cur = d->curVideoFrame.load(std::memory_order_acquire);
    if (!cur)
        return false;
    // Stops at the last frame that is already due: with frames at 0, 40, 80 and 120 ms and a time
    // of 100 it settles on 80. The walk only goes forward, so an earlier time keeps the current
    // frame.
    for (VideoFrameNode* next = cur->next.load(std::memory_order_acquire); next && next->timestampMs <= (int64_t)msTime;
         next = next->next.load(std::memory_order_acquire))
        cur = next;
    d->curVideoFrame.store(cur, std::memory_order_release);
    if (d->videoDurationMs < msTime)
        return false;
    PixelOverlayModel* model = d->videoOverlayModel.get();
    model->setData(cur->pixels.get());
    // Enabled only after the pixels are in, so the model does not first show what it held before.
    if (model->getState() == PixelOverlayState(PixelOverlayState::Disabled))
        model->setState(PixelOverlayState(PixelOverlayState::Enabled));
    return false;
}

bool SDLOutput::GetAudioSamples(float* samples, int numSamples, int& sampleRate) {
    std::lock_guard<std::mutex> lock(sdlManager.currentLock);
    SDLInternalData* d = sdlManager.data;
    if (!d || d->stopCount != 0)
        return false;
    // Taken after currentLock, which keeps the record alive while its own lock is waited for. New
    // code that needs both should keep this order.
    std::lock_guard<std::mutex> audio(d->audioLock);
    d->firstChannelSamples(samples, numSamples);
    sampleRate = d->sampleRate;
    return true;
}
