/*
 * Holds the daemon's settings as one JSON object behind a shared lock. The defaults come from the
 * settings description during static initialisation; LoadSettings() then adds the system's UUID
 * and lays the settings file over them line by line. File lines pass through SetSetting(), which
 * sends the mode to a check of its own and stores other names as text. Obsolete mode names leave
 * replacement lines behind, and UpgradeSettings() writes these back once the file has been read
 * and closed. Lookups copy the value out under the lock, and changes to the store raise a counter
 * that SettingsChanges() exposes.
 */
#include "settings.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "ReplacementFile.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"

extern char** environ;

namespace {

// Declared before `settings` so it exists when the store is filled during static initialisation. Readers share it:
// the status report alone reads several settings per request on every HTTP worker.
std::shared_mutex settingsLock;

// Counts the changes to the store, each made under the lock; see SettingsChanges.
std::atomic<uint64_t> settingsChanges{0};

// Called with the lock held, after the change.
void noteChange() {
    // The release order pairs with the acquire load in SettingsChanges(), so a thread that sees
    // the new count also sees the change made before it.
    settingsChanges.fetch_add(1, std::memory_order_release);
}

// Pending rewrites of the settings file: setting name to its whole replacement line.
std::map<std::string, std::string> UPDATES;

// Set while LoadSettings applies the settings file: only then does an unknown mode end the program.
std::atomic<bool> readingSettingsFile{false};

constexpr size_t MAX_UUID_LINE = 499;

// What the log may show of a setting's value.
std::string loggedValue(const std::string& key, const std::string& value) {
    return isSecretSettingKey(key) ? std::string("********") : value;
}

bool isTrimmed(char c, bool stripQuotes) {
    return isspace((unsigned char)c) || (stripQuotes && c == '"');
}

// Spaces, line ends and, on request, double quotes are removed in any mixture from both ends, but
// not from the middle. The field ` "a b" ` becomes `a b`, and a text of nothing but such
// characters becomes empty.
std::string trimmedText(std::string_view text, bool stripQuotes = true) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && isTrimmed(text[start], stripQuotes))
        start++;
    while (end > start && isTrimmed(text[end - 1], stripQuotes))
        end--;
    return std::string(text.substr(start, end - start));
}

// Takes the next "="-separated field the way strtok does: leading "=" are skipped; false when none is left.
bool nextField(const std::string& line, size_t& pos, std::string& field) {
    // pos is left on the "=" that ended the field, and the next call skips it. For `Volume = "70"`
    // the first call returns `Volume ` and sets pos to 7; the second returns ` "70"`. Trimming is
    // left to the caller.
    size_t start = line.find_first_not_of('=', pos);
    if (start == std::string::npos)
        return false;
    size_t end = line.find('=', start);
    if (end == std::string::npos)
        end = line.size();
    field = line.substr(start, end - start);
    pos = end;
    return true;
}

// The spaces around "=" matter, because upgradedSettingsText() finds a line's name by searching
// for " = ". The quotes are stripped again on loading.
std::string settingsLine(const std::string& key, const std::string& value) {
    return key + " = \"" + value + "\"";
}

// The mode a mode text selects, 0 for a text that names none.
qlxMode modeFromText(const std::string& text) {
    if (text == "remote")
        return REMOTE_MODE;
    if (text == "player" || text == "bridge" || text == "master")
        return PLAYER_MODE;
    return 0;
}

// The text is checked before the lock is taken, because the error path calls getQLXmodeStr(),
// which takes the same non-recursive lock. An unknown mode ends the program while the settings
// file is being read; later it returns 0 and leaves the store as it was.
int setMode(const std::string& value) {
    qlxMode mode = modeFromText(value);
    if (!mode) {
        if (readingSettingsFile) {
            fputs("Error parsing mode\n", stderr);
            exit(1);
        }
        LogErr(QLXLogger::INSTANCE.Settings, "Error parsing mode '%s', keeping mode %s\n", value.c_str(),
               getQLXmodeStr().c_str());
        return 0;
    }
    std::lock_guard<std::shared_mutex> lock(settingsLock);
    settings.mode = mode;
    settings.values["qlxMode"] = value;
    noteChange();
    // Obsolete mode names are stored as player mode and rewritten in the settings file once loaded.
    if (value == "bridge") {
        UPDATES["qlxMode"] = settingsLine("qlxMode", "player");
    } else if (value == "master") {
        // One old name becomes two settings, player mode and MultiSyncEnabled. Both are set under
        // the same lock, so no lookup sees the one without the other.
        settings.values["qlxMode"] = "player";
        settings.values["MultiSyncEnabled"] = "1";
        UPDATES["qlxMode"] = settingsLine("qlxMode", "player");
        UPDATES["MultiSyncEnabled"] = settingsLine("MultiSyncEnabled", "1");
    }
    return 1;
}

