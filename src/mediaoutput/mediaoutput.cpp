/*
 * Manages the one process-wide media output and the sound card volume. A media name is resolved to
 * an existing file, an output is chosen by extension, mode and video setting, and opening,
 * starting and closing it are announced to plugins, sync peers and command presets. In remote mode
 * the leader's position reports drive the same open and start path and then adjust the playback
 * speed. The output pointer is shared under mediaOutputLock, which is not recursive, so functions
 * that take it are called with it released.
 */
#include "mediaoutput/mediaoutput.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <json/json.h>

#include "MultiSync.h"
#include "PluginManager.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "log.h"
#include "mediaoutput/MediaDetails.h"
#include "mediaoutput/MediaModule.h"
#include "playlist/Playlist.h"
#include "processutils.h"
#include "settings.h"

MediaOutputStatus mediaOutputStatus;
MediaOutputBase* mediaOutput = nullptr;
std::mutex mediaOutputLock;
float masterMediaPosition = 0.0f;

namespace {

// Atomic, so getVolume can read it without taking mediaOutputLock.
std::atomic<int> volume{70};
bool firstOutCreate = true;
// Names already logged as having no file, so that repeated position reports for one name log a
// single line.
std::set<std::string> alreadyWarned;

// Matching is exact: "mp3" and "MP3" are found but "Mp3" is not, which is why callers here lower
// the extension first.
const std::set<std::string> AUDIO_EXTENSIONS = {"mp3", "ogg", "m4a", "m4p", "wav", "au", "wma", "flac", "aac",
                                                "MP3", "OGG", "M4A", "M4P", "WAV", "AU", "WMA", "FLAC", "AAC"};
// Ordered by key, so capitals are tried first.
const std::map<std::string, std::string> VIDEO_EXTENSIONS = {
    {"mp4", "mp4"}, {"MP4", "mp4"}, {"avi", "avi"}, {"AVI", "avi"}, {"mov", "mov"},   {"MOV", "mov"},
    {"mkv", "mkv"}, {"MKV", "mkv"}, {"mpg", "mpg"}, {"MPG", "mpg"}, {"mpeg", "mpeg"}, {"MPEG", "mpeg"}};

bool isRemote() {
    return getQLXmode() == REMOTE_MODE;
}

bool syncEnabled() {
    return multiSync && multiSync->isMultiSyncEnabled();
}

// The text after the last "."; false when the name has none.
bool extensionOf(const std::string& name, std::string& ext) {
    // Only the last dot counts: "a.b.mp3" gives "mp3", and a name ending in a dot succeeds with an
    // empty extension.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    ext = name.substr(dot + 1);
    return true;
}

std::string inFolder(const char* folder, const std::string& name) {
    return getQLXMediaDir(folder) + "/" + name;
}

// "stem-host." for a name with an extension and a host name set; empty otherwise.
std::string hostBase(const std::string& name) {
    std::string host = getSetting("HostName", "");
    size_t dot = name.rfind('.');
    if (host.empty() || dot == std::string::npos)
        return "";
    return name.substr(0, dot) + "-" + host + ".";
}

// The standard output and error of the mixer tool go nowhere; it is found on the PATH.
void runMixer(std::vector<std::string> args) {
    // Built before the fork, because the child of a multithreaded process should do as little as
    // possible before it execs.
    std::vector<char*> argv = ExecPointers(args);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = ForkChild();
    if (pid == 0) {
        if (devNull >= 0) {
            // The descriptors dup2 makes do not carry the close-on-exec flag, so they stay open in
            // the mixer tool while devNull itself does not.
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        CloseOpenFiles();
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; _exit leaves without running the parent's exit handlers
        // or flushing its copied stdio buffers.
        _exit(127);
    }
    if (devNull >= 0)
        close(devNull);
    if (pid < 0) {
        LogErr(QLXLogger::INSTANCE.MediaOut, "Could not start amixer\n");
        return;
    }
    int status;
    // A signal can interrupt the wait, so it is retried on EINTR; giving up there would leave the
    // child as a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::vector<std::string> mixerArguments(int v) {
    float p = (float)v;
    // On card 0 of this type the volume is mapped onto the upper half of the mixer's range: 0
    // gives 50.00%, 70 gives 85.00% and 100 stays 100.00%. Elsewhere 70 is passed as 70.00%.
    if (getSettingInt("AudioOutput", 0) == 0 && getSetting("AudioCard0Type", "") == "bcm2")
        p = 50 + v * 0.5f;
    char percent[32];
    snprintf(percent, sizeof(percent), "%.2f%%", p);
    return {"amixer", "set",  "-c", std::to_string(getSettingInt("AudioOutput", 0)), getSetting("AudioMixerDevice", ""),
            "--",     percent};
}

Json::Value mediaEntryRecord(const std::string& mediaFilename) {
    Json::Value record;
    record["currentEntry"]["type"] = "media";
    record["currentEntry"]["mediaFilename"] = mediaFilename;
    return record;
}

// Needs a non-null mediaOutput. The output may carry either the resolved name or the name as it
// was given, so both count as the same media.
bool sameOutputName(const std::string& resolved, const char* given) {
    return mediaOutput->m_mediaFilename == resolved || mediaOutput->m_mediaFilename == given;
}

} // namespace

int getVolume() {
    return volume;
}

std::string MixerCommandLine(int v) {
    std::string line;
    // The quotes are only for reading the line, keeping empty or spaced arguments visible;
    // runMixer passes the list directly to the program without a shell.
    for (const std::string& a : mixerArguments(v))
        line += (line.empty() ? "" : " ") + (a.empty() || a.find(' ') != std::string::npos ? "'" + a + "'" : a);
    return line;
}

void setVolume(int v) {
    v = std::clamp(v, 0, 100);
    volume = v;
    LogDebug(QLXLogger::INSTANCE.Settings, "Volume change: %d \n", v);
    LogDebug(QLXLogger::INSTANCE.MediaOut, "Calling amixer to set the volume: %s \n", MixerCommandLine(v).c_str());
    // Waits for the tool to finish, so it runs before the lock is taken and does not hold up other
    // users of the output.
    runMixer(mixerArguments(v));
    std::lock_guard<std::mutex> lock(mediaOutputLock);
    if (mediaOutput)
        mediaOutput->SetVolume(v);
}

void InitMediaOutput() {
    int v = getSettingInt("volume", 70);
    // A negative setting falls back to 70, while one above 100 is clamped by setVolume.
    setVolume(v < 0 ? 70 : v);
}

void CleanupMediaOutput() {
    CloseMediaOutput();
}

bool IsExtensionAudio(const std::string& ext) {
    return AUDIO_EXTENSIONS.count(ext) != 0;
}

bool IsExtensionVideo(const std::string& ext) {
    return VIDEO_EXTENSIONS.count(ext) != 0;
}

MediaOutputBase* CreateMediaOutput(const std::string& mediaFilename, const std::string& videoOut) {
    std::string ext;
    if (!extensionOf(mediaFilename, ext)) {
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Unable to determine extension of media file %s\n",
                 mediaFilename.c_str());
        return nullptr;
    }
    ext = toLowerCopy(ext);
    bool audio = IsExtensionAudio(ext);
    if (!audio && !IsExtensionVideo(ext))
        return nullptr;
    MediaModule* media = MediaModule::Get();
    if (!media)
        return nullptr;
    // Audio goes to the VLC output in remote mode and to the SDL output otherwise. Video goes to
    // VLC for the two HDMI names and to SDL for any other output name.
    if (audio) {
        if (isRemote())
            return media->CreateVLCOutput(mediaFilename, &mediaOutputStatus, "--Disabled--");
        return media->CreateSDLOutput(mediaFilename, &mediaOutputStatus, "--Disabled--");
    }
    if (videoOut == "--HDMI--" || videoOut == "HDMI")
        return media->CreateVLCOutput(mediaFilename, &mediaOutputStatus, videoOut);
    return media->CreateSDLOutput(mediaFilename, &mediaOutputStatus, videoOut);
}

