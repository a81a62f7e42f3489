/*
 * Answers GET, POST, PUT and DELETE requests below "/qlxd/" by passing them on to the player,
 * scheduler, MultiSync, mixer volume and other parts of the daemon. Each render method logs the
 * request and strips the prefix through beginRequest, lets its handle method fill one Json::Value,
 * and sends that with sendJson or sendWriteReply. The value usually carries an envelope of
 * "Status", "respCode" and "Message", and "respCode" becomes the HTTP status of the reply. A
 * handler that assigns a whole value to the result must do so before it adds the envelope, or the
 * envelope is lost.
 */
#include "PlayerResource.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <list>

#include "ChannelOutputThread.h"
#include "MultiSync.h"
#include "Player.h"
#include "QLXDStatus.h"
#include "SafeJson.h"
#include "Scheduler.h"
#include "Warnings.h"
#include "common.h"
#include "e131bridge.h"
#include "effects.h"
#include "jsonutils.h"
#include "log.h"
#include "mediaoutput/mediaoutput.h"
#include "processutils.h"
#include "qlx-version.h"

using httpserver::http_request;

namespace {

// The trailing slash belongs to the prefix, so "/qlxd/volume/50" becomes "volume/50". The handlers
// compare against paths without a leading slash.
const std::string RESOURCE_PREFIX = "/qlxd/";
const char* const NO_COMMAND = "'command' field not specified";
const char* const NO_SYSTEMS = "MultiSync did not return any systems.";

// The request path below "/qlxd/"; a path without that exact prefix stays as it is.
std::string resourcePath(const http_request& req) {
    std::string path = req.get_path();
    replaceStart(path, RESOURCE_PREFIX, "");
    return path;
}

// Common first step of the render methods: logs the request and returns the path the handlers
// match on. The label only tells the methods apart in the log.
std::string beginRequest(const http_request& req, const char* label) {
    LogRequest(req);
    std::string path = resourcePath(req);
    LogDebug(QLXLogger::INSTANCE.HTTP, "%s: %s %s\n", label, path.c_str(), req.get_querystring().c_str());
    return path;
}

// Every reply in this code passes through here, so the logged code and body are exactly what is
// handed to the response.
PlayerResource::Reply sendReply(const http_request& req, int code, const std::string& body,
                                const std::string& contentType) {
    LogResponse(req, code, body);
    return std::make_shared<httpserver::string_response>(body, code, contentType);
}

PlayerResource::Reply sendJson(const http_request& req, int code, const Json::Value& result) {
    return sendReply(req, code, SaveJsonToString(result, ""), "application/json");
}

// POST, PUT and DELETE replies: a handler that set no result gets the error envelope; the status is "respCode".
PlayerResource::Reply sendWriteReply(const http_request& req, const std::string& method, Json::Value& result) {
    // A result that no handler touched is still null, for which isMember answers false. Both
    // envelope setters write "Status", so its presence also means "respCode" is there for the line
    // that reads it as the HTTP status.
    if (!result.isMember("Status"))
        PlayerResource::SetErrorResult(result, 400, method + " endpoint helper did not set result JSON");
    return sendJson(req, result["respCode"].asInt(), result);
}

// Path is already stripped, so the message puts "qlxd/" back: "foo" gives "endpoint qlxd/foo does
// not exist" with 404.
void unknownEndpoint(const char* method, const std::string& path, Json::Value& result) {
    LogErr(QLXLogger::INSTANCE.HTTP, "API - Error unknown %s request: %s\n", method, path.c_str());
    PlayerResource::SetErrorResult(result, 404, "endpoint qlxd/" + path + " does not exist");
}

// The type test must come first: isMember raises an error on a JSON array, string or number, and a
// request body can be any of these. A null value, such as the body of an empty POST, answers
// false.
bool hasMember(const Json::Value& value, const char* name) {
    return value.isObject() && value.isMember(name);
}

// The text after prefix when text starts with it.
bool afterPrefix(const std::string& text, const std::string& prefix, std::string& rest) {
    // On a mismatch rest keeps its old value, so a chain of tests can share one variable. Text
    // equal to the prefix matches and leaves rest empty.
    if (!startsWith(text, prefix))
        return false;
    rest = text.substr(prefix.size());
    return true;
}

// The text before suffix when text ends with it.
bool beforeSuffix(const std::string& text, const std::string& suffix, std::string& head) {
    // With the suffix "/start", "Show/start" gives the head "Show" and "/start" alone gives an
    // empty head. Head is left alone when nothing matches.
    if (!endsWith(text, suffix))
        return false;
    head = text.substr(0, text.size() - suffix.size());
    return true;
}

// Splits text at the first occurrence of separator.
bool splitAround(const std::string& text, const std::string& separator, std::string& head, std::string& tail) {
    // Only the first separator counts: "a/item/b/item/3" split at "/item/" gives "a" and
    // "b/item/3". Neither output changes when the separator is absent.
    size_t at = text.find(separator);
    if (at == std::string::npos)
        return false;
    head = text.substr(0, at);
    tail = text.substr(at + separator.size());
    return true;
}

// Reads the leading number and ignores what follows; text without one gives 0. The clamp comes
// before the cast because long can be wider than int: "99999999999" ends as 2147483647 instead of
// wrapping.
int decimal(const std::string& text) {
    return (int)std::clamp(strtol(text.c_str(), nullptr, 10), (long)INT_MIN, (long)INT_MAX);
}

// A volume from a URL: the whole text a decimal number, clamped to 0 to 100 however large; false for other text.
bool volumeFromText(const std::string& text, int& volume) {
    if (text.empty())
        return false;
    char* end = nullptr;
    long long value = strtoll(text.c_str(), &end, 10);
    // Three refusals: no digits at all ("abc"), something left after the number ("50%"), and
    // leading white space, which strtoll would silently skip. The cast is needed because isspace
    // is undefined for negative char values. Signs are accepted, so "-5" passes and is clamped to
    // 0, and "150" becomes 100.
    if (end == text.c_str() || *end != '\0' || isspace((unsigned char)text[0]))
        return false;
    // An overflow saturates, which clamps the same way.
    volume = (int)std::clamp(value, 0LL, 100LL);
    return true;
}

} // namespace