// A description member as text; structured values have no text form.
std::string jsonText(const Json::Value& v) {
    // asString() throws on arrays and filled objects, hence the test. Numbers and booleans do
    // convert, so a default of 5 becomes "5", and null becomes an empty text.
    return v.isConvertibleTo(Json::stringValue) ? v.asString() : std::string();
}

// find() is used because the non-const operator[] would insert a missing key, which a shared lock
// does not permit. The result tells a missing setting from one stored as empty.
bool lookupSetting(const std::string& key, std::string& value) {
    std::shared_lock<std::shared_mutex> lock(settingsLock);
    const Json::Value* found =
        settings.values.isObject() ? settings.values.find(key.data(), key.data() + key.size()) : nullptr;
    if (!found)
        return false;
    value = jsonText(*found);
    return true;
}

// An explicit default wins, whatever the type. Without one, a checkbox or number starts at "0" and
// other types start empty. The entry has to be an object.
std::string defaultFor(const Json::Value& entry) {
    if (entry.isMember("default"))
        return jsonText(entry["default"]);
    std::string type = jsonText(entry["type"]);
    return (type == "checkbox" || type == "number") ? "0" : "";
}

// Runs get_uuid without a shell and returns its first output line; false when it could not be started.
bool readUUIDLine(const std::string& program, std::string& line) {
    // Close-on-exec keeps both pipe ends out of programs started by other threads. The copy made
    // for the child's standard output does not carry that flag.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // File actions run in the order they were added, so this has to follow the dup2: it closes
    // descriptors 3 and up, normally including the original pipe end.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before reading starts. Otherwise a program that prints
    // nothing would leave fgets() waiting for an end of file that never comes.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    if (FILE* out = fdopen(fds[0], "r")) {
        char buf[MAX_UUID_LINE + 1];
        if (fgets(buf, sizeof(buf), out)) {
            line = buf;
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
        }
        // This also closes fds[0]. Closing before the wait matters: a program that keeps printing
        // gets a broken pipe instead of blocking on a full one while the parent waits for it.
        fclose(out);
    } else {
        close(fds[0]);
    }
    int status;
    // Collects the child so that it does not stay a zombie, and tries again when a signal
    // interrupts the wait. The exit status is not used, so a program that fails without output
    // simply leaves line empty.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// The settings file with the pending lines in place of the lines they replace, the rest appended.
bool upgradedSettingsText(const std::string& path, const std::map<std::string, std::string>& pending, std::string& text,
                          std::set<std::string>& replaced) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // `qlxMode = "master"` gives the name qlxMode. A line written without the spaces matches
        // nothing and is copied; its replacement is appended below, where it takes effect on the
        // next load because later lines override earlier ones.
        size_t sep = line.find(" = ");
        auto it = sep == std::string::npos ? pending.end() : pending.find(line.substr(0, sep));
        if (it != pending.end() && !replaced.count(it->first)) {
            text += it->second + "\n";
            replaced.insert(it->first);
        } else {
            text += line + "\n";
        }
    }
    // A read error ends the loop just as the end of the file does. Without this test, a shortened
    // text would replace the whole file.
    if (in.bad())
        return false;
    for (const auto& [key, replacement] : pending) {
        if (!replaced.count(key))
            text += replacement + "\n";
    }
    return true;
}

// A line without a name is ignored, and one without a second field leaves the setting unchanged.
// `Key=` followed by a line feed still has a field, the line feed itself, and therefore stores an
// empty value.
void applySettingsLine(const std::string& line) {
    size_t pos = 0;
    std::string rawKey, rawValue;
    if (!nextField(line, pos, rawKey))
        return;
    std::string key = trimmedText(rawKey);
    if (key.empty())
        return;
    if (!nextField(line, pos, rawValue)) {
        fprintf(stderr, "Error tokenizing value for %s setting\n", key.c_str());
        return;
    }
    SetSetting(key, trimmedText(rawValue));
}

// getline's buffer, freed however the reading ends.
struct LineBuffer {
    // Null and 0 make getline() allocate on its first call and enlarge the buffer when needed.
    // Freeing null is harmless if nothing was allocated.
    char* data = nullptr;
    size_t size = 0;
    ~LineBuffer() { free(data); }
};

