// Arbitrary bytes as a cape EEPROM image: header, length and type fields, file records with their paths, archive
// records (the extraction tools are not run: their listings read as empty) and key/value records.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "FuzzInstall.h"
#include "cape/CapeFiles.h"
#include "cape/CapeInfo.h"

namespace {

std::string noTool(const std::string&, const std::vector<std::string>&) {
    return "";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    // The reader prints what it finds; that output is not what is being tested.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string image = FuzzSystemPath("cape.bin");
    const std::string dir = FuzzSystemPath("capetmp");
    WriteFuzzFile(image, std::string(reinterpret_cast<const char*>(data), size));
    WriteFuzzFile(dir + "/tmp/.keep", "");
    CapeInfo cape(image, dir, noTool);
    try {
        cape.parseEEPROM();
    } catch (const std::exception&) {
        // a format error: the cape counts as corrupt
    }
    removeTree(dir);
    return 0;
}