void LogRequest(const http_request& req) {
    LogDebug(QLXLogger::INSTANCE.HTTP, "API Req: %s%s\n", req.get_path().c_str(), req.get_querystring().c_str());
}

void LogResponse(const http_request& req, int code, const std::string& body) {
    LogExcess(QLXLogger::INSTANCE.HTTP, "API Res: %s%s %d %s\n", req.get_path().c_str(), req.get_querystring().c_str(),
              code, body.c_str());
}

// Adds the envelope beside the members already in result, so a payload set earlier survives.
// Result must be null or an object; a JSON array cannot take named members.
void PlayerResource::SetOKResult(Json::Value& result, const std::string& message) {
    result["Status"] = "OK";
    result["respCode"] = 200;
    result["Message"] = message;
}

// Overwrites the three envelope members and leaves any others in place. The code given here is
// also the HTTP status when the reply is sent through sendWriteReply.
void PlayerResource::SetErrorResult(Json::Value& result, int code, const std::string& message) {
    result["Status"] = "ERROR";
    result["respCode"] = code;
    result["Message"] = message;
}

// The report arrives as finished JSON text behind a shared pointer, so render_GET sends it without
// building or serialising a Json::Value.
std::shared_ptr<const std::string> PlayerResource::GetCurrentStatus() {
    LogDebug(QLXLogger::INSTANCE.HTTP, "API - Getting qlxd status\n");
    return GetCurrentQLXDStatusText();
}

// Two GET requests can have side effects through their arguments, so they are reported as changing
// state besides whatever the base class reports. Any non-empty "reset" counts here, although
// GetMultiSyncStats acts on "1" alone. A new GET argument with a side effect needs its own clause.
bool PlayerResource::changes_state(const http_request& req) const {
    std::string path = resourcePath(req);
    return http_resource::changes_state(req) || (path == "volume" && !req.get_arg("set").empty()) ||
           (path == "multiSyncStats" && !req.get_arg("reset").empty());
}