void applySettingsFile(FILE* file) {
    LineBuffer buf;
    ssize_t len;
    // Raised only around this loop, so that a bad mode arriving later, while the daemon runs, is
    // logged instead of ending it.
    readingSettingsFile = true;
    while ((len = getline(&buf.data, &buf.size, file)) >= 0) {
        // The length counts the line feed, so a lone character with its line end is still read.
        if (len > 1)
            applySettingsLine(std::string(buf.data, (size_t)len));
    }
    readingSettingsFile = false;
}

} // namespace

SettingsConfig settings;

// Matches part of the name, so "ApiToken" has its value logged as asterisks. A new secret setting
// needs one of these words in its name to be masked.
bool isSecretSettingKey(const std::string& key) {
    return contains(key, "Password") || contains(key, "Secret") || contains(key, "Token");
}

SettingsConfig::SettingsConfig() {
    LoadSettingsInfo();
}

// The defaults are built aside and swapped in under the lock, so readers see either the old set or
// the new one. The swap discards loaded values too, so the settings file has to be applied again
// afterwards. An unreadable description leaves an empty set.
void SettingsConfig::LoadSettingsInfo() {
    Json::Value info;
    LoadJsonFromFile(getQLXDDir("/www/settings.json"), info);
    Json::Value defaults(Json::objectValue);
    // The const operator[] returns null for a missing member, whereas the non-const one would add
    // it to info, which is stored below.
    const Json::Value& list = info.isObject() ? std::as_const(info)["settings"] : Json::Value::nullSingleton();
    if (list.isObject()) {
        for (const auto& name : list.getMemberNames()) {
            const Json::Value& entry = list[name];
            std::string value = entry.isObject() ? defaultFor(entry) : std::string();
            defaults[name] = value;
            LogExcess(QLXLogger::INSTANCE.Settings, "Setting default for '%s' setting to '%s'\n", name.c_str(),
                      loggedValue(name, value).c_str());
        }
    }
    std::lock_guard<std::shared_mutex> lock(settingsLock);
    settingsInfo = info;
    values = defaults;
    noteChange();
}

// get_uuid runs with the lock released, so a slow program does not hold up readers. Its output
// takes precedence over a value already stored, and "Unknown" is used only when there is neither.
// LoadSettings() applies the file afterwards, so a SystemUUID line there has the last word.
void SettingsConfig::Init() {
    {
        std::lock_guard<std::shared_mutex> lock(settingsLock);
        mode = PLAYER_MODE;
        noteChange();
    }
    std::string program = getQLXDDir("/scripts/get_uuid");
    std::string uuid;
    if (access(program.c_str(), F_OK) == 0) {
        if (!readUUIDLine(program, uuid))
            LogWarn(QLXLogger::INSTANCE.Settings, "Couldn't execute get_uuid\n");
    }
    std::lock_guard<std::shared_mutex> lock(settingsLock);
    if (!uuid.empty())
        values["SystemUUID"] = uuid;
    if (!values.isMember("SystemUUID")) {
        values["SystemUUID"] = "Unknown";
        LogWarn(QLXLogger::INSTANCE.Settings, "Couldn't find UUID\n");
    }
    noteChange();
}

// A result of -1 means the file is missing or could not be opened; the defaults and the UUID from
// Init() then remain in force.
int LoadSettings(const char*) {
    settings.Init();
    std::string path = getQLXMediaDir("/settings");
    if (!FileExists(path)) {
        LogWarn(QLXLogger::INSTANCE.Settings, "Attempted to load settings file %s which does not exist!\n",
                path.c_str());
        return -1;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "re"), fclose);
    if (!file) {
        LogWarn(QLXLogger::INSTANCE.Settings, "Warning: couldn't open settings file: '%s'!\n", path.c_str());
        return -1;
    }
    applySettingsFile(file.get());
    // The reading handle is closed first because UpgradeSettings() may replace this very file.
    file.reset();
    UpgradeSettings();
    return 0;
}

int SaveSettings() {
    return 0;
}

