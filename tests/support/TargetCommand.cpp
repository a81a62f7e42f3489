/*
 * Reads the start of a program's file to tell whether it was built for the target, and if so puts
 * the emulator's words in front of the argument vector. Without QLX_TARGET_EMULATOR the vector
 * comes back as given.
 */
#include "TargetCommand.h"

#include <elf.h>

#include <cstring>
#include <fstream>

namespace {

#if defined(QLX_TARGET_EMULATOR)
#if defined(__aarch64__)
constexpr uint16_t TARGET_MACHINE = EM_AARCH64;
#elif defined(__arm__)
constexpr uint16_t TARGET_MACHINE = EM_ARM;
#endif

// e_machine sits at the same offset in 32- and 64-bit ELF headers; the ELF data is little-endian on both targets.
bool BuiltForTarget(const std::string& path) {
    if (path.find('/') == std::string::npos)
        return false;
    // EI_NIDENT is 16, so these 20 bytes end right after e_machine at offset 18. A shorter or
    // unreadable file fails the read and is started directly.
    unsigned char header[EI_NIDENT + 4] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(header), sizeof(header)) || memcmp(header, ELFMAG, SELFMAG) != 0)
        return false;
    uint16_t machine;
    memcpy(&machine, header + EI_NIDENT + 2, sizeof(machine));
    return machine == TARGET_MACHINE;
}
#endif

} // namespace

std::vector<std::string> TargetCommand(std::vector<std::string> argv) {
#if defined(QLX_TARGET_EMULATOR)
    if (!argv.empty() && BuiltForTarget(argv[0]))
        argv.insert(argv.begin(), {QLX_TARGET_EMULATOR, "-L", QLX_TARGET_ROOT});
#endif
    return argv;
}

std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> out;
    // Reallocating or resizing any of these strings afterwards can leave its pointer dangling.
    for (std::string& a : strings)
        out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}