// Status, version and some volume requests are answered here directly; the rest go through
// handleGET. A volume request without "simple=true" does both: the level is set here, then
// handleGET reports it.
PlayerResource::Reply PlayerResource::render_GET(const http_request& req) {
    std::string path = beginRequest(req, "URL");
    // The report is never empty and has no "respCode": it goes out with 200 as it is.
    if (path == "status")
        return sendReply(req, 200, *GetCurrentStatus(), "application/json");
    if (path == "version")
        return sendReply(req, 200, VersionText(), "application/json");
    if (path == "volume") {
        std::string level = req.get_arg("set");
        int volume;
        // Bad text is refused before setVolume, so the level stays as it was. An empty or absent
        // "set" is no error and makes the request a plain read.
        if (!level.empty() && !volumeFromText(level, volume)) {
            Json::Value result;
            SetErrorResult(result, 400, "Volume must be a whole number");
            return sendJson(req, 400, result);
        }
        // The level must be tested again, because volume has no value unless volumeFromText ran
        // and succeeded.
        if (!level.empty())
            setVolume(volume);
        // Comes after the set, so "set=150&simple=true" calls setVolume(100) and then replies with
        // what getVolume reads, as bare text without the envelope.
        if (req.get_arg("simple") == "true")
            return sendReply(req, 200, std::to_string(getVolume()), "text/plain");
    }
    Json::Value result;
    handleGET(path, req, result);
    // Arrays must leave before the tests below: an empty one would count as a missing result, and
    // isMember cannot be used on an array. The warnings list takes this way out, so no warnings
    // gives an empty list with 200.
    if (result.isArray())
        return sendJson(req, 200, result);
    if (result.empty()) {
        SetErrorResult(result, 400, "GET endpoint helper did not set result JSON");
        return sendJson(req, 200, result);
    }
    // An error envelope set by a handler sends its own code, such as 404 for an unknown endpoint.
    return sendJson(req, result.isMember("respCode") ? result["respCode"].asInt() : 200, result);
}

// Matches whole paths, unlike handlePOST, which also matches prefixes. Branches that assign to
// result as a whole add the envelope afterwards.
void PlayerResource::handleGET(const std::string& path, const http_request& req, Json::Value& result) {
    if (path == "effects") {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Getting list of running effects\n");
        SetOKResult(result, "");
        result["runningEffects"] = GetRunningEffectsJson();
    } else if (path == "log") {
        GetLogSettings(result);
    } else if (path == "warnings") {
        // Made an array up front, since a result left null would be answered as an error when
        // there are no warnings. It carries no envelope, as an array has no named members.
        result = Json::Value(Json::arrayValue);
        for (const auto& text : WarningHolder::GetWarnings())
            result.append(text);
    } else if (path == "e131stats") {
        // Replaces the whole result, so the outcome can only be marked after this. The presence of
        // "universes" decides success, not how many it holds.
        result = GetE131UniverseBytesReceived();
        if (hasMember(result, "universes"))
            SetOKResult(result, "");
        else
            SetErrorResult(result, 400, "GetE131UniverseBytesReceived() did not return any universes.");
    } else if (path == "multiSyncSystems") {
        GetMultiSyncSystems(req, result);
    } else if (path == "multiSyncStats") {
        GetMultiSyncStats(req, result);
    } else if (path == "playlists") {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Getting current playlist\n");
        // Created before the test so that clients find an empty list, not a missing member, while
        // nothing plays.
        result["playlists"] = Json::Value(Json::arrayValue);
        if (Player::INSTANCE.IsPlaying())
            result["playlists"].append(Player::INSTANCE.GetPlaylistName());
        SetOKResult(result, "");
    } else if (path == "playlist/filetime") {
        // Sent as a 64-bit integer so that a time past 2038 is not cut short; 0 means nothing is
        // playing.
        result["fileTime"] = Player::INSTANCE.IsPlaying() ? Json::Int64(Player::INSTANCE.GetFileTime()) : 0;
        SetOKResult(result, "");
    } else if (path == "playlist/config") {
        // When idle the reply is the envelope alone. GetConfig replaces result, so SetOKResult has
        // to follow it.
        if (Player::INSTANCE.IsPlaying())
            result = Player::INSTANCE.GetConfig();
        SetOKResult(result, "");
    } else if (path == "schedule") {
        result["schedule"] = scheduler->GetSchedule();
        SetOKResult(result, "");
    } else if (path == "volume") {
        result["volume"] = getVolume();
        SetOKResult(result, "");
    } else if (path == "sequence") {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Getting list of running sequences\n");
    } else {
        unknownEndpoint("GET", path, result);
    }
}

