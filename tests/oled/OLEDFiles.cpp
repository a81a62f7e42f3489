/*
 * File helpers for the tests; the Root variants first map the path with SystemRootPath().
 */
#include "OLEDFiles.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

void PutFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the text can be read back on
    // return.
    std::ofstream(path, std::ios::binary) << text;
}

void PutRootFile(const std::string& absolutePath, const std::string& text) {
    PutFile(SystemRootPath(absolutePath), text);
}

std::string RootFile(const std::string& absolutePath) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(SystemRootPath(absolutePath), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void RemoveRootFile(const std::string& absolutePath) {
    unlink(SystemRootPath(absolutePath).c_str());
}
