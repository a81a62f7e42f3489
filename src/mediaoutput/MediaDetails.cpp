/*
 * Finds a media file on disk, has the media module read its tags, and publishes the result in a
 * MediaDetails record. Updates by ParseMedia and Clear go through the assignment operator, which
 * locks both records, so code holding a copy is not affected by a later update. The fields are
 * public, and reading them directly takes no lock.
 */
#include "MediaDetails.h"

#include <cstring>

#include "common.h"
#include "log.h"
#include "mediaoutput/MediaModule.h"
#include "settings.h"

namespace {

// Paths are held in a buffer of this size; a longer one is refused rather than cut.
constexpr size_t MAX_PATH_LEN = 2048;

// An existing absolute path is used as it is. Any other name, including an absolute one that does
// not exist, is tried under the music folder and then the videos folder, and the first hit wins.
// The path is meaningful only when the result is true, as failed candidates are left in it.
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

// Only the source needs locking, as no other thread can know the new object yet. The mutex is not
// copied; each record has its own.
MediaDetails::MediaDetails(const MediaDetails& other) {
    std::lock_guard<std::mutex> lock(other.m_lock);
    copyFieldsFrom(other);
}

MediaDetails& MediaDetails::operator=(const MediaDetails& other) {
    // Self-assignment must not reach the lock, which would try to take the same mutex twice.
    if (this != &other) {
        // Takes both mutexes with deadlock avoidance, so two threads assigning a = b and b = a
        // cannot block each other.
        std::scoped_lock lock(m_lock, other.m_lock);
        copyFieldsFrom(other);
    }
    return *this;
}

// The caller holds the locks. A new field must be added here, or copies, and with them everything
// ParseMedia publishes, lose it.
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
    // With a null name or a file that is not found, the record keeps its previous contents.
    if (!findMediaPath(mediaFilename, path))
        return;

    // Read into a private record and publish it whole, so readers never see half of one file and half of another.
    MediaDetails parsed;
    MediaModule* media = MediaModule::Get();
    // Without a module, or when the tags cannot be read, parsed keeps its defaults and the
    // assignment below clears the record.
    if (media && media->ReadTags(path, parsed))
        parsed.logDetails();
    *this = parsed;
}

// Takes no lock: ParseMedia calls it on its private record, before publishing.
void MediaDetails::logDetails() const {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "  Title        : %s\n", title.c_str());
    LogDebug(QLXLogger::INSTANCE.MediaOut, "  Artist       : %s\n", artist.c_str());
    LogDebug(QLXLogger::INSTANCE.MediaOut, "  Album        : %s\n", album.c_str());
    LogDebug(QLXLogger::INSTANCE.MediaOut, "  Year         : %d\n", year);
    LogDebug(QLXLogger::INSTANCE.MediaOut, "  Comment      : %s\n", comment.c_str());
    LogDebug(QLXLogger::INSTANCE.MediaOut, "  Track        : %d\n", track);
    LogDebug(QLXLogger::INSTANCE.MediaOut, "  Genre        : %s\n", genre.c_str());
    LogDebug(QLXLogger::INSTANCE.MediaOut, "  Properties:\n");
    LogDebug(QLXLogger::INSTANCE.MediaOut, "    Length     : %d\n", length);
    LogDebug(QLXLogger::INSTANCE.MediaOut, "    Seconds    : %d\n", seconds);
    LogDebug(QLXLogger::INSTANCE.MediaOut, "    Minutes    : %d\n", minutes);
    LogDebug(QLXLogger::INSTANCE.MediaOut, "    Bitrate    : %d\n", bitrate);
    LogDebug(QLXLogger::INSTANCE.MediaOut, "    Sample Rate: %d\n", sampleRate);
    LogDebug(QLXLogger::INSTANCE.MediaOut, "    Channels   : %d\n", channels);
}
