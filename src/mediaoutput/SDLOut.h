#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaOutputBase.h"
#include "SDLInternalData.h"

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

// The process-wide owner of SDL's audio: it initialises SDL, opens the one playback device the settings name and
// runs the one decoder thread, which keeps the record of the output that plays now supplied.
class SDL {
public:
    SDL();
    virtual ~SDL();
    SDL(const SDL&) = delete;
    SDL& operator=(const SDL&) = delete;

    bool initSDL();
    bool openAudio();
    void closeAudio();
    // Creates the decoder thread the first time.
    void startDecodeThread();
    // Detaches the record that plays (or `own`, when it is current) and waits until the decoder thread has let go
    // of it; when something plays the device is paused and emptied and the state becomes 4.
    void stopPlaying(SDLInternalData* own);
    // Makes a started record the one the decoder thread supplies and the static queries read.
    void play(SDLInternalData* record);

    static void decodeThreadEntry(SDL* sdl);
    void runDecode();

    // 0 SDL not initialised; 1 initialised, no device open; 2 device open (or the attempt made), paused;
    // 3 playing; 4 stopping; 5 decoder thread ended
    std::atomic<int> state{0};
    SDL_AudioSpec wantedSpec;
    int sampleRate = 0;
    int bytesPerSample = 0;
    int channels = 0;
    bool isFloat = false;
    SDL_AudioDeviceID audioDev = 0;
    std::atomic<bool> decoding{false};
    std::atomic<SDLInternalData*> data{nullptr};
    std::unique_ptr<std::thread> decodeThread;
    // Held by readers of `data` outside the decoder thread while they use the record, so detaching it waits for
    // them and a record being deleted is never read.
    std::mutex currentLock;

private:
    void setWantedFormat();
    std::string chosenDevice();
    bool openDevice(const char* name, SDL_AudioSpec& granted, int allowedChanges);
};

// Set once the first attempt to open a device failed; the message is kept for the output's warning.
extern bool noDeviceWarning;
extern std::string noDeviceError;

extern SDL sdlManager;

// Plays an audio or video file through FFmpeg and SDL's audio queue, drawing video scaled into an overlay model.
// Its position paces the channel-output frame clock.
class SDLOutput : public MediaOutputBase {
public:
    SDLOutput(const std::string& mediaFilename, MediaOutputStatus* status, const std::string& videoOut);
    ~SDLOutput() override;

    int Start(int msTime = 0) override;
    int Stop() override;
    int Process() override;
    int Close() override;
    int IsPlaying() override;

    static bool IsOverlayingVideo();
    static bool ProcessVideoOverlay(unsigned int msTime);
    static bool GetAudioSamples(float* samples, int numSamples, int& sampleRate);

private:
    void open(const std::string& path, const std::string& videoOut);
    int failStart();
    void reportPosition(double position, double remaining);

    std::unique_ptr<SDLInternalData> data;
};