void PlayerResource::GetLogSettings(Json::Value& result) {
    // The level text is "level:Logger,Logger;level:Logger…", one group per run of equal levels.
    Json::Value levels(Json::objectValue);
    // Turns the grouping inside out, from level to logger: "info:A,B;debug:C" becomes A: info, B:
    // info, C: debug. A group without a colon, such as an empty one, is skipped.
    for (const auto& group : split(QLXLogger::INSTANCE.GetLogLevelString(), ';')) {
        std::string level, names;
        if (!splitAround(group, ":", level, names))
            continue;
        for (const auto& name : split(names, ','))
            levels[name] = level;
    }
    SetOKResult(result, "");
    result["log"] = levels;
}

void PlayerResource::GetMultiSyncSystems(const http_request& req, Json::Value& result) {
    bool localOnly = req.get_arg("localOnly") == "1";
    // Overwrites result, so the envelope follows. An empty "systems" list still counts as success,
    // since only the member's presence is tested.
    result = MultiSync::INSTANCE.GetSystems(localOnly, true);
    if (hasMember(result, "systems"))
        SetOKResult(result, "");
    else
        SetErrorResult(result, 400, NO_SYSTEMS);
}

void PlayerResource::GetMultiSyncStats(const http_request& req, Json::Value& result) {
    // The reset runs before the statistics are read, so the reply already shows the state after
    // it.
    if (req.get_arg("reset") == "1")
        MultiSync::INSTANCE.ResetSyncStats();
    result = MultiSync::INSTANCE.GetSyncStats();
    if (hasMember(result, "systems"))
        SetOKResult(result, "");
    else
        SetErrorResult(result, 400, NO_SYSTEMS);
}

// The versions are fixed when the daemon is built: the reply is made once.
const std::string& PlayerResource::VersionText() {
    // A local static is initialised once even when several HTTP threads arrive together, and it
    // lives until the process ends, so returning a reference is enough.
    static const std::string text = [] {
        Json::Value result;
        GetVersionInfo(result);
        return SaveJsonToString(result, "");
    }();
    return text;
}

void PlayerResource::GetVersionInfo(Json::Value& result) {
    result["version"] = getQLXVersion();
    // Major and minor go out as JSON strings, not numbers; clients that parse them depend on the
    // type.
    result["majorVersion"] = std::to_string(getQLXMajorVersion());
    result["minorVersion"] = std::to_string(getQLXMinorVersion());
    result["branch"] = getQLXBranch();
    result["qlxdAPI"] = "v1";
    SetOKResult(result, "");
}

PlayerResource::Reply PlayerResource::render_POST(const http_request& req) {
    std::string path = beginRequest(req, "POST URL");
    Json::Value body;
    // An empty body is allowed and leaves the value null, so handlers that need a member answer
    // 400 through hasMember. Malformed JSON is refused for every path, even those that ignore the
    // body, and as plain text without the envelope.
    if (!req.get_content().empty() && !LoadJsonFromString(req.get_content(), body)) {
        LogErr(QLXLogger::INSTANCE.HTTP, "Error parsing POST content\n");
        return sendReply(req, 400, "Error parsing POST content", "text/plain");
    }
    Json::Value result;
    handlePOST(path, req, body, result);
    return sendWriteReply(req, "POST", result);
}

