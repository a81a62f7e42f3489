#include "pins/RaspberryPiModel.h"

#include <algorithm>
#include <cctype>

#include "fileutils.h"

namespace RaspberryPiModel {

std::string ReadOwn() {
    return GetFileContents("/proc/device-tree/model");
}

std::string NameOf(const std::string& model) {
    std::string name = model.substr(0, model.find('\0'));
    const size_t revision = name.find(" Rev ");
    if (revision != std::string::npos)
        name.erase(revision);
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
    return name;
}

std::string RefusalReason(const std::string& model, std::span<const std::string_view> supported,
                          const std::string& library) {
    const std::string name = NameOf(model);
    if (std::find(supported.begin(), supported.end(), name) != supported.end())
        return "";
    if (name.rfind("Raspberry Pi", 0) != 0)
        return "this machine is not a Raspberry Pi, and " + library + " drives only a Raspberry Pi's peripherals";
    return library + " does not support the " + name + " (it drives the Raspberry Pi models up to the Pi 4)";
}

} // namespace RaspberryPiModel
