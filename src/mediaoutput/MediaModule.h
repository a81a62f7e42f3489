#pragma once

#include <string>

#include "mediaoutput/MediaOutputBase.h"

class MediaDetails;

// What the core asks of the media library "libqlx-media.so" (SDL with FFmpeg, libvlc, TagLib). The library is loaded
// when media first plays or is parsed; until then nothing plays, so the per-frame questions go to Loaded().
class MediaModule {
public:
    virtual ~MediaModule() = default;

    // The library's interface, loaded on first use; null when it cannot be loaded.
    static MediaModule* Get();
    // The interface when the library is loaded already, else null.
    static MediaModule* Loaded();

    // New outputs for a file, owned by the caller.
    virtual MediaOutputBase* CreateSDLOutput(const std::string& mediaFilename, MediaOutputStatus* status,
                                             const std::string& videoOut) = 0;
    virtual MediaOutputBase* CreateVLCOutput(const std::string& mediaFilename, MediaOutputStatus* status,
                                             const std::string& videoOut) = 0;

    // The video of the SDL output drawn into its overlay model, and the audio it plays now.
    virtual bool IsOverlayingVideo() = 0;
    virtual bool ProcessVideoOverlay(unsigned int msTime) = 0;
    virtual bool GetAudioSamples(float* samples, int numSamples, int& sampleRate) = 0;

    // Fills the tags and audio properties of the file at the path; false when it has no readable tags.
    virtual bool ReadTags(const std::string& path, MediaDetails& details) = 0;

    // Background media of the media commands, by the name they were started with. Stopping one that does not
    // play returns false.
    virtual void PlayInBackground(const std::string& mediaName, int loopsRemaining, int volumeAdjust) = 0;
    virtual bool StopInBackground(const std::string& mediaName) = 0;
    virtual void StopAllInBackground() = 0;
};
