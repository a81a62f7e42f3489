// The media library's side of MediaModule: SDL with FFmpeg, libvlc and TagLib, loaded by the core on first use.
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "mediaoutput/MediaDetails.h"
#include "mediaoutput/MediaModule.h"
#include "mediaoutput/SDLOut.h"
#include "mediaoutput/VLCOut.h"
#include "mediaoutput/VLCPlayData.h"

namespace {

// Keeps no state of its own, so one object serves all callers. Apart from ReadTags, the methods
// only create an output or forward to static functions of the output classes.
class MediaLibrary : public MediaModule {
public:
    // The new object is not kept here, so releasing it falls to the caller; the same holds for
    // CreateVLCOutput.
    MediaOutputBase* CreateSDLOutput(const std::string& mediaFilename, MediaOutputStatus* status,
                                     const std::string& videoOut) override {
        return new SDLOutput(mediaFilename, status, videoOut);
    }
    MediaOutputBase* CreateVLCOutput(const std::string& mediaFilename, MediaOutputStatus* status,
                                     const std::string& videoOut) override {
        return new VLCOutput(mediaFilename, status, videoOut);
    }

    bool IsOverlayingVideo() override { return SDLOutput::IsOverlayingVideo(); }
    bool ProcessVideoOverlay(unsigned int msTime) override { return SDLOutput::ProcessVideoOverlay(msTime); }
    bool GetAudioSamples(float* samples, int numSamples, int& sampleRate) override {
        return SDLOutput::GetAudioSamples(samples, numSamples, sampleRate);
    }

    bool ReadTags(const std::string& path, MediaDetails& details) override {
        TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
        // Returns before touching details, so after a failure the caller's record is as it was
        // passed in.
        if (file.isNull() || !file.tag())
            return false;
        const TagLib::Tag* tag = file.tag();
        // The true asks for UTF-8; without it TagLib would convert to Latin-1 and lose other
        // characters.
        details.title = tag->title().to8Bit(true);
        details.artist = tag->artist().to8Bit(true);
        details.album = tag->album().to8Bit(true);
        details.year = tag->year();
        details.comment = tag->comment().to8Bit(true);
        details.track = tag->track();
        details.genre = tag->genre().to8Bit(true);
        // A file can have tags but no audio properties; the numbers below then keep the values
        // they came with.
        if (const TagLib::AudioProperties* props = file.audioProperties()) {
            details.lengthMS = props->lengthInMilliseconds();
            details.length = props->lengthInSeconds();
            // Splits the whole seconds for display: a length of 215 gives 35 seconds and (215 -
            // 35) / 60 = 3 minutes.
            details.seconds = details.length % 60;
            details.minutes = (details.length - details.seconds) / 60;
            details.bitrate = props->bitrate();
            details.sampleRate = props->sampleRate();
            details.channels = props->channels();
        }
        return true;
    }

    void PlayInBackground(const std::string& mediaName, int loopsRemaining, int volumeAdjust) override {
        VLCPlayData::PlayInBackground(mediaName, loopsRemaining, volumeAdjust);
    }
    bool StopInBackground(const std::string& mediaName) override { return VLCPlayData::StopInBackground(mediaName); }
    void StopAllInBackground() override { VLCPlayData::StopAllInBackground(); }
};

} // namespace

// C linkage keeps the symbol name unmangled, so it can be looked up by this plain name.
extern "C" void* qlxMediaModule() {
    // Constructed on the first call and kept until the program ends or the library is unloaded;
    // the caller must not delete it.
    static MediaLibrary library;
    // A void pointer carries no type, so it must hold exactly the pointer type the receiver casts
    // back to. That is MediaModule, not MediaLibrary, and the cast makes sure of it even if the
    // two addresses should differ.
    return static_cast<MediaModule*>(&library);
}
