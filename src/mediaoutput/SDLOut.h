#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Channel layout of the setting "AudioLayout": an FFmpeg channel-layout mask and its channel count.
struct AudioLayout {
    uint64_t mask;
    int channels;
};
AudioLayout AudioLayoutFromSetting(int value);

// The id of the sound card the setting "AudioOutput" names, from sysfs; empty when there is none.
std::string AudioCardId();

// The playback device whose name begins with the card id; the last such one in SDL's order wins. Empty (the
// default device) when the id is empty or no name matches.
std::string ChooseAudioDevice(const std::string& cardId, const std::vector<std::string>& deviceNames);

// The process-wide owner of SDL's audio: it initialises SDL and opens the one playback device the settings name.
class SDL {
public:
    SDL();
    virtual ~SDL();
    SDL(const SDL&) = delete;
    SDL& operator=(const SDL&) = delete;

    bool initSDL();
    bool openAudio();

    // 0 SDL not initialised; 1 initialised, no device open; 2 device open (or the attempt made), paused;
    // 3 playing; 4 stopping; 5 decoder thread ended
    std::atomic<int> state{0};
    SDL_AudioSpec wantedSpec;
    int sampleRate = 0;
    int bytesPerSample = 0;
    int channels = 0;
    bool isFloat = false;
    SDL_AudioDeviceID audioDev = 0;

private:
    void setWantedFormat();
    std::string chosenDevice();
    bool openDevice(const char* name, SDL_AudioSpec& granted, int allowedChanges);
};

// Set once the first attempt to open a device failed; the message is kept for the output's warning.
extern bool noDeviceWarning;
extern std::string noDeviceError;
