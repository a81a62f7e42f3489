// Reading a cape container: header, file and archive records, key/value records; and the virtual image chosen
// from an old pixel-string configuration.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <json/json.h>

#include "SafeJson.h"
#include "SystemRoot.h"
#include "cape/CapeFiles.h"
#include "cape/CapeInfo.h"
#include "common.h"
#include "settings.h"

namespace {

// Fields have fixed widths and follow each other without separators, so reading one with the wrong
// width shifts everything after it. Numbers are decimal text: six characters keep a record length
// at or below 999999.
constexpr int MAGIC_WIDTH = 6;
constexpr int NAME_WIDTH = 26;
constexpr int VERSION_WIDTH = 10;
constexpr int SERIAL_WIDTH = 16;
constexpr int LENGTH_WIDTH = 6;
constexpr int TYPE_WIDTH = 2;
constexpr int PATH_WIDTH = 64;
constexpr int KEY_WIDTH = 12;
constexpr size_t PAYLOAD_RESERVE = 32768;

constexpr int TYPE_PLAIN = 0;
constexpr int TYPE_ZIP = 1;
constexpr int TYPE_TGZ = 2;
constexpr int TYPE_TBZ = 3;
constexpr int FIRST_NON_FILE_TYPE = 50;
constexpr int TYPE_KEY_VALUE = 97;

// Key: output type, ":" and subType; value: the virtual image's name.
const std::map<std::string, std::string> CONFIG_EEPROM_UPGRADE_MAP = {
    {"RPIWS281X:Morvek", "Morvek"},
};

// std::stoi throws when the field does not begin with a number or the number overflows, so a
// malformed field ends the whole parse with an exception.
int readNumber(FILE* file, int width) {
    return std::stoi(read_string(file, width));
}

void reportSkip(const std::string& path, int type, int length) {
    printf("Don't know how to handle -%s- with type %d and length %d\n", path.c_str(), type, length);
}

// Empty lines are dropped, which lets callers look at a line's first character without a check.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : split(text, '\n')) {
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

// Archive listings end folder names with '/', so "etc/" is judged as "etc".
bool memberNameIsSafe(std::string name) {
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name.empty() || StaysInsideFolder(name);
}

// "lrwxrwxrwx user/group 0 date time NAME -> TARGET" and "hrw-r--r-- ... NAME link to TARGET".
bool tarEntryIsSafe(const std::string& verbose, const std::string& name) {
    if (verbose.empty() || (verbose[0] != 'l' && verbose[0] != 'h'))
        return true;
    std::string separator = verbose[0] == 'l' ? " -> " : " link to ";
    size_t at = verbose.find(" " + name + separator);
    // A link line that does not contain its own name and separator gives no target to judge, so
    // the entry is refused.
    if (at == std::string::npos)
        return false;
    std::string target = verbose.substr(at + 1 + name.size() + separator.size());
    // A symbolic link's target is relative to the folder the link sits in, so it is judged
    // together with the link's name. A hard link's target names another member, counted from the
    // archive's root.
    return verbose[0] == 'l' ? linkStaysInside(name, target) : StaysInsideFolder(target);
}

// The old configuration is the user's file: values of an unexpected type read as 0, never as an error.
int integerOf(const Json::Value& value) {
    if (value.isString())
        return atoi(value.asCString());
    // asInt throws for arrays, objects and numbers outside int's range; asking first turns those
    // into 0.
    return value.isConvertibleTo(Json::intValue) ? value.asInt() : 0;
}

} // namespace

