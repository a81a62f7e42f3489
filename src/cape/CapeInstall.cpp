// Applying a cape's information file: detection facts, settings, boot configuration, modules, files, I2C devices,
// default configuration files and the pixel-string configurations.
#include <fcntl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include <json/json.h>

#include "ReplacementFile.h"
#include "SystemRoot.h"
#include "cape/CapeFiles.h"
#include "cape/CapeInfo.h"
#include "common.h"
#include "settings.h"

namespace {

using Lines = std::vector<std::string>;

// The elements of an array member; a member of another type ends processing like any other type error.
const Json::Value& arrayOf(const Json::Value& value) {
    // Null passes because a missing member reads as null through a const value, and a loop over
    // null runs zero times.
    if (!value.isNull() && !value.isArray())
        throw Json::LogicError("expected an array");
    return value;
}

std::string settingLine(const std::string& name, const std::string& value) {
    return name + " = \"" + value + "\"";
}

// A line belongs to a setting only when its name, up to " = ", is the whole name.
bool namesSetting(const std::string& line, const std::string& name) {
    return !name.empty() && startsWith(line, name + " = ");
}

// Removes the first matching line for each name. The break is needed because erase invalidates the
// iterator.
bool removeSettings(Lines& lines, const std::set<std::string>& names) {
    bool changed = false;
    for (const auto& name : names) {
        for (auto it = lines.begin(); it != lines.end(); ++it) {
            if (namesSetting(*it, name)) {
                lines.erase(it);
                changed = true;
                break;
            }
        }
    }
    return changed;
}

// Adds only names that have no line yet, so a value already set is kept. A default that cannot be
// turned into a string throws.
bool addDefaultSettings(Lines& lines, const Json::Value& defaults) {
    bool changed = false;
    for (const auto& name : defaults.getMemberNames()) {
        bool present = false;
        for (const auto& line : lines)
            present = present || namesSetting(line, name);
        if (!present) {
            lines.push_back(settingLine(name, defaults[name].asString()));
            changed = true;
        }
    }
    return changed;
}

Lines readSettings(const std::string& path) {
    Lines lines;
    for (const auto& line : split(GetFileContents(path), '\n')) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// A new file synced and renamed into place; the settings file keeps its owner and mode.
void writeSettings(const std::string& path, const Lines& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    ReplacementFile file(path);
    if (!file.IsOpen() || !file.Commit(text))
        printf("Failed to write %s\n", path.c_str());
}

// Removals come before additions, so an option listed in both is taken out and then added again at
// the end.
std::string editBootConfig(std::string text, const Json::Value& bootConfig) {
    for (const auto& remove : arrayOf(bootConfig["remove"])) {
        std::string item = remove.asString();
        // An empty text is found at position 0 every time, so the loop below would never end.
        if (item.empty())
            continue;
        // The search restarts at the beginning after each erase, because joining the two sides can
        // form a new match: removing "ab" from "aabb" leaves "ab", which is then removed too.
        for (size_t at = text.find(item); at != std::string::npos; at = text.find(item))
            text.erase(at, item.size());
    }
    for (const auto& append : arrayOf(bootConfig["append"])) {
        std::string item = append.asString();
        if (!contains(text, item)) {
            printf("Adding config option: %s\n", item.c_str());
            text += "\n" + item + "\n";
        }
    }
    return text;
}

// Under a test root the restart is only recorded there. The process ends at once, as it would with the system going
// down: nothing of the run is cleaned up or carried on.
[[noreturn]] void restartSystem() {
    std::string root = SystemRootPath("");
    if (!root.empty()) {
        std::string record = GetFileContents(root + "/restart-requested") + "restart\n";
        PutFileContents(root + "/restart-requested", record);
    } else {
        if (setuid(0) != 0) {
            // the restart call below reports the missing right
        }
        reboot(RB_AUTOBOOT);
    }
    // _exit does not flush stdio buffers, so messages still waiting there would be lost.
    fflush(nullptr);
    _exit(0);
}

// Restarts the system once when the boot configuration changes. The first run saves the edit,
// creates the marker and restarts. If the next run finds nothing more to change, it removes the
// marker and carries on. If the edit changes the text every time, the marker is still there and
// the function returns without restarting, which prevents an endless restart loop.
void applyBootConfig(const Json::Value& bootConfig) {
    std::string configPath = SystemRootPath("/boot/config.txt");
    std::string marker = SystemRootPath("/.qlxcapereboot");
    std::string text = GetFileContents(configPath);
    if (text.empty()) {
        unlink(marker.c_str());
        return;
    }
    std::string edited = editBootConfig(text, bootConfig);
    if (edited == text) {
        unlink(marker.c_str());
        return;
    }
    PutFileContents(configPath, edited);
    // reboot does not write cached data to disk by itself, so the edited file has to be synced
    // first.
    sync();
    if (FileExists(marker))
        return;
    put_file_contents(marker, " ", 1);
    // The marker must reach the disk as well, or the next run could not tell that a restart has
    // already happened.
    sync();
    restartSystem();
}

void loadModules(const Json::Value& modules) {
    for (const auto& module : arrayOf(modules)) {
        std::string name = module.asString();
        // A name starting with "-" would be read as an option.
        if (name.empty() || name[0] == '-') {
            printf("Not loading module %s\n", name.c_str());
            continue;
        }
        std::string modprobe = SystemRootPath("/sbin/modprobe");
        exec(modprobe, {name});
    }
}

// Relative paths are taken inside their base folder and may not climb out of it.
bool capePath(const std::string& path, const std::string& base, std::string& out) {
    // An absolute path is placed under the system root and accepted. For a relative one, out is
    // filled in even when the result is false, so callers must test the result before using it.
    if (!path.empty() && path[0] == '/') {
        out = SystemRootPath(path);
        return true;
    }
    out = base + "/" + path;
    return StaysInsideFolder(path);
}

// Each member's name is the source, taken relative to the temporary folder, and its value is the
// destination, taken relative to the media folder. A refused pair is skipped and the others are
// still copied.
void copyCapeFiles(const Json::Value& copyFiles, const std::string& tempDir) {
    for (const auto& source : copyFiles.getMemberNames()) {
        std::string from, to;
        if (!capePath(source, tempDir, from) || !capePath(copyFiles[source].asString(), getQLXMediaDir(), to)) {
            printf("Not copying %s: its path leaves its folder\n", source.c_str());
            continue;
        }
        copyFile(from, to);
        setFilePerms(to);
    }
}

void declareI2CDevices(const Json::Value& devices, int bus) {
    std::string path = SystemRootPath("/sys/bus/i2c/devices/i2c-" + std::to_string(bus) + "/new_device");
    for (const auto& device : arrayOf(devices)) {
        std::string text = device.asString();
        // Opened anew for each device, because the kernel takes one write to new_device as one
        // device declaration. The text has the form used in probeEEPROM, a type and an address.
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        writeFully(fd, text.data(), text.size());
        close(fd);
    }
}

// A key with one value becomes a plain string, replacing a member of that name. With the two
// values "a" and "b" it becomes the array ["a", "b"], or they are appended if the member is
// already an array. Appending to a member of another type throws.
void mergeKeyValues(Json::Value& info, const std::map<std::string, std::vector<std::string>>& keyValues) {
    for (const auto& [key, values] : keyValues) {
        if (values.size() == 1) {
            info[key] = values[0];
            continue;
        }
        Json::Value& list = info[key];
        for (const auto& value : values)
            list.append(value);
    }
}

void installDefaults(const std::string& folder) {
    std::vector<std::string> items;
    CapeInfo::getFileList(folder, "", items);
    for (const auto& item : items) {
        std::string target = getQLXMediaDir() + item;
        if (item.back() == '/') {
            // Without its trailing slash the path names a link itself, so makeFolder can replace
            // it.
            makeFolder(target.substr(0, target.size() - 1), 0775);
            continue;
        }
        struct stat st;
        // A default never overwrites a file with content; only a missing or empty target is
        // filled. Ownership is set in either case.
        if (stat(target.c_str(), &st) != 0 || st.st_size == 0)
            copyFile(folder + item, target);
        setOwnerGroup(target);
    }
}

// Works on the temporary folder, so it runs in both modes, and loadFiles later picks up the
// rewritten files. Files that do not parse as JSON are left unchanged.
void markStringConfigs(const std::string& folder) {
    std::vector<std::string> items;
    CapeInfo::getFileList(folder, "", items);
    for (const auto& item : items) {
        Json::Value config;
        if (item.back() == '/' || !cape::LoadJsonFromFile(folder + item, config))
            continue;
        config["supportsSmartReceivers"] = true;
        std::string text = cape::styledJson(config);
        put_file_contents(folder + item, text.data(), text.size());
    }
}

// Applies the instructions in a fixed order. Settings are edited in memory first and written last,
// with a BootActions line added only if something changed. Removal comes before the defaults, so a
// name in both lists ends up with its default value.
void applyInstructions(const Json::Value& info, const std::set<std::string>& removals, const std::string& tempDir,
                       int i2cBus) {
    std::string settingsPath = getQLXMediaDir("/settings");
    Lines settings = readSettings(settingsPath);
    bool changed = removeSettings(settings, removals);
    if (info.isMember("defaultSettings"))
        changed = addDefaultSettings(settings, info["defaultSettings"]) || changed;
    // This may restart the system and not return. The edited settings are then lost, but the next
    // run reads the file again, repeats the edits and gets past this point.
    if (info.isMember("bootConfig"))
        applyBootConfig(info["bootConfig"]);
    if (info.isMember("modules"))
        loadModules(info["modules"]);
    if (info.isMember("copyFiles"))
        copyCapeFiles(info["copyFiles"], tempDir);
    if (info.isMember("i2cDevices"))
        declareI2CDevices(info["i2cDevices"], i2cBus);
    if (changed) {
        settings.push_back(settingLine("BootActions", "settings"));
        writeSettings(settingsPath, settings);
    }
}

} // namespace

// Expects parseEEPROM to have filled the temporary folder, keyValues and serialNumber. In
// read-only mode it changes just the temporary folder. Type errors in the information file leave
// as exceptions, which the detection constructor turns into the corrupt state.
void CapeInfo::processEEPROM() {
    std::string capeTmp = tempDir + "/tmp";
    std::string infoPath = capeTmp + "/cape-info.json";
    Json::Value info;
    if (!FileExists(infoPath)) {
        printf("Did not find cape-info.json\n");
    } else if (cape::LoadJsonFromFile(infoPath, info)) {
        const Json::Value& in = info; // reads add no members
        info["eepromLocation"] = eepromLocation.empty() ? eepromFile : eepromLocation;
        std::set<std::string> removals;
        // Read before the merge, so a key value that happens to be named removeSettings has no
        // influence on the list.
        for (const auto& name : arrayOf(in["removeSettings"]))
            removals.insert(name.asString());
        mergeKeyValues(info, keyValues);
        // Read after the merge, so an id supplied by the key values decides here; serialNumber
        // likewise overrides a merged member of that name.
        std::string id = in["id"].asString();
        if (id != "Unsupported" && id != "Unknown")
            info["serialNumber"] = serialNumber;
        if (!readOnly)
            applyInstructions(in, removals, tempDir, i2cBus);
        // Written back into the temporary folder so that loadFiles hands over the completed
        // information.
        std::string text = cape::styledJson(info);
        put_file_contents(infoPath, text.data(), text.size());
        setFilePerms(infoPath);
    }
    // Done even when cape-info.json is missing or does not parse.
    if (!readOnly)
        installDefaults(capeTmp + "/defaults");
    markStringConfigs(capeTmp + "/strings");
}
