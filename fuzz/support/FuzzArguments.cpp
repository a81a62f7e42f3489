/*
 * Builds an argv from raw bytes and gives the code that parses it a folder of its own to run in.
 * The argument pointers stay valid only while their FuzzArguments object lives.
 */
#include "FuzzArguments.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "FuzzInstall.h"

namespace fs = std::filesystem;

FuzzArguments::FuzzArguments(const char* program, const uint8_t* data, size_t size) {
    texts.emplace_back(program);
    std::string current;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            current += data[i] == '/' ? '_' : (char)data[i];
        }
    }
    // The bytes a, 0, 0, b give "a", "" and "b", but a final 0 adds no empty argument.
    if (!current.empty())
        texts.push_back(current);
    // Pointers wait until texts is complete, since growth moves the strings and would leave
    // earlier pointers dangling.
    for (auto& t : texts)
        pointers.push_back(t.data());
    pointers.push_back(nullptr);
    // getopt starts over, from its first argument and with its state reset.
    optind = 0;
}

FuzzScratchFolder::FuzzScratchFolder()
    : folder(FuzzInstallRoot() + "/scratch"), previous(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    fs::create_directories(folder);
    empty();
    if (chdir(folder.c_str()) != 0)
        abort();
}

FuzzScratchFolder::~FuzzScratchFolder() {
    if (previous >= 0) {
        if (fchdir(previous) != 0)
            abort();
        close(previous);
    }
    empty();
}

// Deletes the entries but keeps the folder itself.
void FuzzScratchFolder::empty() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        fs::remove_all(entry.path(), ec);
}