// The first matching branch wins. Tests that end in a slash capture the remainder in rest, while
// the startsWith tests accept anything that begins with their text, so a new, longer path must be
// placed above a branch that would swallow it.
void PlayerResource::handlePOST(const std::string& path, const http_request& req, const Json::Value& body,
                                Json::Value& result) {
    std::string rest;
    if (afterPrefix(path, "effects/", rest)) {
        if (!hasMember(body, "command")) {
            SetErrorResult(result, 400, NO_COMMAND);
            return;
        }
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - PostEffect(%s) cmd: %s\n", rest.c_str(),
                 textOf(body["command"]).c_str());
        SetOKResult(result, "PostEffect result would go here");
    } else if (startsWith(path, "vantor/hardware")) {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Reloading hardware config\n");
        SetOKResult(result, "PostVantorHardware result would go here");
    } else if (startsWith(path, "gpio/ext")) {
        if (hasMember(body, "config"))
            LogDebug(QLXLogger::INSTANCE.HTTP, "API - Doing something with gpio\n");
        else
            SetErrorResult(result, 400, "'config' field not specified");
    } else if (afterPrefix(path, "log/level/", rest)) {
        // A level text that changes no logger is refused rather than reported as applied.
        if (SetLogLevelComplex(rest))
            SetOKResult(result, "Log Level Updated");
        else
            SetErrorResult(result, 400, "Log Level not updated: '" + rest + "' names no level and logger");
    } else if (path == "outputs" || path == "outputs/remap" || path == "schedule") {
        PostCommandRequest(path, body, result);
    } else if (afterPrefix(path, "playlists/", rest)) {
        PostPlaylists(rest, req.get_content());
    } else if (afterPrefix(path, "volume/", rest)) {
        int volume;
        // Same parsing and clamping as "set" on the GET side: "volume/150" calls setVolume(100).
        // The reply carries the level read back from getVolume, not the number requested.
        if (volumeFromText(rest, volume)) {
            setVolume(volume);
            result["volume"] = getVolume();
            SetOKResult(result, "Volume set");
        } else {
            SetErrorResult(result, 400, "Volume must be a whole number");
        }
    } else if (afterPrefix(path, "sequences/", rest)) {
        PostSequences(rest);
    } else if (path == "settings/reload") {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Reloading all settings\n");
    } else if (afterPrefix(path, "settings/reload/", rest)) {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Reloading setting: %s\n", rest.c_str());
    } else if (path == "restart") {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Restarting qlxd daemon\n");
    } else if (path == "shutdown") {
        // The result is filled in first, but render_POST sends it only after ShutdownQLXD has
        // returned.
        SetOKResult(result, "Shutting down qlxd");
        ShutdownQLXD(false);
    } else {
        unknownEndpoint("POST", path, result);
    }
}

// The POST requests that carry a "command" member: outputs, outputs/remap and schedule.
void PlayerResource::PostCommandRequest(const std::string& path, const Json::Value& body, Json::Value& result) {
    if (!hasMember(body, "command")) {
        SetErrorResult(result, 400, NO_COMMAND);
        return;
    }
    // A command that is not text matches no action instead of throwing.
    std::string command = textOf(body["command"]);
    // Path and command must fit together: "reload" is known for the schedule but not for
    // "outputs". A pair that matches nothing leaves result unset, and sendWriteReply then answers
    // 400.
    if (path == "outputs" && command == "enable") {
        EnableChannelOutput();
        SetOKResult(result, "channel output enabled");
    } else if (path == "outputs" && command == "disable") {
        DisableChannelOutput();
        SetOKResult(result, "channel output disabled");
    } else if (path == "outputs/remap" && command == "reload") {
        SetOKResult(result, "channel remaps reloaded");
    } else if (path == "schedule" && command == "reload") {
        scheduler->ReloadScheduleFile();
        SetOKResult(result, "Schedule reload triggered");
    }
}

