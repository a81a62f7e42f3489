/*
 * Translates playlist commands into calls on the one Player, and in one case on the scheduler. The
 * helpers read arguments by position and treat a missing one as empty, false or unlimited, so most
 * runs need no size check. Items count from 1 for the user and from 0 for the player, where -1
 * stands for no particular item and -2 for a random one. The answers are fixed texts that do not
 * reflect what the player made of the request.
 */
#include "commands/PlaylistCommands.h"

#include <climits>

#include "Player.h"
#include "Scheduler.h"
#include "commands/CommandManager.h"
#include "log.h"

namespace {

const char* const PLAYABLE_LIST = "api/playlists/playable";
const char* const ALL_LIST = "api/playlists";

std::unique_ptr<Command::Result> answer(const std::string& text) {
    return std::make_unique<Command::Result>(text);
}

// The argument at a 0-based index, empty when absent.
std::string arg(const std::vector<std::string>& args, size_t index) {
    return index < args.size() ? args[index] : "";
}

// A missing argument is false, because the empty text is neither "true" nor "1".
bool flag(const std::vector<std::string>& args, size_t index) {
    return CommandArgBool(arg(args, index));
}

// Compares names only, and says nothing about whether that playlist is still playing.
bool isCurrentPlaylist(const std::string& name) {
    return name == Player::INSTANCE.GetPlaylistName();
}

// "If Not Running": the playlist named is playing now. The engine keeps the name of a playlist that has ended or
// been stopped, so the name alone would refuse to start it again.
bool alreadyRunning(const std::vector<std::string>& args, size_t ifNotRunningIndex) {
    return flag(args, ifNotRunningIndex) && Player::INSTANCE.IsPlaying() && isCurrentPlaylist(arg(args, 0));
}

Command::CommandArg nameArg(const char* listUrl) {
    Command::CommandArg a("name", "string", "Playlist Name");
    a.contentListUrl = listUrl;
    return a;
}

// For optional switches that are off unless given; the described default agrees with what flag()
// returns for a missing argument.
Command::CommandArg boolArg(const char* name, const char* description) {
    Command::CommandArg a(name, "bool", description, true);
    a.defaultValue = "false";
    return a;
}

Command::CommandArg intArg(const char* name, const char* description, bool optional, int min, int max,
                           const char* defaultValue) {
    Command::CommandArg a(name, "int", description, optional);
    a.min = min;
    a.max = max;
    a.defaultValue = defaultValue;
    return a;
}

// Item numbers count from 1; 0 and below mean not limited.
int itemToPosition(const std::vector<std::string>& args, size_t index) {
    int item = index < args.size() ? CommandArgInt(args[index]) : -1;
    // "3" gives 2 and "1" gives 0; "0", "-1", text without digits and a missing argument all give
    // -1.
    return item >= 1 ? item - 1 : -1;
}

// Shared by both insert commands so that their arguments keep the positions their runs read: name
// 0, start 1, end 2, "if not running" 3. One passes -1 as the default item and the other 0;
// itemToPosition turns both into -1.
void addInsertArgs(Command& command, int itemMin, const char* itemDefault) {
    command.args.push_back(nameArg(PLAYABLE_LIST));
    command.args.push_back(intArg("startItem", "Start Item Index", true, itemMin, 100, itemDefault));
    command.args.push_back(intArg("endItem", "End Item Index", true, itemMin, 100, itemDefault));
    command.args.push_back(boolArg("ifNotRunning", "If Not Running"));
}

// Whether a start at an item is better left to the scheduler: it names this playlist with this repeat as what
// should play now, and the player is not already playing it.
bool schedulerShouldStart(const std::string& name, bool repeat) {
    if (!scheduler)
        return false;
    // Receives the repeat setting of the scheduled playlist from the call below.
    int scheduledRepeat = 0;
    std::string scheduled = scheduler->GetPlaylistThatShouldBePlaying(scheduledRepeat);
    if (Player::INSTANCE.GetStatus() != PLAYLIST_IDLE && isCurrentPlaylist(name))
        return false;
    // Repeat is compared as on or off. If the schedule has "Show" with repeat 1, a request for
    // "Show" with repeat "true" matches; with "false" it does not, and the playlist is started
    // directly.
    return name == scheduled && (scheduledRepeat != 0) == repeat;
}

} // namespace

