/*
 * Implements the commands that start the next scheduled item early and shift the running schedule.
 * Extending first reads both numbers, then moves the player's stop time, and only then tells the
 * scheduler, so a failure at one step leaves the later ones untouched. Unreadable arguments give
 * an ErrorResult, while a refusal by the player or scheduler gives a plain Result.
 */
#include "commands/ScheduleCommands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Player.h"
#include "Scheduler.h"

namespace {

constexpr int EXTEND_LIMIT = 43200;

Command::CommandArg secondsArg(const std::string& name, const std::string& description, const std::string& dflt) {
    Command::CommandArg arg(name, "int", description, false);
    arg.defaultValue = dflt;
    arg.min = -EXTEND_LIMIT;
    arg.max = EXTEND_LIMIT;
    arg.adjustable = true;
    return arg;
}

// A decimal integer with optional leading blanks and sign; text after the digits is ignored. False without digits
// or outside the int range.
bool parseInt(const std::string& text, int& value) {
    const char* s = text.c_str();
    char* end = nullptr;
    // strtol sets errno only on failure, so an old ERANGE would otherwise reject a good number.
    errno = 0;
    long v = strtol(s, &end, 10);
    // "12abc" gives 12 and "abc" fails for lack of digits. "3000000000" fails either way: by the
    // int bounds where long has 64 bits, by ERANGE where it has 32.
    if (end == s || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    value = (int)v;
    return true;
}

} // namespace

StartNextItemCommand::StartNextItemCommand(Scheduler* s) : ScheduleCommand("Start Next Scheduled Item", s) {}

std::unique_ptr<Command::Result> StartNextItemCommand::run(const std::vector<std::string>&) {
    if (m_scheduler->StartNextScheduledItemNow())
        return std::make_unique<Result>("Next scheduled item started");
    return std::make_unique<Result>("Unable to start next scheduled item");
}

ExtendScheduleCommand::ExtendScheduleCommand(Scheduler* s) : ScheduleCommand("Extend Schedule", s) {
    args.push_back(secondsArg("Seconds", "Extend for Seconds", "300"));
    args.push_back(secondsArg("Limit", "For schedule events occurring in the next x Seconds", "0"));
}

std::unique_ptr<Command::Result> ExtendScheduleCommand::run(const std::vector<std::string>& a) {
    if (a.empty())
        return std::make_unique<ErrorResult>("Command needs at least 1 argument, found " + std::to_string(a.size()));
    int seconds = 0, limit = 0;
    if (!parseInt(a[0], seconds))
        return std::make_unique<ErrorResult>("Invalid number of seconds: '" + a[0] + "'");
    if (a.size() > 1 && !parseInt(a[1], limit))
        return std::make_unique<ErrorResult>("Invalid limit in seconds: '" + a[1] + "'");
    if (!Player::INSTANCE.AdjustPlaylistStopTime(seconds))
        return std::make_unique<Result>("Error extending Schedule");
    // With "300" alone the limit stays 0 and only the player is adjusted; "300" and "3600" also
    // call SetTimeDelta(300, 3600).
    if (limit != 0)
        m_scheduler->SetTimeDelta(seconds, limit);
    return std::make_unique<Result>("Schedule Updated");
}
