#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A command line from fuzz bytes: arguments separated by 0x00, program name first. Every "/" becomes "_", so that
// whatever file an argument names lies in the current folder.
class FuzzArguments {
public:
    FuzzArguments(const char* program, const uint8_t* data, size_t size);
    int argc() const { return (int)pointers.size() - 1; }
    char** argv() { return pointers.data(); }

private:
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

// Runs in a scratch folder of the installation, emptied before and after, and back in the old folder at the end.
class FuzzScratchFolder {
public:
    FuzzScratchFolder();
    ~FuzzScratchFolder();
    FuzzScratchFolder(const FuzzScratchFolder&) = delete;
    FuzzScratchFolder& operator=(const FuzzScratchFolder&) = delete;
    const std::string& path() const { return folder; }

private:
    void empty() const;
    std::string folder;
    int previous;
};