StartPlaylistCommand::StartPlaylistCommand() : Command("Start Playlist") {
    args.push_back(nameArg(PLAYABLE_LIST));
    args.push_back(boolArg("repeat", "Repeat"));
    args.push_back(boolArg("ifNotRunning", "If Not Running"));
}

std::unique_ptr<Command::Result> StartPlaylistCommand::run(const std::vector<std::string>& a) {
    if (a.empty()) {
        LogWarn(QLXLogger::INSTANCE.Command, "Ignoring StartPlaylistCommand as no Playlist was supplied\n");
        return answer("Playlist is a requirement argument");
    }
    // When the playlist is already running and the flag is set, nothing is done, yet the answer is
    // the same as for a start.
    if (!alreadyRunning(a, 2))
        Player::INSTANCE.StartPlaylist(a[0], flag(a, 1) ? 1 : 0, -1, -1, 1);
    return answer("Playlist Starting");
}

TogglePlaylistCommand::TogglePlaylistCommand() : Command("Toggle Playlist") {
    args.push_back(nameArg(PLAYABLE_LIST));
    args.push_back(boolArg("repeat", "Repeat"));
    Command::CommandArg stop("stop", "string", "Stop Type");
    stop.contents = {"Gracefully", "After Loop", "Now"};
    stop.defaultValue = "Gracefully";
    args.push_back(stop);
}

// Stops the named playlist if it is the one playing. In every other case it starts it, also when a
// different playlist is playing.
std::unique_ptr<Command::Result> TogglePlaylistCommand::run(const std::vector<std::string>& a) {
    std::string name = arg(a, 0);
    if (Player::INSTANCE.IsPlaying() && isCurrentPlaylist(name)) {
        // The texts must match exactly: only "Now" stops at once and only "After Loop" waits for
        // the loop. Anything else, even "now", stops gracefully.
        std::string stop = a.size() < 3 ? "Gracefully" : a[2];
        if (stop == "Now")
            Player::INSTANCE.StopNow(1);
        else
            Player::INSTANCE.StopGracefully(1, stop == "After Loop" ? 1 : 0);
        return answer("Playlist Stopping");
    }
    Player::INSTANCE.StartPlaylist(name, flag(a, 1) ? 1 : 0, -1, -1, 1);
    return answer("Playlist Starting");
}

StartPlaylistAtCommand::StartPlaylistAtCommand() : Command("Start Playlist At Item") {
    args.push_back(nameArg(ALL_LIST));
    args.push_back(intArg("item", "Item Index", false, 1, 100, ""));
    args.push_back(boolArg("repeat", "Repeat"));
    args.push_back(boolArg("ifNotRunning", "If Not Running"));
}

// Either leaves the start to the scheduler, in which case the item number is not used, or starts
// the playlist directly at the item.
std::unique_ptr<Command::Result> StartPlaylistAtCommand::run(const std::vector<std::string>& a) {
    if (alreadyRunning(a, 3))
        return answer("Playlist Starting");
    std::string name = arg(a, 0);
    int item = CommandArgInt(arg(a, 1));
    bool repeat = flag(a, 2);
    if (schedulerShouldStart(name, repeat)) {
        {
            // The flag is player state and is changed under the player's lock, before the
            // scheduler is asked. The inner block releases this lock ahead of that call, so it is
            // not held while the scheduler works.
            std::lock_guard<std::recursive_timed_mutex> lock(Player::INSTANCE.Lock());
            Player::INSTANCE.forceStopped = false;
        }
        scheduler->CheckIfShouldBePlayingNow(1, -1);
    } else {
        // The lowest item stays where it is rather than wrapping round.
        int position = item == INT_MIN ? INT_MIN : item - 1;
        // Item 1 becomes position 0. A missing item reads as 0 and becomes -1, the same value
        // "Start Playlist" passes.
        Player::INSTANCE.StartPlaylist(name, repeat ? 1 : 0, position, -1, 1);
    }
    return answer("Playlist Starting");
}

StartPlaylistAtRandomCommand::StartPlaylistAtRandomCommand() : Command("Start Playlist At Random Item") {
    args.push_back(nameArg(ALL_LIST));
    args.push_back(boolArg("repeat", "Repeat"));
    args.push_back(boolArg("ifNotRunning", "If Not Running"));
}

std::unique_ptr<Command::Result> StartPlaylistAtRandomCommand::run(const std::vector<std::string>& a) {
    // The -2 in place of a position asks for a random item.
    if (!alreadyRunning(a, 2))
        Player::INSTANCE.StartPlaylist(arg(a, 0), flag(a, 1) ? 1 : 0, -2, -1, 1);
    return answer("Playlist Starting");
}

