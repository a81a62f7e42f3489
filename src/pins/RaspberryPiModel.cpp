/*
 * Reduces a device-tree model text to the bare board name and matches it against lists of names,
 * so that a caller can learn whether a peripheral library may start on this machine and, if not,
 * why. NameOf does the normalising and the checks go through it, so they take raw text with a
 * revision or a trailing NUL. A match needs the whole name, so a board that is missing from a list
 * is refused.
 */
#include "pins/RaspberryPiModel.h"

#include <algorithm>
#include <cctype>

#include "fileutils.h"

namespace RaspberryPiModel {

namespace {

// Models by name without their revision, as the firmware and the kernel's own device trees write them.
constexpr std::string_view BCM2835_LIBRARY_MODELS[] = {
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

} // namespace

std::string ReadOwn() {
    std::string model = GetFileContents("/proc/device-tree/model");
    return model.substr(0, model.find('\0'));
}

std::string NameOf(const std::string& model) {
    std::string name = model.substr(0, model.find('\0'));
    // The spaces on both sides keep a name that merely contains the letters "Rev" whole.
    const size_t revision = name.find(" Rev ");
    if (revision != std::string::npos)
        name.erase(revision);
    // The cast is needed because isspace is undefined for negative char values.
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
    return name;
}

bool IsRaspberryPi(const std::string& model) {
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    return NameOf(model).rfind("Raspberry Pi", 0) == 0;
}

bool IsOneOf(const std::string& model, std::span<const std::string_view> supported) {
    return std::find(supported.begin(), supported.end(), NameOf(model)) != supported.end();
}

bool Bcm2835LibrarySupports(const std::string& model) {
    return IsOneOf(model, BCM2835_LIBRARY_MODELS);
}

std::string RefusalReason(const std::string& model, std::span<const std::string_view> supported,
                          const std::string& library) {
    if (IsOneOf(model, supported))
        return "";
    // Asked after the list, so the two refusals differ: an empty model ends here, an unlisted Pi
    // gets the message below.
    if (!IsRaspberryPi(model))
        return "this machine is not a Raspberry Pi, and " + library + " drives only a Raspberry Pi's peripherals";
    return library + " does not support the " + NameOf(model) + " (it drives the Raspberry Pi models up to the Pi 4)";
}

} // namespace RaspberryPiModel