// The first existing candidate wins, and the host's own file comes before the shared one. For
// "song.mp3" on host "porch" the order is "song-porch.mp3" as given, the same in the music folder,
// then "song.mp3" as given and in the music folder. The argument is left untouched when none
// exists.
bool HasAudioForMedia(std::string& mediaFilename) {
    std::string hbase = hostBase(mediaFilename);
    std::vector<std::string> candidates;
    if (!hbase.empty()) {
        std::string ext;
        extensionOf(mediaFilename, ext);
        candidates.push_back(hbase + ext);
        candidates.push_back(inFolder("/music", hbase + ext));
    }
    candidates.push_back(mediaFilename);
    candidates.push_back(inFolder("/music", mediaFilename));
    for (const std::string& c : candidates) {
        if (FileExists(c)) {
            mediaFilename = c;
            return true;
        }
    }
    return false;
}

// Returns a name relative to the video folder, or an empty string when nothing fits; videoExt is
// the lower-case extension of the match and is empty on failure.
std::string GetVideoFilenameForMedia(const std::string& mediaFilename, std::string& videoExt) {
    videoExt.clear();
    std::string ext;
    if (!extensionOf(mediaFilename, ext))
        return "";
    std::string lext = toLowerCopy(ext);
    // Keeps the trailing dot, as hostBase does, so an extension can be appended directly.
    std::string base = mediaFilename.substr(0, mediaFilename.rfind('.') + 1);
    std::string hbase = hostBase(mediaFilename);
    // Tries the host's own file first, then the plain one, for each extension.
    auto find = [&](const std::vector<std::string>& exts) -> std::string {
        for (const std::string& e : exts) {
            for (const std::string& b : {hbase, base}) {
                if (!b.empty() && FileExists(inFolder("/videos", b + e)))
                    return b + e;
            }
        }
        return "";
    };
    if (IsExtensionVideo(lext)) {
        // The spelling given is tried before the lower-case one: "clip.MP4" looks for "clip.MP4"
        // first, then "clip.mp4".
        std::string found = find({ext});
        if (found.empty())
            found = find({lext});
        if (!found.empty())
            videoExt = lext;
        return found;
    }
    if (IsExtensionAudio(lext)) {
        // For an audio name the extension order outranks the host preference: with "song.AVI" and
        // "song-porch.mp4" both present, host "porch" still gets "song.AVI", since AVI is tried
        // for both stems first.
        for (const auto& [key, value] : VIDEO_EXTENSIONS) {
            std::string found = find({key});
            if (!found.empty()) {
                videoExt = value;
                return found;
            }
        }
    }
    return "";
}