// Works on a copy of the pending lines, so the lock is not held during file access. If reading or
// committing fails, UPDATES keeps its lines and a later call can try again.
void UpgradeSettings() {
    std::map<std::string, std::string> pending;
    {
        std::shared_lock<std::shared_mutex> lock(settingsLock);
        pending = UPDATES;
    }
    if (pending.empty())
        return;
    std::string path = getQLXMediaDir("/settings");
    std::string text;
    std::set<std::string> replaced;
    ReplacementFile replacement(path);
    if (!upgradedSettingsText(path, pending, text, replaced) || !replacement.Commit(text)) {
        LogErr(QLXLogger::INSTANCE.Settings, "Couldn't upgrade settings file %s: %s\n", path.c_str(), strerror(errno));
        return;
    }
    // Appended lines stay pending, as they were not found in the file.
    std::lock_guard<std::shared_mutex> lock(settingsLock);
    for (const auto& key : replaced)
        UPDATES.erase(key);
}

// The default applies only to a name that is absent. A setting stored as empty is returned as
// empty.
std::string getSetting(const std::string& key, const std::string& defaultValue) {
    if (key.empty()) {
        LogErr(QLXLogger::INSTANCE.Settings, "getSetting() called with NULL or empty value\n");
        return defaultValue;
    }
    std::string value;
    if (!lookupSetting(key, value))
        value = defaultValue;
    LogExcess(QLXLogger::INSTANCE.Settings, "getSetting(%s) returning '%s'\n", key.c_str(),
              loggedValue(key, value).c_str());
    return value;
}

// Building a std::string from a null pointer is undefined, so null becomes empty text; a null key
// then takes the error path and returns the default.
std::string getSetting(const char* key, const char* defaultValue) {
    return getSetting(std::string(key ? key : ""), std::string(defaultValue ? defaultValue : ""));
}

int getSettingInt(const std::string& key, int defaultValue) {
    if (key.empty()) {
        LogErr(QLXLogger::INSTANCE.Settings, "getSettingInt() called with NULL or empty value\n");
        return defaultValue;
    }
    std::string text;
    // strtol() takes the leading number, so "12abc" gives 12, while "on" or an empty text gives 0.
    // The default is not used for those, only for a missing name.
    int value = lookupSetting(key, text) ? (int)strtol(text.c_str(), nullptr, 10) : defaultValue;
    LogExcess(QLXLogger::INSTANCE.Settings, "getSettingInt(%s) returning %s\n", key.c_str(),
              loggedValue(key, std::to_string(value)).c_str());
    return value;
}

int getSettingInt(const char* key, int defaultValue) {
    return getSettingInt(std::string(key ? key : ""), defaultValue);
}

// Names absent from the description are accepted too. The logger is updated after the lock is
// released, and an empty level reaches it as "warn" while the store keeps the empty text.
int SetSetting(const std::string& key, const std::string& value) {
    if (key == "qlxMode")
        return setMode(value);
    {
        std::lock_guard<std::shared_mutex> lock(settingsLock);
        settings.values[key] = value;
        noteChange();
    }
    if (startsWith(key, "LogLevel_"))
        QLXLogger::INSTANCE.SetLevel(key.c_str(), value.empty() ? "warn" : value.c_str());
    return 1;
}

int SetSetting(const std::string& key, int value) {
    return SetSetting(key, std::to_string(value));
}

// Code that caches something derived from settings should take this number before reading them. A
// change in between then shows up as a difference at the next comparison.
uint64_t SettingsChanges() {
    return settingsChanges.load(std::memory_order_acquire);
}

qlxMode getQLXmode() {
    std::shared_lock<std::shared_mutex> lock(settingsLock);
    return settings.mode;
}

// Mode 0 stands for the current mode, which takes the settings lock, so this must not be called
// while holding it.
std::string getQLXmodeStr(qlxMode mode) {
    switch (mode ? mode : getQLXmode()) {
    case BRIDGE_MODE:
        return "bridge";
    case PLAYER_MODE:
        return "player";
    case MASTER_MODE:
        return "master";
    case REMOTE_MODE:
        return "remote";
    default:
        return "unknown";
    }
}

// The caller owns the returned copy and releases it with free().
char* modeToString(int mode) {
    // 0 is not a mode here: only getQLXmodeStr takes it for the current one.
    return strdup(mode ? getQLXmodeStr(mode).c_str() : "unknown");
}

// The result comes from malloc(), so the caller has to free() it. Null text gives an empty string,
// and running out of memory ends the program, so the result is never null.
char* trimwhitespace(const char* text, int stripQuotes) {
    std::string trimmed = trimmedText(text ? text : "", stripQuotes != 0);
    char* out = static_cast<char*>(malloc(trimmed.size() + 1));
    if (!out) {
        fputs("Failed to allocate memory for string trimming\n", stderr);
        exit(1);
    }
    memcpy(out, trimmed.c_str(), trimmed.size() + 1);
    return out;
}
