/*
 * Answers questions about the attached cape from a single CapeInfo, created by whichever call
 * comes first and kept afterwards. File queries read its in-memory map, and string configurations
 * fall back to the platform's own folder.
 */
#include "cape/CapeUtils.h"

#include "SystemRoot.h"
#include "cape/CapeFiles.h"
#include "common.h"

CapeUtils CapeUtils::INSTANCE;

namespace {

bool parseJson(const std::vector<uint8_t>& bytes, Json::Value& value) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* text = reinterpret_cast<const char*>(bytes.data());
    return reader->parse(text, text + bytes.size(), &value, nullptr);
}

} // namespace

// The mode of later calls is ignored. As the query methods ask for read-only, an installing caller
// must call initCape(false) before them.
CapeInfo& CapeUtils::initCapeInfo(bool readOnly) {
    if (!info)
        info = std::make_unique<CapeInfo>(readOnly);
    return *info;
}

int CapeUtils::initCape(bool readOnly) {
    CapeInfo& cape = initCapeInfo(readOnly);
    // Tested first because a corrupt cape still has its eepromFile set.
    if (cape.corrupt)
        return 1;
    return cape.eepromFile.empty() ? 0 : 2;
}

bool CapeUtils::hasFile(const std::string& path) {
    const auto& files = initCapeInfo(true).files;
    return files.find(path) != files.end();
}

std::vector<uint8_t> CapeUtils::getFile(const std::string& path) {
    const auto& files = initCapeInfo(true).files;
    auto found = files.find(path);
    return found == files.end() ? std::vector<uint8_t>() : found->second;
}

bool CapeUtils::getStringConfig(const std::string& name, Json::Value& value) {
    bool corrupt = initCapeInfo(true).corrupt;
    std::string capeFile = "/tmp/strings/" + name + ".json";
    if (hasFile(capeFile)) {
        // A cape file that does not parse ends the search; the platform's file is not tried.
        if (!parseJson(getFile(capeFile), value))
            return false;
        value["supportsSmartReceivers"] = !corrupt;
        return true;
    }
    std::string platformFile = SystemRootPath("/opt/qlx/capes/") + getPlatformCapeDir() + "/strings/" + name + ".json";
    if (!FileExists(platformFile))
        return false;
    std::string text = GetFileContents(platformFile);
    if (!parseJson(std::vector<uint8_t>(text.begin(), text.end()), value))
        return false;
    // The platform file's own value stands unless the cape is corrupt.
    if (corrupt)
        value["supportsSmartReceivers"] = false;
    return true;
}