bool HasVideoForMedia(std::string& mediaFilename) {
    std::string ext;
    std::string found = GetVideoFilenameForMedia(mediaFilename, ext);
    if (found.empty())
        return false;
    mediaFilename = found;
    return true;
}

// Resolves the name the way opening does before comparing, so a host-specific or video counterpart
// still matches. It returns false when no file is found for the name, even if the output carries
// that very name.
bool MatchesRunningMediaFilename(const char* mediaFilename) {
    if (!mediaOutput)
        return false;
    std::string copy = mediaFilename;
    if (HasAudioForMedia(copy) && sameOutputName(copy, mediaFilename))
        return true;
    copy = mediaFilename;
    return HasVideoForMedia(copy) && sameOutputName(copy, mediaFilename);
}

bool OpenMediaOutput(const char* mediaFilename) {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "OpenMediaOutput(%s)\n", mediaFilename);
    bool exists;
    {
        // Held just for the look at the pointer, because CloseMediaOutput locks the same mutex
        // itself and would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(mediaOutputLock);
        exists = mediaOutput != nullptr;
    }
    if (exists)
        CloseMediaOutput();
    std::string name = mediaFilename;
    std::string ext;
    if (!extensionOf(name, ext)) {
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Unable to determine extension of media file %s\n", mediaFilename);
        return false;
    }
    std::string file = name;
    // A remote prefers a video belonging to the leader's media and falls back to the audio file.
    // In other modes the name is used as given.
    if (isRemote()) {
        std::string videoExt;
        file = GetVideoFilenameForMedia(name, videoExt);
        if (file.empty()) {
            std::string audio = name;
            if (HasAudioForMedia(audio))
                file = audio;
        }
        if (file.empty()) {
            if (alreadyWarned.insert(name).second)
                LogDebug(QLXLogger::INSTANCE.MediaOut, "No video found for remote playing of %s\n", mediaFilename);
            return false;
        }
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Player is playing %s audio, remote will try %s\n", mediaFilename,
                 file.c_str());
    }

    std::lock_guard<std::mutex> lock(mediaOutputLock);
    std::string videoOutput = getSetting("VideoOutput", "");
    if (videoOutput.empty())
        videoOutput = "--HDMI--";
    mediaOutput = CreateMediaOutput(file, videoOutput);
    if (!mediaOutput) {
        LogErr(QLXLogger::INSTANCE.MediaOut, "No Media Output handler for %s\n", file.c_str());
        return false;
    }
    Json::Value record = mediaEntryRecord(mediaOutput->m_mediaFilename);
    // The playlist start is announced to plugins once per process, at the first output opened in
    // remote mode; later files only bring a media callback.
    if (isRemote() && firstOutCreate) {
        firstOutCreate = false;
        record["name"] = "QLX Remote";
        record["desc"] = "QLX Remote Mode";
        record["loop"] = false;
        record["repeat"] = false;
        record["random"] = false;
        record["size"] = 1;
        PluginManager::INSTANCE.playlistCallback(record, "start", "Main", 0);
    }
    MediaDetails::INSTANCE.ParseMedia(mediaOutput->m_mediaFilename.c_str());
    PluginManager::INSTANCE.mediaCallback(record, MediaDetails::INSTANCE);
    if (syncEnabled())
        multiSync->SendMediaOpenPacket(mediaOutput->m_mediaFilename);
    return true;
}

