/*
 * Plays a media file through an output object that exists from opening until stop, pause, end or
 * failure. PreparePlay picks the file in the random modes, opens the output and announces it;
 * StartPlaying calls it only when no output is open yet, then starts the output, and Process
 * watches for its end. m_mediaOutput is guarded by m_mediaOutputLock, which is not recursive, so a
 * method holding it must let go before calling PreparePlay, CloseMediaOutput or GetElapsedMS.
 * Times are read from mediaOutputStatus, except during a pause, when a copy taken by Pause stands
 * in for it.
 */
#include "playlist/PlaylistEntryMedia.h"

#include <ctime>
#include <filesystem>
#include <thread>

#include "Events.h"
#include "MultiSync.h"
#include "PluginManager.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "common.h"
#include "log.h"
#include "mediaoutput/MediaDetails.h"
#include "mediaoutput/mediaoutput.h"
#include "playlist/Playlist.h"
#include "settings.h"

// -1 marks the setting as not read yet; the first entry constructed reads it for all.
int PlaylistEntryMedia::m_openStartDelay = -1;

namespace {

bool syncEnabled() {
    // The pointer is tested first, so a null multiSync counts as sync switched off.
    return multiSync && multiSync->isMultiSyncEnabled();
}

// The last path component cut before its last dot; a leading dot alone does not start an extension.
std::string stemOf(const std::filesystem::path& path) {
    // "song.v2.mp3" gives "song.v2", while ".hidden" stays whole because its only dot is at
    // position 0.
    std::string name = path.filename().string();
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void zeroTimes(MediaOutputStatus& s) {
    s.minutesTotal = 0;
    s.secondsTotal = 0;
    s.secondsElapsed = 0;
    s.subSecondsElapsed = 0;
}

// A sleep of ms that goes on after a signal for the time left.
void sleepMs(int64_t ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

PlaylistEntryMedia::PlaylistEntryMedia(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent), m_randomSeed((unsigned)time(nullptr)) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryMedia::PlaylistEntryMedia()\n");
    m_type = "media";
    if (m_openStartDelay == -1)
        m_openStartDelay = getSettingInt("openStartDelay", 0);
}

PlaylistEntryMedia::~PlaylistEntryMedia() {
    // An entry dropped while its media plays must not leave the output playing with nobody to stop it.
    std::lock_guard<std::mutex> lock(m_mediaOutputLock);
    if (m_mediaOutput) {
        m_mediaOutput->Stop();
        delete m_mediaOutput;
        m_mediaOutput = nullptr;
    }
}

int PlaylistEntryMedia::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryMedia::Init()\n");
    // A missing or non-text fileMode leaves the default, "single".
    if (config.isMember("fileMode") && config["fileMode"].isString())
        m_fileMode = config["fileMode"].asString();
    if (m_fileMode != "single") {
        if (config.isMember("mediaPrefix") && config["mediaPrefix"].isString())
            m_mediaPrefix = config["mediaPrefix"].asString();
        // A random mode without a single matching file fails here, so such an entry is refused at
        // load and not first at play time.
        if (GetFileList() == 0) {
            LogErr(QLXLogger::INSTANCE.Playlist, "Error, no files found when trying to play random file in %s mode\n",
                   m_fileMode.c_str());
            return 0;
        }
        m_mediaFilename = GetNextRandomFile();
    } else {
        if (!config.isMember("mediaName")) {
            LogErr(QLXLogger::INSTANCE.Playlist, "Missing mediaName entry\n");
            return 0;
        }
        // A mediaName that is not text becomes empty; it passes Init but OpenMediaOutput turns it
        // down later, as it has no dot.
        m_mediaFilename = config["mediaName"].isString() ? config["mediaName"].asString() : "";
    }
    if (config.isMember("videoOut") && config["videoOut"].isString())
        m_videoOut = config["videoOut"].asString();
    m_pausedTime = -1;
    return PlaylistEntryBase::Init(config);
}

// Refills m_files from the folder of the random mode and returns the count. Any mode other than
// the two below has no folder and gives 0.
int PlaylistEntryMedia::GetFileList() {
    m_files.clear();
    std::string folder;
    if (m_fileMode == "randomVideo")
        folder = getQLXMediaDir("/videos");
    else if (m_fileMode == "randomAudio")
        folder = getQLXMediaDir("/music");
    if (!folder.empty()) {
        namespace fs = std::filesystem;
        // With error codes in place of exceptions, a missing or unreadable folder just ends the
        // walk; files gathered before an error stay in the list.
        std::error_code ec;
        // Only files can play: folders are walked but never picked, with or without a prefix.
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (!fs::is_regular_file(it->path(), typeError))
                continue;
            if (!m_mediaPrefix.empty()) {
                // Compares only the first m_mediaPrefix.size() characters of the stem: prefix
                // "xmas" accepts "xmas_01.mp3" but not "my_xmas.mp3". A stem shorter than the
                // prefix never matches.
                if (stemOf(it->path()).compare(0, m_mediaPrefix.size(), m_mediaPrefix) != 0)
                    continue;
                LogDebug(QLXLogger::INSTANCE.Playlist, "match: %s\n", it->path().c_str());
            }
            m_files.push_back(it->path().string());
        }
    }
    LogDebug(QLXLogger::INSTANCE.Playlist, "%d files in %s directory\n", (int)m_files.size(), folder.c_str());
    return (int)m_files.size();
}