InsertPlaylistCommand::InsertPlaylistCommand()
    : Command("Insert Playlist After Current", "After the current item of the currently running playlist is "
                                               "complete, run the new playlist.  When complete, resumes the "
                                               "original playlist at the next position.") {
    addInsertArgs(*this, -1, "-1");
}

std::unique_ptr<Command::Result> InsertPlaylistCommand::run(const std::vector<std::string>& a) {
    // Start and end are converted separately: items "2" and "4" become positions 1 and 3, and
    // leaving both out gives -1 and -1.
    if (!alreadyRunning(a, 3))
        Player::INSTANCE.InsertPlaylistAsNext(arg(a, 0), itemToPosition(a, 1), itemToPosition(a, 2));
    return answer("Playlist Inserted");
}

InsertPlaylistImmediate::InsertPlaylistImmediate()
    : Command("Insert Playlist Immediate", "If possible, pauses the currently running playlist and then runs the "
                                           "new playlist.  When complete, resumes the original playlist where it "
                                           "was paused.") {
    addInsertArgs(*this, 0, "0");
}

// Reads its arguments just like the command above; only the Player method differs, which
// interrupts instead of waiting for the current item.
std::unique_ptr<Command::Result> InsertPlaylistImmediate::run(const std::vector<std::string>& a) {
    if (!alreadyRunning(a, 3))
        Player::INSTANCE.InsertPlaylistImmediate(arg(a, 0), itemToPosition(a, 1), itemToPosition(a, 2));
    return answer("Playlist Inserted");
}

InsertRandomItemFromPlaylistCommand::InsertRandomItemFromPlaylistCommand()
    : Command("Insert Random Item From Playlist",
              "Run a random item from the given playlist.  When complete, resumes the original playlist.") {
    args.push_back(nameArg(PLAYABLE_LIST));
    Command::CommandArg immediate("immediate", "bool", "Immediate", true);
    immediate.defaultValue = "false";
    args.push_back(immediate);
}

// Has no "if not running" switch, so it inserts even from the playlist that is playing. Both
// branches ask for a random start with -2; the flag only decides between now and after the current
// item.
std::unique_ptr<Command::Result> InsertRandomItemFromPlaylistCommand::run(const std::vector<std::string>& a) {
    if (flag(a, 1))
        Player::INSTANCE.InsertPlaylistImmediate(arg(a, 0), -2, 0);
    else
        Player::INSTANCE.InsertPlaylistAsNext(arg(a, 0), -2, 0);
    return answer("Playlist Inserted");
}

std::unique_ptr<Command::Result> StopPlaylistCommand::run(const std::vector<std::string>&) {
    Player::INSTANCE.StopNow(1);
    return answer("Stopped");
}

StopGracefullyPlaylistCommand::StopGracefullyPlaylistCommand() : Command("Stop Gracefully") {
    args.push_back(Command::CommandArg("loop", "bool", "After Loop"));
}

// The second value is 1 to finish the loop first and 0 otherwise, as in the toggle command.
// Without an argument it is 0.
std::unique_ptr<Command::Result> StopGracefullyPlaylistCommand::run(const std::vector<std::string>& a) {
    Player::INSTANCE.StopGracefully(1, flag(a, 0) ? 1 : 0);
    return answer("Stopping");
}

// This command and those after it ignore their arguments and leave it to the player to deal with
// having nothing to act on.
std::unique_ptr<Command::Result> RestartPlaylistCommand::run(const std::vector<std::string>&) {
    Player::INSTANCE.RestartItem();
    return answer("Restarting");
}

std::unique_ptr<Command::Result> NextPlaylistCommand::run(const std::vector<std::string>&) {
    Player::INSTANCE.NextItem();
    return answer("Next Item Playing");
}

std::unique_ptr<Command::Result> PrevPlaylistCommand::run(const std::vector<std::string>&) {
    Player::INSTANCE.PrevItem();
    return answer("Prev Item Playing");
}

std::unique_ptr<Command::Result> PlaylistPauseCommand::run(const std::vector<std::string>&) {
    Player::INSTANCE.Pause();
    return answer("Playlist Paused");
}

std::unique_ptr<Command::Result> PlaylistResumeCommand::run(const std::vector<std::string>&) {
    Player::INSTANCE.Resume();
    return answer("Playlist Resumed");
}
