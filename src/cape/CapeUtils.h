#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "cape/CapeInfo.h"

// The process's one way to the attached cape: detection runs once, on the first call, in the mode that call asks
// for; later calls are answered from the files kept in memory.
class CapeUtils {
public:
    static CapeUtils INSTANCE;

    // 0: no cape; 1: the cape's container is corrupt; 2: a cape was found.
    int initCape(bool readOnly);
    CapeInfo& initCapeInfo(bool readOnly);
    bool hasFile(const std::string& path);
    std::vector<uint8_t> getFile(const std::string& path);
    // Loads the pixel-string output configuration of that name; false, leaving the value alone, when there is none.
    bool getStringConfig(const std::string& name, Json::Value& value);

private:
    std::unique_ptr<CapeInfo> info;
};
