/*
 * Runs one cape detection from start to end, all of it driven by the read-only/install
 * constructor. It makes a private temporary folder, waits for the I2C bus, copies the EEPROM's
 * content or falls back to an image file, and has that image parsed and processed inside the
 * folder. loadFiles then copies the results to the media folder in install mode and into memory in
 * both modes, after which the temporary folder is removed. The steps share the object's fields, so
 * their order matters.
 */
#include "cape/CapeInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>

#include "SystemRoot.h"
#include "cape/CapeFiles.h"
#include "common.h"
#include "settings.h"

namespace {

// Each check is followed by a 10 ms wait, so 1500 checks last about 15 seconds and 200 about 2
// seconds. Bus 0 is accepted in place of the wanted bus only after 101 waits, about one second.
constexpr int BUS_CHECKS = 1500;
constexpr int BUS_CHECKS_BEFORE_BUS_ZERO = 101;
constexpr int EEPROM_CHECKS = 1500;
constexpr int EEPROM_RETRY_CHECKS = 200;
constexpr long WAIT_NS = 10 * 1000 * 1000;

void sleepTenMs() {
    // When a signal interrupts the sleep, nanosleep stores the remaining time in left, so the loop
    // sleeps only for the rest.
    struct timespec left = {0, WAIT_NS};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::string busPath(int bus, const std::string& file) {
    return SystemRootPath("/sys/bus/i2c/devices/i2c-" + std::to_string(bus) + "/" + file);
}

bool hasMagic(const std::string& path) {
    char magic[6] = {};
    FILE* file = fopen(path.c_str(), "rbe");
    if (!file)
        return false;
    size_t got = fread(magic, 1, sizeof(magic), file);
    fclose(file);
    return got >= 5 && memcmp(magic, "QLX02", 5) == 0;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::string text = GetFileContents(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

std::function<void()> CapeInfo::i2cWait = sleepTenMs;

CapeInfo::CapeInfo(const std::string& eepromFile, const std::string& tempDir, ToolRunner runTool)
    : eepromFile(eepromFile), tempDir(tempDir), runTool(std::move(runTool)) {}

CapeInfo::CapeInfo(bool readOnly) : readOnly(readOnly), runTool(exec) {
    std::string tmpl = SystemRootPath("/tmp/qlxcuXXXXXX");
    // mkdtemp writes the final name into tmpl. If it fails, eepromFile stays empty and the run
    // counts as having found no cape.
    if (!mkdtemp(tmpl.data())) {
        printf("Could not create a temporary folder %s - %s\n", tmpl.c_str(), strerror(errno));
        return;
    }
    tempDir = tmpl;
    mkdir((tempDir + "/tmp").c_str(), 0700);
    findCapeEEPROM();
    if (!eepromFile.empty()) {
        try {
            parseEEPROM();
            processEEPROM();
        } catch (const std::exception& e) {
            // The run goes on after this: eepromFile stays set, and whatever was already unpacked
            // is still loaded below.
            corrupt = true;
            printf("Corrupt EEPROM: %s\n", e.what());
        }
    }
    loadFiles();
    // Must follow loadFiles, which reads the files' bytes out of this folder.
    removeTree(tempDir);
}

bool CapeInfo::waitForFile(const std::string& path, int checks) {
    for (int i = 0; i < checks; i++) {
        if (FileExists(path))
            return true;
        i2cWait();
    }
    // One last look after the final wait, so a file that appears during it is not missed.
    return FileExists(path);
}

void CapeInfo::findCapeEEPROM() {
    bool busZero = FileExists(busPath(0, "new_device"));
    for (int i = 0; i < BUS_CHECKS; i++) {
        if (FileExists(busPath(i2cBus, "new_device")) || (i >= BUS_CHECKS_BEFORE_BUS_ZERO && busZero))
            break;
        i2cWait();
    }
    probeEEPROM();

    std::string fallbacks[] = {SystemRootPath("/opt/qlx-vendor/cape-eeprom.bin"),
                               getQLXMediaDir("/config/cape-eeprom.bin")};
    // The candidates are tried in order: the copy made by probeEEPROM, the vendor image, the image
    // in the media config folder, and finally whatever mapV5Config makes of that last path.
    if (!FileExists(eepromFile)) {
        printf("EEPROM file doesn't exist %s.\n", eepromFile.c_str());
        eepromFile = fallbacks[0];
    }
    if (!FileExists(eepromFile))
        eepromFile = fallbacks[1];
    if (!FileExists(eepromFile))
        eepromFile = mapV5Config(eepromFile);
    if (!FileExists(eepromFile)) {
        printf("Could not detect any cape\n");
        eepromFile.clear();
        return;
    }
    printf("Using %s\n", eepromFile.c_str());
    if (!hasMagic(eepromFile)) {
        printf("EEPROM header miss-match\n");
        eepromFile = fallbacks[1];
        if (!FileExists(eepromFile))
            eepromFile.clear();
        else
            printf("Using %s\n", eepromFile.c_str());
    }
}

void CapeInfo::probeEEPROM() {
    std::string bus = std::to_string(i2cBus);
    // Only address 0x50 is probed. i2cdetect prints "--" for an address that does not answer;
    // "UU", an address already held by a driver, therefore counts as present.
    std::string answer = exec("i2cdetect", {"-y", "-r", bus, "0x50", "0x50"});
    if (answer.empty() || contains(answer, "--")) {
        printf("Did not find eeprom on i2c.\n");
        return;
    }
    std::string sysfs = SystemRootPath("/sys/bus/i2c/devices/" + bus + "-0050/eeprom");
    eepromFile = sysfs;
    if (!FileExists(sysfs)) {
        // Writing the device type and address asks the kernel to create the device, and its eeprom
        // file may take a while to appear. If it does not come within the first wait, the request
        // is made once more with a shorter one.
        writeAttribute(busPath(i2cBus, "new_device"), "24c256 0x50");
        if (!waitForFile(sysfs, EEPROM_CHECKS)) {
            writeAttribute(busPath(i2cBus, "new_device"), "24c256 0x50");
            waitForFile(sysfs, EEPROM_RETRY_CHECKS);
        }
    }
    if (!FileExists(sysfs))
        printf("Couldn't get eeprom\n");
    std::string copy = getQLXMediaDir("/tmp/eeprom.bin");
    printf("Copyng eeprom %s -> %s\n", sysfs.c_str(), copy.c_str());
    // An image left by an earlier run must not pass for this cape's when the source cannot be
    // opened.
    unlink(copy.c_str());
    copyFile(sysfs, copy);
    // From here eepromFile names the copy, while eepromLocation keeps the sysfs path for
    // processEEPROM to record.
    eepromLocation = sysfs;
    std::string location = getQLXMediaDir("/tmp/eeprom_location.txt");
    put_file_contents(location, sysfs.data(), sysfs.size());
    eepromFile = copy;
    // Deleting the device takes its sysfs file away, so this has to come after the copy.
    writeAttribute(busPath(i2cBus, "delete_device"), "0x50");
}

void CapeInfo::loadFiles() {
    if (tempDir.empty())
        return;
    std::vector<std::string> items;
    if (!readOnly) {
        getFileList(tempDir + "/tmp", "", items);
        std::string target = getQLXMediaDir("/tmp");
        for (const auto& item : items) {
            if (item.back() == '/') {
                // The trailing slash is cut off because lstat would follow a link through it, and
                // makeFolder would then not notice the link.
                makeFolder(target + item.substr(0, item.size() - 1), 0775);
                setOwnerGroup(target + item);
            } else {
                copyFile(tempDir + "/tmp" + item, target + item);
                setFilePerms(target + item);
            }
        }
        items.clear();
    }
    getFileList(tempDir, "", items);
    for (const auto& item : items) {
        // Keys are paths relative to the temporary folder, such as "/tmp/strings/name.json", the
        // form in which CapeUtils looks them up.
        if (item.back() != '/')
            files[item] = readBytes(tempDir + item);
    }
}