// Draws without putting back: each pick leaves m_files, so no file repeats until the list has run
// empty and is read again from disk.
std::string PlaylistEntryMedia::GetNextRandomFile() {
    if (m_files.empty() && GetFileList() == 0) {
        LogWarn(QLXLogger::INSTANCE.Playlist, "No files found in GetNextRandomFile()\n");
        return "";
    }
    // The empty list was handled above, so the modulo never divides by zero. With 5 files and a
    // random value of 13 the index is 3.
    unsigned index = (unsigned)rand_r(&m_randomSeed) % (unsigned)m_files.size();
    auto it = std::next(m_files.begin(), index);
    std::string result = *it;
    m_files.erase(it);
    LogDebug(QLXLogger::INSTANCE.Playlist, "GetNextRandomFile() = %s\n", result.c_str());
    return result;
}

void PlaylistEntryMedia::publishMedia(const std::string& name, const std::string& title, const std::string& artist) {
    Events::Publish("playlist/media/status", name);
    Events::Publish("playlist/media/title", title);
    Events::Publish("playlist/media/artist", artist);
}

void PlaylistEntryMedia::publishEmpty() {
    publishMedia("", "", "");
}

// Returns true only with an output open and announced, but not yet started. It must be called
// without m_mediaOutputLock, which OpenMediaOutput takes.
bool PlaylistEntryMedia::PreparePlay() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryMedia::PreparePlay()\n");
    if (!CanPlay()) {
        FinishPlay();
        return false;
    }
    // Clears the times of the previous media, which would otherwise be reported, and cached as
    // this one's length, until the new output updates them.
    zeroTimes(mediaOutputStatus);
    if (m_fileMode != "single") {
        if (m_files.empty() && GetFileList() == 0) {
            LogErr(QLXLogger::INSTANCE.Playlist, "Error, no files found when trying to play random file in %s mode\n",
                   m_fileMode.c_str());
            return false;
        }
        m_mediaFilename = GetNextRandomFile();
    }
    if (!OpenMediaOutput()) {
        FinishPlay();
        return false;
    }
    // Followers are told only after the open succeeded here. m_openTime is taken right after,
    // since StartPlaying measures their head start from it.
    if (syncEnabled())
        multiSync->SendMediaOpenPacket(m_mediaFilename);
    m_openTime = GetTimeMS();
    // OpenMediaOutput has just parsed the file into MediaDetails::INSTANCE, so title and artist
    // belong to the new media.
    MediaDetails details = MediaDetails::INSTANCE;
    publishMedia(m_mediaFilename, details.title, details.artist);
    return true;
}

