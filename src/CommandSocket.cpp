/*
 * Serves text commands that arrive as datagrams on a Unix socket. Command_Initialize prepares the
 * directory, socket and link and must run first, because it sets the descriptor and the start time
 * that the rest uses. CommandProc then drains the waiting datagrams: ProcessCommand looks the
 * command name up in a fixed table, the handler acts on the player, scheduler, sequence, effects
 * or GPIO and returns text, and sendReply sends that text to the sender's address. Handlers run
 * one after another in the calling thread, so a slow one delays the requests behind it.
 */
#include "CommandSocket.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <thread>

#include "GPIOManager.h"
#include "LegacyCommandRequest.h"
#include "Player.h"
#include "SafeJson.h"
#include "Scheduler.h"
#include "Sequence.h"
#include "SystemRoot.h"
#include "Warnings.h"
#include "channeltester/ChannelTester.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "effects.h"
#include "log.h"
#include "mediaoutput/mediaoutput.h"
#include "processutils.h"
#include "settings.h"

namespace {

const char* const SOCKET_DIR = "/run/qlxd";
const char* const SOCKET_PATH = "/run/qlxd/QLXD";
const char* const SOCKET_LINK = "/tmp/QLXD";
// Programs of the group may drive the daemon; other local users may not.
const char* const SOCKET_GROUP = "qlx";
const mode_t DIR_MODE = 0775;
const mode_t SOCKET_MODE = 0770;

// A longer datagram is cut to this size by recvfrom and its remainder is lost. The receive buffer
// has one byte more for the terminator.
const size_t MAX_REQUEST = 4095;
// Replies other than the running-effects list fit this buffer, terminator included.
const size_t REPLY_SIZE = 1500;
const int MAX_EFFECT_ID = 99;

// -1 means no open socket; CloseCommand relies on it to do nothing when called again.
int socket_fd = -1;
time_t qlxdStartTime = 0;
// Refreshed from the settings on each status request, so a changed setting takes effect with the
// next one.
int m_localOverride = 0;

// Formats into the fixed reply size: longer texts are cut.
std::string reply(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string reply(const char* format, ...) {
    char buffer[REPLY_SIZE];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what it stored. A text of
    // 2000 characters gives n = 2000, and the min keeps the 1499 that are in the buffer.
    if (n < 0)
        return "";
    return std::string(buffer, std::min((size_t)n, sizeof(buffer) - 1));
}

int mode() {
    return getQLXmode();
}

int playerStatus() {
    return Player::INSTANCE.GetStatus();
}

bool sequenceRunning() {
    return sequence && sequence->IsSequenceRunning();
}

// Drops the fraction: 1999 ms is 1 second.
int seconds(int ms) {
    return ms / 1000;
}

// The entry-dependent fields of the status reply.
struct EntryStatus {
    std::string sequenceName;
    std::string mediaName;
    int elapsed = 0;
    int remaining = 0;
};

// Takes names and times from the place where each entry type keeps them. A "both" entry reports
// the times of its media part, and a "sequence" entry asks the running sequence object instead of
// the JSON. An unlisted type leaves the names empty and the times at 0.
EntryStatus entryStatus(const Json::Value& entry) {
    EntryStatus s;
    std::string type = textOf(memberOf(entry, "type"));
    if (type == "both") {
        const Json::Value& media = memberOf(entry, "media");
        s.sequenceName = textOf(memberOf(memberOf(entry, "sequence"), "sequenceName"));
        s.mediaName = textOf(memberOf(media, "mediaFilename"));
        s.elapsed = intOf(memberOf(media, "secondsElapsed"), 0);
        s.remaining = intOf(memberOf(media, "secondsRemaining"), 0);
    } else if (type == "media") {
        s.mediaName = textOf(memberOf(entry, "mediaFilename"));
        s.elapsed = intOf(memberOf(entry, "secondsElapsed"), 0);
        s.remaining = intOf(memberOf(entry, "secondsRemaining"), 0);
    } else if (type == "sequence") {
        s.sequenceName = textOf(memberOf(entry, "sequenceName"));
        if (sequence) {
            s.elapsed = seconds(sequence->getSeqMSElapsed());
            s.remaining = seconds(sequence->getSeqMSRemaining());
        }
    } else if (type == "pause") {
        int remaining = intOf(memberOf(entry, "remaining"), 0);
        // The duration is cut to whole seconds before the subtraction: 10.5 with 4 remaining gives
        // 10 - 4 = 6 elapsed.
        s.elapsed = (int)floatOf(memberOf(entry, "duration"), 0) - remaining;
        s.remaining = remaining;
    }
    return s;
}

std::string playingStatus(int status, const std::string& next, const std::string& nextStart) {
    Json::Value info = Player::INSTANCE.GetInfo();
    Json::Value entry = memberOf(info, "currentEntry");
    // An entry with a "dynamic" member is reported as that inner entry, so type, names and times
    // all come from it.
    if (entry.isObject() && entry.isMember("dynamic"))
        entry = entry["dynamic"];
    EntryStatus s = entryStatus(entry);
    // Fourteen fields that are told apart only by position; an empty name still keeps its commas.
    // The reply for a sequence without a playlist has the same fourteen places.
    return reply("%d,%d,%d,%s,%s,%s,%s,%d,%d,%d,%d,%s,%s,%d\n", mode(), status, getVolume(),
                 textOf(memberOf(info, "name")).c_str(), textOf(memberOf(entry, "type")).c_str(),
                 s.sequenceName.c_str(), s.mediaName.c_str(), Player::INSTANCE.GetPosition(),
                 intOf(memberOf(info, "size"), 0), s.elapsed, s.remaining, next.c_str(), nextStart.c_str(),
                 intOf(memberOf(info, "repeat"), 0));
}

// The reply's shape depends on the state: fourteen fields while a playlist is active or a sequence
// is reported as playing, five for an idle player, and seven for the other modes.
std::string statusReply() {
    std::string next = scheduler->GetNextPlaylistName();
    std::string nextStart = scheduler->GetNextPlaylistStartStr();
    m_localOverride = getSettingInt("localOverride", 0);
    int status = playerStatus();
    if (status != PLAYLIST_IDLE)
        return playingStatus(status, next, nextStart);
    bool running = sequenceRunning();
    int elapsed = running ? seconds(sequence->getSeqMSElapsed()) : 0;
    int remaining = running ? seconds(sequence->getSeqMSRemaining()) : 0;
    std::string sequenceName = running ? sequence->getOpenFileName() : "";
    bool playerMode = (mode() & PLAYER_MODE) != 0;
    // A remote with the local override set and a sequence running is reported in the player's
    // format. Without a running sequence it falls through to the seven-field reply below.
    if (playerMode || (mode() == REMOTE_MODE && m_localOverride && running)) {
        if (running)
            return reply("%d,%d,%d,,,%s,,0,0,%d,%d,%s,%s,0\n", mode(), 1, getVolume(), sequenceName.c_str(), elapsed,
                         remaining, next.c_str(), nextStart.c_str());
        if (playerMode)
            return reply("%d,%d,%d,%s,%s\n", mode(), 0, getVolume(), next.c_str(), nextStart.c_str());
    }
    std::string mediaName = GetMediaOutputFilename();
    // An open media file replaces the sequence's times, while both names stay in the reply.
    if (!mediaName.empty()) {
        elapsed = mediaOutputStatus.secondsElapsed;
        remaining = mediaOutputStatus.secondsRemaining;
    }
    return reply("%d,%d,%d,%s,%s,%d,%d\n", mode(), 0, getVolume(), sequenceName.c_str(), mediaName.c_str(), elapsed,
                 remaining);
}

std::string startPlaylist(const LegacyCommandRequest& r, bool repeat) {
    if (!r.Has(0))
        return reply("%d,%d,Unknown Playlist,,,,,,,,,,\n", mode(), 0);
    const std::string& name = r.Field(0);
    int scheduledRepeat = 0;
    // When the schedule wants this same playlist now with the same repeat choice, the scheduler
    // starts it instead of the direct call below. GetPlaylistThatShouldBePlaying fills
    // scheduledRepeat, so it has to come before the comparison in the last operand; any non-zero
    // value counts as repeating.
    if (playerStatus() == PLAYLIST_IDLE && scheduler->GetPlaylistThatShouldBePlaying(scheduledRepeat) == name &&
        (scheduledRepeat != 0) == repeat) {
        scheduler->CheckIfShouldBePlayingNow(1, -1);
        return reply("%d,%d,Playlist Started,,,,,,,,,,\n", mode(), 1);
    }
    if (Player::INSTANCE.StartPlaylist(name, repeat ? 1 : 0, r.Has(1) ? r.Number(1) : 0, -1, 1))
        return reply("%d,%d,Playlist Started,,,,,,,,,,\n", mode(), 1);
    return reply("%d,%d,Error Starting Playlist,,,,,,,,,,\n", mode(), 0);
}

std::string stopGracefully(bool afterLoop) {
    int status = playerStatus();
    // The opposite kind of graceful stop is accepted as well, so a client can switch from one to
    // the other: "S" works while the playlist is stopping after its loop, and "L" while it is
    // stopping gracefully.
    int other = afterLoop ? PLAYLIST_STOPPING_GRACEFULLY : PLAYLIST_STOPPING_GRACEFULLY_AFTER_LOOP;
    if (status != PLAYLIST_PLAYING && status != other)
        return reply("%d,Not playing,,,,,,,,,,,\n", 0);
    Player::INSTANCE.StopGracefully(1, afterLoop ? 1 : 0);
    return reply(afterLoop ? "%d,%d,Playlist Stopping Gracefully After Loop,,,,,,,,,,\n"
                           : "%d,%d,Playlist Stopping Gracefully,,,,,,,,,,\n",
                 mode(), 1);
}

// A paused playlist does not count, nor does one already stopping now, so stopNow and quit leave
// these alone.
bool playlistActive(int status) {
    return status == PLAYLIST_PLAYING || status == PLAYLIST_STOPPING_GRACEFULLY ||
           status == PLAYLIST_STOPPING_GRACEFULLY_AFTER_LOOP;
}

std::string stopNow() {
    int status = playerStatus();
    if (playlistActive(status)) {
        Player::INSTANCE.StopNow(1);
        return reply("%d,%d,Playlist Stopping Now,,,,,,,,,,\n", mode(), 1);
    }
    // A sequence started on its own has no playlist to stop, so its file is closed directly.
    if (status == PLAYLIST_IDLE && sequenceRunning()) {
        sequence->CloseSequenceFile();
        return reply("%d,%d,Sequence Stopping Now,,,,,,,,,,\n", mode(), 1);
    }
    return reply("%d,%d,Not playing,,,,,,,,,,\n", mode(), 0);
}

// Blocks the caller for one second, or three when a playlist had to be stopped first. The empty
// reply goes out only after that, since sendReply runs when the handler has returned.
std::string quit() {
    if (playlistActive(playerStatus())) {
        Player::INSTANCE.StopNow(1);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    ShutdownQLXD(false);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return "";
}

std::string startEffect(const LegacyCommandRequest& r) {
    // Stays -1 when the second field is missing, so an incomplete request and a refused start
    // share one reply.
    int id = -1;
    if (r.Has(1))
        id = StartEffect(r.Field(0), r.Number(1), r.Number(2), false);
    if (id < 0)
        return reply("%d,%d,Invalid Effect,,,,,,,,,,\n", mode(), 0);
    return reply("%d,%d,Starting Effect,%d,,,,,,,,,\n", mode(), 1, id);
}

std::string triggerPreset(const LegacyCommandRequest& r) {
    bool triggered = false;
    if (r.Has(0)) {
        int slot = r.Number(0);
        // A number above 0 picks the preset by slot; for anything else the field's text itself is
        // handed over.
        triggered = slot > 0 ? CommandManager::INSTANCE.TriggerPreset(slot)
                             : CommandManager::INSTANCE.TriggerPreset(r.Field(0));
    }
    if (triggered)
        return reply("%d,%d,Command Preset Triggered,%d,,,,,,,,,\n", mode(), 1, 1);
    return reply("%d,%d,Command Preset Failed,,,,,,,,,,\n", mode(), 0);
}

std::string setLogLevel(const LegacyCommandRequest& r) {
    const std::string& logger = r.Field(0);
    const std::string& level = r.Field(1);
    // Logger and level are fetched before this test because the error reply repeats them.
    if (!r.Has(1) || !QLXLogger::INSTANCE.SetLevel(logger.c_str(), level.c_str()))
        return reply("%d,%d,Error Updating Log Level,%s,%s,,,,,,,,,\n", mode(), 0, logger.c_str(), level.c_str());
    // Both warnings are taken away first and then at most one is put back. The choice looks at all
    // loggers, not just the changed one, because another may still be at a verbose level.
    WarningHolder::RemoveWarning("A Log Level is set to Excessive");
    WarningHolder::RemoveWarning("A Log Level is set to Debug");
    int highest = QLXLogger::INSTANCE.MinimumLogLevel();
    if (highest == LOG_EXCESS)
        WarningHolder::AddWarning("A Log Level is set to Excessive");
    else if (highest == LOG_DEBUG)
        WarningHolder::AddWarning("A Log Level is set to Debug");
    return reply("%d,%d,Log Level Updated,%s,%s,,,,,,,,,\n", mode(), 1, logger.c_str(), level.c_str());
}

std::string stopEffectByName(const LegacyCommandRequest& r) {
    if (!r.Has(0))
        return "";
    if (StopEffect(r.Field(0)))
        return reply("%d,%d,Stopping Effect,%s,,,,,,,,,\n", mode(), 1, r.Field(0).c_str());
    return reply("%d,%d,Stop Effect Failed,,,,,,,,,,\n", mode(), 0);
}

std::string stopEffectById(const LegacyCommandRequest& r) {
    int id = r.Number(0);
    // The range test comes before the call, so only 0 to 99 reaches StopEffect. The int argument
    // selects the overload by id; stopEffectByName uses the one by text.
    if (r.Has(0) && id >= 0 && id <= MAX_EFFECT_ID && StopEffect(id))
        return reply("%d,%d,Stopping Effect,%d,,,,,,,,,\n", mode(), 1, id);
    return reply("%d,%d,Stop Effect Failed,,,,,,,,,,\n", mode(), 0);
}

// The list may be longer than the fixed reply size, so only its prefix goes through reply.
// GetRunningEffects hands back a buffer that is released here with free; a null pointer gives an
// empty reply.
std::string runningEffects() {
    char* text = nullptr;
    std::string prefix = reply("%d,%d,Running Effects", mode(), 1);
    GetRunningEffects(prefix.c_str(), &text);
    std::string list = text ? text : "";
    free(text);
    return list;
}

std::string startSequence(const LegacyCommandRequest& r) {
    if (!r.Has(1)) {
        LogDebug(QLXLogger::INSTANCE.Command, "Invalid command: %s\n", r.Name().c_str());
        return "";
    }
    // A sequence may not be started over a playlist or another sequence. The client sees no
    // difference, as the reply is empty either way; only the log tells.
    if (playerStatus() != PLAYLIST_IDLE || sequenceRunning()) {
        LogErr(QLXLogger::INSTANCE.Command,
               "Tried to start a sequence when a playlist or sequence is already running\n");
        return "";
    }
    // Playback starts only if opening returned a positive value.
    if (sequence->OpenSequenceFile(r.Field(0), 0, r.Number(1)) > 0)
        sequence->StartSequence();
    return "";
}

std::string stopSequence() {
    // While a playlist is active the sequence belongs to it, so the request is only logged.
    if (playerStatus() == PLAYLIST_IDLE && sequenceRunning())
        sequence->CloseSequenceFile();
    else
        LogDebug(QLXLogger::INSTANCE.Command, "Tried to stop a sequence when no sequence is running\n");
    return "";
}

// Pausing and stepping apply to a sequence of its own or to the playlist's current sequence entry.
bool sequenceUnderControl() {
    if (!sequenceRunning())
        return false;
    if (playerStatus() == PLAYLIST_IDLE)
        return true;
    // The type must be exactly "sequence": for a "both" entry this is false, and its sequence can
    // be neither paused nor stepped from here.
    return textOf(memberOf(memberOf(Player::INSTANCE.GetInfo(), "currentEntry"), "type")) == "sequence";
}

std::string stepSequence(bool back) {
    // Stepping needs a paused sequence; while it runs the request has no effect and the reply is
    // empty as usual.
    if (sequenceUnderControl() && sequence->SequenceIsPaused()) {
        if (back)
            sequence->SingleStepSequenceBack();
        else
            sequence->SingleStepSequence();
    }
    return "";
}

std::string changeItem(bool next) {
    switch (playerStatus()) {
    case PLAYLIST_IDLE:
        return reply("%d,%d,No playlist running\n", mode(), 0);
    case PLAYLIST_PLAYING:
    // A playlist that stops after its loop can still change items, unlike one that is stopping
    // gracefully.
    case PLAYLIST_STOPPING_GRACEFULLY_AFTER_LOOP: {
        std::string text = reply(
            next ? "%d,%d,Skipping to next playlist item\n" : "%d,%d,Skipping to previous playlist item\n", mode(), 1);
        if (next)
            Player::INSTANCE.NextItem();
        else
            Player::INSTANCE.PrevItem();
        return text;
    }
    case PLAYLIST_STOPPING_GRACEFULLY:
        return reply("%d,%d,Playlist is stopping gracefully\n", mode(), 0);
    case PLAYLIST_STOPPING_NOW:
        return reply("%d,%d,Playlist is stopping\n", mode(), 0);
    case PLAYLIST_PAUSED:
        return reply("%d,%d,Playlist is paused\n", mode(), 0);
    default:
        return "";
    }
}

std::string setupGPIO(const LegacyCommandRequest& r) {
    if (!r.Has(1))
        return "";
    int gpio = r.Number(0);
    const std::string& gpioMode = r.Field(1);
    // SetupExtGPIO reports success as 0, which is turned round here because the reply uses 1 for
    // success.
    int ok = SetupExtGPIO(gpio, gpioMode) == 0 ? 1 : 0;
    return reply("%d,%d,Configuring GPIO,%d,%s,,,,,,,,,\n", mode(), ok, gpio, gpioMode.c_str());
}

std::string driveGPIO(const LegacyCommandRequest& r) {
    if (!r.Has(2))
        return "";
    int gpio = r.Number(0);
    const std::string& gpioMode = r.Field(1);
    int value = r.Number(2);
    int result = ExtGPIO(gpio, gpioMode, value);
    // Zero is a valid result; only a negative one is a failure. The failure reply leaves the
    // result's place empty.
    if (result >= 0)
        return reply("%d,%d,Setting GPIO,%d,%s,%d,%d,,,,,,,\n", mode(), 1, gpio, gpioMode.c_str(), value, result);
    return reply("%d,%d,Setting GPIO,%d,%s,%d,,,,,,,,\n", mode(), 0, gpio, gpioMode.c_str(), value);
}

using Handler = std::function<std::string(const LegacyCommandRequest&)>;

// Built on the first call and then kept. Names match exactly, including case: "P" plays once and
// "p" repeats, "S" stops gracefully and "s" asks for the status. The lambdas give functions with
// other parameters the one signature the table needs.
const std::map<std::string, Handler>& handlers() {
    static const std::map<std::string, Handler> table = {
        {"s", [](const LegacyCommandRequest&) { return statusReply(); }},
        {"P", [](const LegacyCommandRequest& r) { return startPlaylist(r, false); }},
        {"p", [](const LegacyCommandRequest& r) { return startPlaylist(r, true); }},
        {"S", [](const LegacyCommandRequest&) { return stopGracefully(false); }},
        {"StopGracefully", [](const LegacyCommandRequest&) { return stopGracefully(false); }},
        {"L", [](const LegacyCommandRequest&) { return stopGracefully(true); }},
        {"StopGracefullyAfterLoop", [](const LegacyCommandRequest&) { return stopGracefully(true); }},
        {"d", [](const LegacyCommandRequest&) { return stopNow(); }},
        {"StopNow", [](const LegacyCommandRequest&) { return stopNow(); }},
        {"R",
         [](const LegacyCommandRequest&) {
             scheduler->ReloadScheduleFile();
             return reply("%d,%d,Reloading Schedule,,,,,,,,,,\n", mode(), 1);
         }},
        {"v",
         [](const LegacyCommandRequest& r) {
             if (!r.Has(0))
                 return reply("%d,%d,Invalid Volume,,,,,,,,,,\n", mode(), 0);
             setVolume(r.Number(0));
             return reply("%d,%d,Setting Volume,,,,,,,,,,\n", mode(), 1);
         }},
        {"q", [](const LegacyCommandRequest&) { return quit(); }},
        {"restart",
         [](const LegacyCommandRequest&) {
             ShutdownQLXD(true);
             return std::string();
         }},
        {"e", startEffect},
        {"t", triggerPreset},
        {"GetTestMode",
         [](const LegacyCommandRequest&) { return reply("%s\n", ChannelTester::INSTANCE.GetConfig().c_str()); }},
        {"SetTestMode",
         [](const LegacyCommandRequest& r) {
             // The number is 1 in both replies; only the text tells whether the test is on or off.
             if (ChannelTester::INSTANCE.SetupTest(r.Rest()))
                 return reply("0,%d,Test Mode Activated,,,,,,,,,\n", 1);
             return reply("0,%d,Test Mode Deactivated,,,,,,,,,\n", 1);
         }},
        {"LogLevel", setLogLevel},
        {"SetSetting",
         [](const LegacyCommandRequest& r) {
             // With fewer than two fields nothing is set, and the client gets the same empty
             // reply.
             if (r.Has(1))
                 SetSetting(r.Field(0), r.Field(1));
             return std::string();
         }},
        {"StopAllEffects",
         [](const LegacyCommandRequest&) {
             StopAllEffects();
             return reply("%d,%d,All Effects Stopped,,,,,,,,,,\n", mode(), 1);
         }},
        {"StopEffectByName", stopEffectByName},
        {"StopEffect", stopEffectById},
        {"GetRunningEffects", [](const LegacyCommandRequest&) { return runningEffects(); }},
        {"GetQLXDUptime",
         [](const LegacyCommandRequest&) {
             // Counts from the moment Command_Initialize stored. The cast makes the difference
             // match %ld.
             return reply("%d,%d,QLXD Uptime,%ld,,,,,,,,,\n", mode(), 1, (long)(time(nullptr) - qlxdStartTime));
         }},
        {"StartSequence", startSequence},
        {"StopSequence", [](const LegacyCommandRequest&) { return stopSequence(); }},
        {"ToggleSequencePause",
         [](const LegacyCommandRequest&) {
             if (sequenceUnderControl())
                 sequence->ToggleSequencePause();
             return std::string();
         }},
        {"SingleStepSequence", [](const LegacyCommandRequest&) { return stepSequence(false); }},
        {"SingleStepSequenceBack", [](const LegacyCommandRequest&) { return stepSequence(true); }},
        {"NextPlaylistItem", [](const LegacyCommandRequest&) { return changeItem(true); }},
        {"PrevPlaylistItem", [](const LegacyCommandRequest&) { return changeItem(false); }},
        {"SetupExtGPIO", setupGPIO},
        {"ExtGPIO", driveGPIO},
    };
    return table;
}

// Does not return. perror comes first because close could overwrite the errno it prints.
void fatal(const char* prefix, int fd) {
    perror(prefix);
    if (fd >= 0)
        close(fd);
    exit(1);
}

// Creates each parent in turn: for "/run/qlxd" first "/run", then the directory itself. The search
// starts at 1 to skip the leading slash. Results are ignored, since existing directories are
// normal here; a directory that is really absent makes the later bind fail.
void makeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    mkdir(path.c_str(), DIR_MODE);
}

void setGroup(const std::string& path) {
    struct group* g = getgrnam(SOCKET_GROUP);
    // An owner of -1 leaves the owner unchanged. On a system without the group nothing is changed,
    // and a failed chown is only logged, so the daemon still starts.
    if (g && chown(path.c_str(), (uid_t)-1, g->gr_gid) != 0)
        LogWarn(QLXLogger::INSTANCE.Command, "Could not give %s to group %s: %s\n", path.c_str(), SOCKET_GROUP,
                strerror(errno));
}

// The link is for programs that look in /tmp; anything else in its place is replaced, so that it can only ever
// lead to this socket.
void linkSocket(const std::string& socketPath) {
    std::string link = SystemRootPath(SOCKET_LINK);
    char target[PATH_MAX];
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    // readlink adds no terminator, so the text is built from the returned length. A link that is
    // already right is left in place.
    if (n >= 0 && std::string(target, (size_t)n) == socketPath)
        return;
    // symlink fails on an existing path, so the old entry has to go first.
    unlink(link.c_str());
    if (symlink(socketPath.c_str(), link.c_str()) != 0)
        LogWarn(QLXLogger::INSTANCE.Command, "Could not link %s to %s: %s\n", link.c_str(), socketPath.c_str(),
                strerror(errno));
}

void sendReply(const std::string& request, const std::string& text, const struct sockaddr_un& from,
               socklen_t fromLength) {
    ssize_t sent = sendto(socket_fd, text.data(), text.size(), 0, (const struct sockaddr*)&from, fromLength);
    // errno is saved before any further call can change it. A failed send is logged and not
    // repeated.
    int error = sent < 0 ? errno : 0;
    // A reply may end its own line; the log line ends once.
    int shown = (int)text.size();
    while (shown > 0 && text[shown - 1] == '\n')
        shown--;
    LogDebug(QLXLogger::INSTANCE.Command, "%s - (%d %d %s) %.*s\n", request.c_str(), (int)sent, error, strerror(error),
             shown, text.c_str());
}

} // namespace

int Command_Initialize() {
    LogInfo(QLXLogger::INSTANCE.Command, "Initializing Command Module\n");
    // Non-blocking mode is what ends the loop in CommandProc: once the queue is empty, recvfrom
    // fails instead of waiting.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fatal("server: socket", -1);
    std::string dir = SystemRootPath(SOCKET_DIR);
    std::string path = SystemRootPath(SOCKET_PATH);
    makeDirectories(dir);
    // mkdir's mode is reduced by the umask and does not touch a directory that already exists, so
    // the mode is set again here.
    chmod(dir.c_str(), DIR_MODE);
    setGroup(dir);

    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The >= keeps one byte for the terminator, which the memset has already put there. No system
    // call has failed at this point, so errno is set by hand for perror to print.
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        fatal("command socket bind", fd);
    }
    memcpy(address.sun_path, path.c_str(), path.size());
    // A socket file left by an earlier run would make bind fail with "address in use".
    unlink(path.c_str());
    // The socket is never open to other users, not even for the moment before chmod.
    mode_t previousMask = umask(0007);
    int rc = bind(fd, (struct sockaddr*)&address, sizeof(address));
    // The umask belongs to the whole process, so it is put back straight after bind, before a
    // failure is handled.
    umask(previousMask);
    if (rc < 0)
        fatal("command socket bind", fd);
    chmod(path.c_str(), SOCKET_MODE);
    setGroup(path);
    linkSocket(path);
    qlxdStartTime = time(nullptr);
    socket_fd = fd;
    return fd;
}