bool StartMediaOutput(const char* mediaFilename) {
    // An output already opened for this name and not yet playing is kept and started. One for
    // another name, or one that is playing, is closed and then opened afresh.
    if (!MatchesRunningMediaFilename(mediaFilename))
        CloseMediaOutput();
    if (mediaOutput && mediaOutput->IsPlaying())
        CloseMediaOutput();
    if (!mediaOutput && !OpenMediaOutput(mediaFilename))
        return false;
    {
        std::lock_guard<std::mutex> lock(mediaOutputLock);
        if (!mediaOutput)
            return false;
        // Sent before the local start, so peers are told without waiting for the player here to
        // get going.
        if (syncEnabled())
            multiSync->SendMediaSyncStartPacket(mediaOutput->m_mediaFilename);
        if (!mediaOutput->Start(0)) {
            LogErr(QLXLogger::INSTANCE.MediaOut, "Could not start media %s\n", mediaOutput->m_mediaFilename.c_str());
            // A failed output is removed while the lock is still held, so no other holder of the
            // lock meets a deleted pointer, and no MEDIA_STARTED preset runs.
            delete mediaOutput;
            mediaOutput = nullptr;
            return false;
        }
    }
    CommandManager::INSTANCE.TriggerPreset("MEDIA_STARTED", {{"MEDIA_NAME", mediaFilename}});
    return true;
}

void CloseMediaOutput() {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "CloseMediaOutput()\n");
    mediaOutputStatus.status = 0;
    std::unique_ptr<MediaOutputBase> out;
    {
        // Taken out at once, so that no other caller reaches it while it stops and its preset runs.
        std::lock_guard<std::mutex> lock(mediaOutputLock);
        out.reset(mediaOutput);
        mediaOutput = nullptr;
    }
    // With nothing open there is no stop packet, preset or plugin callback, so closing twice in a
    // row is harmless.
    if (!out)
        return;
    if (out->IsPlaying())
        out->Stop();
    if (syncEnabled())
        multiSync->SendMediaSyncStopPacket(out->m_mediaFilename);
    CommandManager::INSTANCE.TriggerPreset("MEDIA_STOPPED", {{"MEDIA_NAME", out->m_mediaFilename}});
    // Destroyed only now, because the sync packet and the preset above still read its file name.
    out.reset();
    std::lock_guard<std::mutex> lock(mediaOutputLock);
    MediaDetails::INSTANCE.Clear();
    // An empty file name in the record tells plugins that no media is current.
    Json::Value record = mediaEntryRecord("");
    record["name"] = "QLX Remote";
    record["desc"] = "QLX Remote Mode";
    PluginManager::INSTANCE.mediaCallback(record, MediaDetails::INSTANCE);
}

std::string GetMediaOutputFilename() {
    std::lock_guard<std::mutex> lock(mediaOutputLock);
    // The name is returned as a copy, since the output may be deleted once the lock is released.
    return mediaOutput ? mediaOutput->m_mediaFilename : "";
}

bool ProcessMediaOutput() {
    // Held through Process so that the output cannot be closed and deleted in the middle of the
    // call.
    std::lock_guard<std::mutex> lock(mediaOutputLock);
    return mediaOutput && mediaOutput->Process();
}

void UpdateMasterMediaPosition(const char* mediaFilename, float seconds) {
    if (!isRemote())
        return;
    // The name comes from another player's packet: it may only name a file inside the media folders.
    if (!Playlist::IsSafeName(mediaFilename)) {
        LogWarn(QLXLogger::INSTANCE.MediaOut, "Ignoring media position for unsafe media name '%s'\n", mediaFilename);
        return;
    }
    if (!MatchesRunningMediaFilename(mediaFilename)) {
        // Opening first resolves the leader's name to a local file; StartMediaOutput then finds
        // that output matching and idle, and starts it without opening it again.
        OpenMediaOutput(mediaFilename);
        StartMediaOutput(mediaFilename);
    }
    // Kept even when no output could be opened, so it reflects the last accepted report rather
    // than local playback.
    masterMediaPosition = seconds;
    std::lock_guard<std::mutex> lock(mediaOutputLock);
    if (mediaOutput)
        mediaOutput->AdjustSpeed(seconds);
}