// Leaves m_mediaOutput set on success and null on failure; an output still open is closed first.
bool PlaylistEntryMedia::OpenMediaOutput() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryMedia::OpenMediaOutput() - Starting\n");
    std::unique_lock<std::mutex> lock(m_mediaOutputLock);
    if (m_mediaOutput) {
        // CloseMediaOutput locks the same mutex, so keeping it here would deadlock.
        lock.unlock();
        CloseMediaOutput();
        lock.lock();
    }
    if (m_mediaFilename.find('.') == std::string::npos) {
        LogWarn(QLXLogger::INSTANCE.MediaOut, "Unable to determine extension of media file %s\n",
                m_mediaFilename.c_str());
        return false;
    }
    LogDebug(QLXLogger::INSTANCE.MediaOut, "PlaylistEntryMedia - Starting %s\n", m_mediaFilename.c_str());
    MediaDetails::INSTANCE.ParseMedia(m_mediaFilename.c_str());
    PluginManager::INSTANCE.mediaCallback(m_parentPlaylist ? m_parentPlaylist->GetInfo() : Json::Value(),
                                          MediaDetails::INSTANCE);
    std::string videoOut = m_videoOut;
    // Two fallbacks in turn: the entry's "--Default--" is replaced by the VideoOutput setting, and
    // an empty result by "--HDMI--".
    if (videoOut == "--Default--")
        videoOut = getSetting("VideoOutput", "");
    if (videoOut.empty())
        videoOut = "--HDMI--";
    m_mediaOutput = CreateMediaOutput(m_mediaFilename, videoOut);
    if (!m_mediaOutput) {
        LogDebug(QLXLogger::INSTANCE.MediaOut, "No Media Output handler for %s\n", m_mediaFilename.c_str());
        return false;
    }
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryMedia::OpenMediaOutput() - Complete\n");
    return true;
}

// Returns false when there was nothing to close, so calling it twice does no harm; the stop packet
// goes out only if an output existed.
bool PlaylistEntryMedia::CloseMediaOutput() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryMedia::CloseMediaOutput()\n");
    mediaOutputStatus.status = 0;
    std::unique_lock<std::mutex> lock(m_mediaOutputLock);
    if (!m_mediaOutput)
        return false;
    if (syncEnabled())
        multiSync->SendMediaSyncStopPacket(m_mediaFilename);
    // Stop runs without the lock so that HandleSigChild can get in while the child ends. The
    // member is read again after relocking, as it may be null by then, and deleting null does
    // nothing.
    if (m_mediaOutput->ChildPID() != 0) {
        MediaOutputBase* out = m_mediaOutput;
        lock.unlock();
        out->Stop();
        lock.lock();
    }
    delete m_mediaOutput;
    m_mediaOutput = nullptr;
    return true;
}

// Fills in a length only while none is known (0). A total of 3 min 25 s gives 205000; a total
// still at zero leaves the length unknown, so a later call can try again.
void PlaylistEntryMedia::cacheLengthFromStatus() {
    if (m_lengthMS == 0)
        m_lengthMS = (uint64_t)(mediaOutputStatus.minutesTotal * 60 + mediaOutputStatus.secondsTotal) * 1000;
}