// Only the part up to the first zero byte is logged. An unknown name gets an answer too, so the
// sender need not wait for a timeout.
std::string ProcessCommand(const char* request, size_t length) {
    LegacyCommandRequest r(request, length);
    LogExcess(QLXLogger::INSTANCE.Command, "CMD: %s\n", std::string(request, strnlen(request, length)).c_str());
    auto handler = handlers().find(r.Name());
    if (handler == handlers().end())
        return reply("Invalid command: '%s'\n", r.Name().c_str());
    return handler->second(r);
}

void CommandProc() {
    char request[MAX_REQUEST + 1];
    bool received = false;
    for (;;) {
        struct sockaddr_un from;
        // recvfrom overwrites the length with that of the sender's address, so it is set afresh
        // for each datagram.
        socklen_t fromLength = sizeof(from);
        ssize_t n = recvfrom(socket_fd, request, MAX_REQUEST, 0, (struct sockaddr*)&from, &fromLength);
        if (n <= 0)
            break;
        received = true;
        // With n at most 4095 this index is still inside the buffer.
        request[n] = 0;
        std::string text = ProcessCommand(request, (size_t)n);
        // An empty text is sent as well, as a datagram of no bytes, so commands without a reply
        // text still answer their sender.
        sendReply(std::string(request, strnlen(request, (size_t)n)), text, from, fromLength);
    }
    // Reached without a datagram when the caller was told the socket had data but the first read
    // gave none.
    if (!received)
        LogWarn(QLXLogger::INSTANCE.Command, "Command socket received but no bytes\n");
}

void CloseCommand() {
    if (socket_fd < 0)
        return;
    close(socket_fd);
    unlink(SystemRootPath(SOCKET_PATH).c_str());
    socket_fd = -1;
}