// Rest is the path after "playlists/". The bare word "stop" is tested first, as it has no playlist
// name; the other forms carry the name in front. "/section/" is tested before the "/stop" ending,
// so "Show/section/stop" means the section called "stop".
void PlayerResource::PostPlaylists(const std::string& rest, const std::string& content) {
    std::string name, part;
    if (rest == "stop") {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Stopping all running playlists w/ content '%s'\n", content.c_str());
    } else if (beforeSuffix(rest, "/start", name)) {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Starting playlist '%s' w/ content '%s'\n", name.c_str(),
                 content.c_str());
    } else if (beforeSuffix(rest, "/nextItem", name)) {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Skipping to next entry in playlist '%s'\n", name.c_str());
    } else if (beforeSuffix(rest, "/restartItem", name)) {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Restarting current item in playlist '%s'\n", name.c_str());
    } else if (beforeSuffix(rest, "/prevItem", name)) {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Skipping to prev entry in playlist '%s'\n", name.c_str());
    } else if (splitAround(rest, "/section/", name, part)) {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Jumping to section '%s' in playlist '%s'\n", part.c_str(),
                 name.c_str());
    } else if (splitAround(rest, "/item/", name, part)) {
        // "Show/item/3" gives the name "Show" and item 3; a part without a leading number is read
        // as 0.
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Jumping to item %d in playlist '%s'\n", decimal(part), name.c_str());
    } else if (beforeSuffix(rest, "/stop", name)) {
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Stopping playlist '%s' w/ content '%s'\n", name.c_str(),
                 content.c_str());
    }
}

void PlayerResource::PostSequences(const std::string& rest) {
    // No ending in this table is the tail of another, so their order does not matter. Each message
    // is used as a format string with the name as its single argument, so a new row must hold
    // exactly one %s and no other conversion.
    static const struct {
        const char* suffix;
        const char* message;
    } exactEndings[] = {
        {"/start", "API - Starting sequence '%s'\n"},
        {"/stop", "API - Stopping sequence '%s'\n"},
        {"/pause", "API - (un)Pausing sequence '%s'\n"},
        {"/pause/0", "API - UnPausing sequence '%s'\n"},
        {"/pause/1", "API - Pausing sequence '%s'\n"},
        {"/step", "API - Stepping sequence '%s' by 1 frame\n"},
        {"/back", "API - Stepping sequence '%s' BACK by 1 frame\n"},
    };
    std::string name, count;
    for (const auto& ending : exactEndings) {
        if (beforeSuffix(rest, ending.suffix, name)) {
            LogDebug(QLXLogger::INSTANCE.HTTP, ending.message, name.c_str());
            return;
        }
    }
    // Reached only when no fixed ending matched. "Show/step/5" gives the name "Show" and the count
    // 5, whereas "Show/step" was already taken by the table as a single frame.
    if (splitAround(rest, "/step/", name, count))
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Stepping sequence '%s' by %d frame(s)\n", name.c_str(),
                 decimal(count));
    else if (splitAround(rest, "/back/", name, count))
        LogDebug(QLXLogger::INSTANCE.HTTP, "API - Stepping sequence '%s' BACK by %d frame(s)\n", name.c_str(),
                 decimal(count));
}

// The request body is not read: path alone selects the action, and sendWriteReply supplies the
// error envelope if no result was set.
PlayerResource::Reply PlayerResource::render_PUT(const http_request& req) {
    std::string path = beginRequest(req, "PUT URL");
    Json::Value result;
    handlePUT(path, result);
    return sendWriteReply(req, "PUT", result);
}

void PlayerResource::handlePUT(const std::string& path, Json::Value& result) {
    std::string rest, name;
    if (afterPrefix(path, "playlists/", rest)) {
        if (beforeSuffix(rest, "/settings", name))
            LogDebug(QLXLogger::INSTANCE.HTTP, "API - Updating runtime settings for playlist '%s'\n", name.c_str());
    } else {
        unknownEndpoint("PUT", path, result);
    }
}

PlayerResource::Reply PlayerResource::render_DELETE(const http_request& req) {
    std::string path = beginRequest(req, "DELETE URL");
    Json::Value result;
    handleDELETE(path, result);
    return sendWriteReply(req, "DELETE", result);
}

// Clears the counters that GET "e131stats" reports; the same path serves both methods. Any other
// path is answered with 404.
void PlayerResource::handleDELETE(const std::string& path, Json::Value& result) {
    if (path == "e131stats") {
        LogDebug(QLXLogger::INSTANCE.HTTP, "Resetting E131 Statistics\n");
        ResetBytesReceived();
        SetOKResult(result, "Stats Cleared");
    } else {
        unknownEndpoint("DELETE", path, result);
    }
}