// Reads the header fields, then records until one has length 0. A file that cannot be opened or
// lacks the magic returns early with the header fields untouched, while a format error throws and
// leaves whatever was read before it in place.
void CapeInfo::parseEEPROM() {
    std::vector<char> buffer;
    buffer.reserve(PAYLOAD_RESERVE);
    FILE* file = fopen(eepromFile.c_str(), "rbe");
    if (!file) {
        printf("Failed to open eeprom: %s\n", eepromFile.c_str());
        printf("   error: %s\n", strerror(errno));
        return;
    }
    // Closed however the reading ends: format errors leave as exceptions.
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, fclose);
    char magic[MAGIC_WIDTH] = {};
    if (fread(magic, 1, sizeof(magic), file) != sizeof(magic) || memcmp(magic, "QLX02", 5) != 0)
        return;
    capeName = read_string(file, NAME_WIDTH);
    capeVersion = read_string(file, VERSION_WIDTH);
    serialNumber = read_string(file, SERIAL_WIDTH);
    printf("Found cape %s, Version %s, Serial Number: %s\n", capeName.c_str(), capeVersion.c_str(),
           serialNumber.c_str());

    int length = readNumber(file, LENGTH_WIDTH);
    // The length comes before the type, and what it counts depends on that type: a file record's
    // 64-byte path is extra, while a key/value record's 12-byte key is included. A key/value
    // length of 20 therefore leaves 8 bytes of value.
    while (length != 0) {
        int type = readNumber(file, TYPE_WIDTH);
        // Checked before any branch uses it: a negative length would become a huge buffer size or
        // move the file position backwards.
        if (length < 0)
            throw std::length_error("negative record length");
        // Unknown types below 50 also go this way, because the path field has to be consumed
        // before their payload can be skipped.
        if (type < FIRST_NON_FILE_TYPE) {
            readFileRecord(file, type, length, buffer);
        } else if (type == TYPE_KEY_VALUE) {
            if (length < KEY_WIDTH)
                throw std::length_error("key/value record shorter than its key");
            std::string key = read_string(file, KEY_WIDTH);
            // A key may occur more than once; its values are kept in file order.
            keyValues[key].push_back(read_string(file, length - KEY_WIDTH));
        } else {
            fseek(file, length, SEEK_CUR);
            reportSkip("", type, length);
        }
        length = readNumber(file, LENGTH_WIDTH);
    }
}

void CapeInfo::readFileRecord(FILE* file, int type, int length, std::vector<char>& buffer) {
    std::string path = read_string(file, PATH_WIDTH);
    std::string fullPath = tempDir + "/" + path;
    bool known = type >= TYPE_PLAIN && type <= TYPE_TBZ;
    // An embedded NUL would make the system calls, which stop at it, see a shorter path than the
    // one checked here. Links are looked for on each record because an archive unpacked by an
    // earlier record may have created one.
    bool confined = StaysInsideFolder(path) && path.find('\0') == std::string::npos && !pathHasLink(tempDir, path);
    if (!known || !confined) {
        // The payload still has to be passed over, or the next length would be read from the
        // middle of it.
        fseek(file, length, SEEK_CUR);
        reportSkip(fullPath, type, length);
        return;
    }
    buffer.resize((size_t)length);
    // A truncated container yields fewer bytes than announced, and only those are written. The
    // buffer is reused between records, so its size says nothing about the data actually read.
    size_t got = fread(buffer.data(), 1, buffer.size(), file);
    // Folders the container names but has not made yet are made here, inside the temporary folder.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir((tempDir + "/" + path.substr(0, slash)).c_str(), 0775);
    put_file_contents(fullPath, buffer.data(), got);
    // An archive is first stored like a plain file, since the unpacking tools need a path;
    // extractArchive deletes it afterwards, whether or not it was unpacked.
    if (type != TYPE_PLAIN)
        extractArchive(type, fullPath);
    printf("- extracted file: %s\n", fullPath.c_str());
}

void CapeInfo::extractArchive(int type, const std::string& archive) {
    std::string folder = archive.substr(0, archive.rfind('/'));
    if (!archiveIsSafe(type, archive)) {
        printf("Not extracting %s: it holds paths or links leading out of its folder\n", archive.c_str());
    } else if (type == TYPE_ZIP) {
        // Overwrite without asking: nobody answers a prompt at boot.
        runTool("unzip", {"-o", "-d", folder, archive});
    } else {
        runTool("tar", {"-C", folder, type == TYPE_TGZ ? "-xzf" : "-xjf", archive});
    }
    unlink(archive.c_str());
}

