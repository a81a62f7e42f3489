#include "RaspberryPiModel.h"

#include <algorithm>
#include <iterator>

#include "fileutils.h"
#include "stringutils.h"

namespace {

// Models by name without their revision, as the firmware and the kernel's own device trees write them.
constexpr const char* BCM2835_LIBRARY_MODELS[] = {
    // BCM2835
    "Raspberry Pi Model A", "Raspberry Pi Model B", "Raspberry Pi Model A Plus", "Raspberry Pi Model B Plus",
    "Raspberry Pi Model A+", "Raspberry Pi Model B+", "Raspberry Pi Compute Module", "Raspberry Pi Zero",
    "Raspberry Pi Zero W",
    // BCM2836, and BCM2837 from its revision 1.2 on
    "Raspberry Pi 2 Model B",
    // BCM2837
    "Raspberry Pi 3 Model B", "Raspberry Pi 3 Model B Plus", "Raspberry Pi 3 Model A Plus", "Raspberry Pi 3 Model B+",
    "Raspberry Pi 3 Model A+", "Raspberry Pi Compute Module 3", "Raspberry Pi Compute Module 3 Plus",
    "Raspberry Pi Compute Module 3+", "Raspberry Pi Zero 2 W",
    // BCM2711
    "Raspberry Pi 4 Model B", "Raspberry Pi 400", "Raspberry Pi Compute Module 4", "Raspberry Pi Compute Module 4S"};

// The model without " Rev ..." and anything after it.
std::string withoutRevision(const std::string& model) {
    return model.substr(0, model.find(" Rev "));
}

} // namespace

std::string ReadBoardModel() {
    std::string model = GetFileContents("/proc/device-tree/model");
    return model.substr(0, model.find('\0'));
}

bool IsRaspberryPiModel(const std::string& model) {
    return contains(model, "Raspberry Pi");
}

bool Bcm2835LibrarySupports(const std::string& model) {
    std::string name = withoutRevision(model);
    return std::find(std::begin(BCM2835_LIBRARY_MODELS), std::end(BCM2835_LIBRARY_MODELS), name) !=
           std::end(BCM2835_LIBRARY_MODELS);
}