int PlaylistEntryMedia::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryMedia::StartPlaying()\n");
    // Waits only for the rest of the delay: with a delay of 200 ms and an open packet sent 150 ms
    // ago, it sleeps 50 ms. An m_openTime of 0 means nothing was opened before, so there is
    // nothing to wait for.
    if (syncEnabled() && m_openTime != 0) {
        int64_t elapsed = GetTimeMS() - m_openTime;
        if (elapsed < m_openStartDelay)
            sleepMs(m_openStartDelay - elapsed);
    }
    // Looked up in a scope of its own so that the lock is free again when PreparePlay needs it.
    bool haveOutput;
    {
        std::lock_guard<std::mutex> lock(m_mediaOutputLock);
        haveOutput = m_mediaOutput != nullptr;
    }
    if (!haveOutput && !PreparePlay())
        return 0;
    cacheLengthFromStatus();
    // A position past the known length proves the length too short, so it is raised to keep the
    // length from falling below the position.
    float positionMs = mediaOutputStatus.mediaSeconds * 1000.0f;
    if (positionMs > (float)m_lengthMS)
        m_lengthMS = (uint64_t)positionMs;

    std::unique_lock<std::mutex> lock(m_mediaOutputLock);
    // Checked once more, because the lock was free since the first look and HandleSigChild may
    // have removed the output.
    if (!m_mediaOutput)
        return 0;
    // The start packet and the frame counter reset come before Start, so followers and channel
    // output begin counting from the same point as the media.
    if (syncEnabled())
        multiSync->SendMediaSyncStartPacket(m_mediaFilename);
    ResetChannelOutputFrameNumber();
    if (m_mediaOutput->Start(0)) {
        lock.unlock();
        return PlaylistEntryBase::StartPlaying();
    }
    // The name is read from the output itself, so this has to come before the delete.
    LogErr(QLXLogger::INSTANCE.MediaOut, "Could not start media %s\n", m_mediaOutput->m_mediaFilename.c_str());
    delete m_mediaOutput;
    m_mediaOutput = nullptr;
    lock.unlock();
    FinishPlay();
    return 0;
}

int PlaylistEntryMedia::Process() {
    std::unique_lock<std::mutex> lock(m_mediaOutputLock);
    if (m_mediaOutput) {
        m_mediaOutput->Process();
        // The output ended by itself: the entry is marked finished, then the output is closed with
        // the lock released, since CloseMediaOutput takes it.
        if (!m_mediaOutput->IsPlaying()) {
            FinishPlay();
            lock.unlock();
            CloseMediaOutput();
            // Taken again only so that the unlock below, shared by both branches, finds it held;
            // unlocking a unique_lock that owns nothing throws.
            lock.lock();
        }
    } else {
        FinishPlay();
    }
    lock.unlock();
    return PlaylistEntryBase::Process();
}

int PlaylistEntryMedia::Stop() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryMedia::Stop()\n");
    CloseMediaOutput();
    publishEmpty();
    zeroTimes(mediaOutputStatus);
    return PlaylistEntryBase::Stop();
}

// The order matters: CloseMediaOutput clears the status field, and GetElapsedMS returns 0 once the
// output is gone, so both are saved before closing.
void PlaylistEntryMedia::Pause() {
    m_pausedStatus = mediaOutputStatus;
    m_pausedTime = (int)GetElapsedMS();
    CloseMediaOutput();
    publishEmpty();
}

int PlaylistEntryMedia::IsPaused() {
    // 0 is a valid paused position, the very start; only -1 means not paused.
    return m_pausedTime >= 0;
}

void PlaylistEntryMedia::Resume() {
    if (m_pausedTime < 0)
        return;
    PreparePlay();
    std::lock_guard<std::mutex> lock(m_mediaOutputLock);
    if (syncEnabled())
        multiSync->SendMediaSyncStartPacket(m_mediaFilename);
    // m_pausedTime is still needed here as the start position in milliseconds, so it is reset only
    // afterwards.
    if (m_mediaOutput && !m_mediaOutput->Start(m_pausedTime)) {
        LogErr(QLXLogger::INSTANCE.MediaOut, "Could not start media %s\n", m_mediaOutput->m_mediaFilename.c_str());
        delete m_mediaOutput;
        m_mediaOutput = nullptr;
    }
    m_pausedTime = -1;
    // PreparePlay zeroed the times; putting the saved status back lets reports go on from the
    // paused position.
    mediaOutputStatus = m_pausedStatus;
}