// Decides from the tools' listings alone, before anything is unpacked. One unacceptable member
// refuses the entire archive.
bool CapeInfo::archiveIsSafe(int type, const std::string& archive) {
    if (type == TYPE_ZIP) {
        for (const auto& name : lines(runTool("unzip", {"-Z1", archive}))) {
            if (!memberNameIsSafe(name))
                return false;
        }
        // The listing shows a member's kind but not a link's target, so no link member is let through.
        for (const auto& line : lines(runTool("unzip", {"-Z", archive}))) {
            if (line[0] == 'l')
                return false;
        }
        return true;
    }
    std::string option = type == TYPE_TGZ ? "z" : "j";
    std::vector<std::string> names = lines(runTool("tar", {"-t" + option + "f", archive}));
    std::vector<std::string> verbose = lines(runTool("tar", {"-tv" + option + "f", archive}));
    // The two listings are paired by index, so differing counts, as when a line break in a name
    // splits one entry, would match names with the wrong details.
    if (names.size() != verbose.size())
        return false;
    for (size_t i = 0; i < names.size(); i++) {
        if (!memberNameIsSafe(names[i]) || !tarEntryIsSafe(verbose[i], names[i]))
            return false;
    }
    return true;
}

// Returns the given path unchanged unless the first channel output is enabled and a matching image
// exists. Only then is the image copied to the media folder, readOnly cleared and the copy's path
// returned.
std::string CapeInfo::mapV5Config(const std::string& path) {
    std::string capesDir = SystemRootPath("/opt/qlx/capes/") + getPlatformCapeDir();
    Json::Value config;
    std::string configPath = getQLXMediaDir("/config/co-pixelStrings.json");
    if (!cape::LoadJsonFromFile(configPath, config))
        return path;
    const Json::Value& outputs = config["channelOutputs"];
    if (!outputs.isArray() || outputs.empty() || !outputs[0].isObject())
        return path;
    const Json::Value& first = outputs[0];
    if (integerOf(first["enabled"]) == 0)
        return path;
    std::string pinout = first.isMember("pinoutVersion") ? textOf(first["pinoutVersion"]) : "1.x";
    auto found = CONFIG_EEPROM_UPGRADE_MAP.find(textOf(first["type"]) + ":" + textOf(first["subType"]));
    std::string name = found == CONFIG_EEPROM_UPGRADE_MAP.end() ? "" : found->second;
    // Type "RPIWS281X", subType "Morvek" and pinout "2.x" lead to "Morvekv2-eeprom.bin". A
    // combination missing from the map leaves the base name empty, and the file check below then
    // decides.
    if (pinout == "2.x")
        name += "v2";
    std::string image = capesDir + "/" + name + "-eeprom.bin";
    if (!FileExists(image))
        return path;
    printf("Installing new virtual eeprom based on prior string configuration: %s\n", name.c_str());
    std::string installed = getQLXMediaDir("/config/cape-eeprom.bin");
    copyFile(image, installed);
    setFilePerms(installed);
    readOnly = false;
    return installed;
}

// Lists a tree depth first, each folder before its contents and with a trailing '/': prefix "tmp"
// holding "a.txt" gives "tmp/" and "tmp/a.txt". Siblings come in readdir's order, which is not
// sorted.
void CapeInfo::getFileList(const std::string& path, const std::string& prefix, std::vector<std::string>& list) {
    struct stat st;
    // Links are not listed: the cape's tree is handed over as plain files and folders.
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return;
    if (!S_ISDIR(st.st_mode)) {
        list.push_back(prefix);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return;
    list.push_back(prefix + "/");
    // Names are collected first so that the folder is closed before descending; however deep the
    // tree, one directory handle is open at a time.
    std::vector<std::string> entries;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            entries.push_back(name);
    }
    closedir(dir);
    for (const auto& name : entries)
        getFileList(path + "/" + name, prefix + "/" + name, list);
}
