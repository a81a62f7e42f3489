#include "MediaDetails.h"

#include <cstring>

#include "common.h"
#include "log.h"
#include "mediaoutput/MediaModule.h"
#include "settings.h"

namespace {

// Paths are held in a buffer of this size; a longer one is refused rather than cut.
constexpr size_t MAX_PATH_LEN = 2048;

bool findMediaPath(const char* name, std::string& path) {
    if (name[0] == '/' && FileExists(name)) {
        if (strlen(name) >= MAX_PATH_LEN) {
            LogErr(QLXLogger::INSTANCE.MediaOut, "Unable to parse media details for %s, path name too long\n", name);
            return false;
        }
        path = name;
        return true;
    }
    for (const char* folder : {"/music", "/videos"}) {
        path = getQLXMediaDir(folder) + "/" + name;
        if (path.size() >= MAX_PATH_LEN) {
            LogErr(QLXLogger::INSTANCE.MediaOut, "Unable to parse media details for %s, full path name too long\n",
                   name);
            return false;
        }
        if (FileExists(path))
            return true;
    }
    LogErr(QLXLogger::INSTANCE.MediaOut, "Unable to find %s media file to parse meta data\n", name);
    return false;
}

} // namespace

MediaDetails MediaDetails::INSTANCE;

MediaDetails::MediaDetails(const MediaDetails& other) {
    std::lock_guard<std::mutex> lock(other.m_lock);
    copyFieldsFrom(other);
}

MediaDetails& MediaDetails::operator=(const MediaDetails& other) {
    if (this != &other) {
        std::scoped_lock lock(m_lock, other.m_lock);
        copyFieldsFrom(other);
    }
    return *this;
}

void MediaDetails::copyFieldsFrom(const MediaDetails& o) {
    title = o.title;
    artist = o.artist;
    album = o.album;
    year = o.year;
    comment = o.comment;
    track = o.track;
    genre = o.genre;
    length = o.length;
    seconds = o.seconds;
    minutes = o.minutes;
    lengthMS = o.lengthMS;
    bitrate = o.bitrate;
    sampleRate = o.sampleRate;
    channels = o.channels;
}

void MediaDetails::Clear() {
    *this = MediaDetails();
}

void MediaDetails::ParseMedia(const char* mediaFilename) {
    if (!mediaFilename)
        return;
    LogDebug(QLXLogger::INSTANCE.MediaOut, "ParseMedia(%s)\n", mediaFilename);
    std::string path;
    if (!findMediaPath(mediaFilename, path))
        return;

    // Read into a private record and publish it whole, so readers never see half of one file and half of another.
    MediaDetails parsed;
    MediaModule* media = MediaModule::Get();
    if (media && media->ReadTags(path, parsed))
        parsed.logDetails();
    *this = parsed;
}

void MediaDetails::logDetails() const {
    QLXLoggerInstance& log = QLXLogger::INSTANCE.MediaOut;
    LogDebug(log, "  Title        : %s\n", title.c_str());
    LogDebug(log, "  Artist       : %s\n", artist.c_str());
    LogDebug(log, "  Album        : %s\n", album.c_str());
    LogDebug(log, "  Year         : %d\n", year);
    LogDebug(log, "  Comment      : %s\n", comment.c_str());
    LogDebug(log, "  Track        : %d\n", track);
    LogDebug(log, "  Genre        : %s\n", genre.c_str());
    LogDebug(log, "  Properties:\n");
    LogDebug(log, "    Length     : %d\n", length);
    LogDebug(log, "    Seconds    : %d\n", seconds);
    LogDebug(log, "    Minutes    : %d\n", minutes);
    LogDebug(log, "    Bitrate    : %d\n", bitrate);
    LogDebug(log, "    Sample Rate: %d\n", sampleRate);
    LogDebug(log, "    Channels   : %d\n", channels);
}