// Returns 1 only if the process that ended belongs to this entry's output, which is then closed
// and deleted; 0 means the pid is not its own.
int PlaylistEntryMedia::HandleSigChild(int pid) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryMedia::HandleSigChild(%d)\n", pid);
    std::unique_lock<std::mutex> lock(m_mediaOutputLock);
    if (!m_mediaOutput || pid != m_mediaOutput->ChildPID())
        return 0;
    m_mediaOutput->Close();
    m_mediaOutput->ForgetChild();
    delete m_mediaOutput;
    m_mediaOutput = nullptr;
    FinishPlay();
    lock.unlock();
    publishEmpty();
    return 1;
}

void PlaylistEntryMedia::Dump() {
    PlaylistEntryBase::Dump();
    LogDebug(QLXLogger::INSTANCE.Playlist, "Media Filename: %s\n", m_mediaFilename.c_str());
}

// The live status is cleared when a pause closes the output, so reports made during a pause use
// the copy.
const MediaOutputStatus& PlaylistEntryMedia::shownStatus() {
    return IsPaused() ? m_pausedStatus : mediaOutputStatus;
}

Json::Value PlaylistEntryMedia::GetConfig() {
    Json::Value result = PlaylistEntryBase::GetConfig();
    const MediaOutputStatus& s = shownStatus();
    result["mediaFilename"] = m_mediaFilename;
    result["status"] = s.status;
    result["secondsElapsed"] = s.secondsElapsed;
    result["subSecondsElapsed"] = s.subSecondsElapsed;
    result["secondsRemaining"] = s.secondsRemaining;
    result["subSecondsRemaining"] = s.subSecondsRemaining;
    result["minutesTotal"] = s.minutesTotal;
    result["secondsTotal"] = s.secondsTotal;
    result["mediaSeconds"] = s.mediaSeconds;
    return result;
}

Json::Value PlaylistEntryMedia::GetMqttStatus() {
    Json::Value result = PlaylistEntryBase::GetMqttStatus();
    const MediaOutputStatus& s = shownStatus();
    MediaDetails details = MediaDetails::INSTANCE;
    result["secondsElapsed"] = s.secondsElapsed;
    result["secondsRemaining"] = s.secondsRemaining;
    // One total in seconds, unlike GetConfig, which gives minutes and seconds apart: 3 min 25 s is
    // 205 here.
    result["secondsTotal"] = s.minutesTotal * 60 + s.secondsTotal;
    result["mediaName"] = m_mediaFilename;
    result["mediaTitle"] = details.title;
    result["mediaArtist"] = details.artist;
    return result;
}

// Works before playing too: the file is parsed once and the result kept. If parsing gives no
// length, the status totals are tried.
uint64_t PlaylistEntryMedia::GetLengthInMS() {
    if (m_lengthMS != 0)
        return m_lengthMS;
    // A local object, so that asking for the length does not overwrite the details in
    // MediaDetails::INSTANCE, which may describe the media now playing.
    MediaDetails details;
    details.ParseMedia(m_mediaFilename.c_str());
    m_lengthMS = details.lengthMS > 0 ? (uint64_t)details.lengthMS : 0;
    cacheLengthFromStatus();
    return m_lengthMS;
}

// Gives 0 whenever no output is open, which includes a paused entry.
uint64_t PlaylistEntryMedia::GetElapsedMS() {
    {
        std::lock_guard<std::mutex> lock(m_mediaOutputLock);
        if (!m_mediaOutput)
            return 0;
    }
    const MediaOutputStatus& s = shownStatus();
    // Sub-seconds count hundredths: 12 seconds and 34 sub-seconds make 12340 ms.
    float elapsed = s.secondsElapsed * 1000.0f + s.subSecondsElapsed * 10.0f;
    cacheLengthFromStatus();
    if (elapsed > (float)m_lengthMS)
        m_lengthMS = (uint64_t)elapsed;
    return (uint64_t)elapsed;
}
