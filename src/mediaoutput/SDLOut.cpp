#include "SDLOut.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "SystemRoot.h"
#include "Warnings.h"
#include "common.h"
#include "log.h"
#include "settings.h"

bool noDeviceWarning = false;
std::string noDeviceError;

namespace {

constexpr int SAMPLE_FRAMES = 2048;

const AudioLayout AUDIO_LAYOUTS[] = {
    {0x3, 2},   {0x0B, 3},  {0x103, 3}, {0x07, 3},  {0x0F, 4}, {0x107, 4}, {0x603, 4}, {0x33, 4},
    {0x10F, 5}, {0x607, 5}, {0x37, 5},  {0x60F, 6}, {0x3F, 6}, {0x70F, 7}, {0x637, 7}, {0x63F, 8},
};

struct RateAndFormat {
    int rate;
    SDL_AudioFormat format;
};

RateAndFormat rateAndFormatFromSetting(int value) {
    static const SDL_AudioFormat FORMATS[] = {AUDIO_S16LSB, AUDIO_S32LSB, AUDIO_F32LSB};
    if (value == 0) {
        bool bcm = getSettingInt("AudioOutput") == 0 && getSetting("AudioCard0Type").find("bcm") != std::string::npos;
        return {bcm ? 48000 : 44100, AUDIO_S16LSB};
    }
    if (value >= 1 && value <= 3)
        return {44100, FORMATS[value - 1]};
    if (value >= 4 && value <= 9)
        return {value <= 6 ? 48000 : 96000, FORMATS[(value - 4) % 3]};
    return {0, 0};
}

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
    size_t first = id.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return id.substr(first, id.find_last_not_of(" \t\r\n") - first + 1);
}

AudioLayout AudioLayoutFromSetting(int value) {
    if (value < 1 || value > 15)
        return AUDIO_LAYOUTS[0];
    return AUDIO_LAYOUTS[value];
}

std::string ChooseAudioDevice(const std::string& cardId, const std::vector<std::string>& deviceNames) {
    std::string chosen;
    if (cardId.empty())
        return chosen;
    for (const std::string& name : deviceNames) {
        if (name.rfind(cardId, 0) == 0)
            chosen = name;
    }
    return chosen;
}

SDL::SDL() {
    memset(&wantedSpec, 0, sizeof(wantedSpec));
}

SDL::~SDL() {
    int s = state;
    if (s != 0 && s != 1) {
        if (audioDev)
            SDL_CloseAudioDevice(audioDev);
        audioDev = 0;
        state = 1;
    }
    if (state != 0) {
        SDL_Quit();
        state = 0;
    }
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
    if (!cardId.empty()) {
        int count = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < count; ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 0);
            names.emplace_back(name ? name : "");
        }
    }
    std::string chosen = ChooseAudioDevice(cardId, names);
    LogDebug(QLXLogger::INSTANCE.MediaOut, "Using output device: %s\n", chosen.c_str());
    return chosen;
}

// Opens a playback device; the first failure in the process is logged and kept for the warning.
bool SDL::openDevice(const char* name, SDL_AudioSpec& granted, int allowedChanges) {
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
    if (audioDev && !isSupportedFormat(granted.format)) {
        LogDebug(QLXLogger::INSTANCE.MediaOut, "    Format not supported, will reopen\n");
        SDL_CloseAudioDevice(audioDev);
        if (openDevice(nullptr, granted, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE)) {
            LogDebug(QLXLogger::INSTANCE.MediaOut,
                     "Repened Audio Device -  Rates:  %d -> %d     AudioFormat:  %X -> %X \n", wantedSpec.freq,
                     granted.freq, wantedSpec.format, granted.format);
        }
    }
    sampleRate = granted.freq;
    channels = granted.channels;
    bytesPerSample = granted.format == AUDIO_S16LSB || granted.format == AUDIO_S16MSB ? 2 : 4;
    isFloat = SDL_AUDIO_ISFLOAT(granted.format);
    state = 2;
    if (getSetting("AudioCardType").rfind("Dummy", 0) == 0)
        WarningHolder::AddWarningTimeout("Outputting Audio to Dummy device.", 60);
    return true;
}
