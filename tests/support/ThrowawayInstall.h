#pragma once

#include <string>
#include <vector>

#include "TestSupport.h"

// What a program run inside a throwaway installation left behind.
struct ProgramRun {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// A temporary installation, removed with everything in it on destruction, so that programs that cache their directories
// and read fixed files run in parallel without touching the build tree or each other:
//   src/      hard links of libqlx.so, the libraries beside it and the programs added
//   www/      settings.json (a copy of the built one) and media_root.txt naming media/
//   scripts/  a get_uuid that prints a fixed identifier
//   media/    the media directory
class ThrowawayInstall;

// For test mains: outside a throwaway installation, the test program runs a hard link of itself inside a new one (the
// same arguments, the fixed-path root cleared) and returns its exit status.
bool InThrowawayInstall();
int RunInThrowawayInstall(int argc, char** argv);

class ThrowawayInstall {
public:
    ThrowawayInstall();

    static std::string BuiltTool(const std::string& name);    // a program of tests/tools
    static std::string BuiltProgram(const std::string& name); // a deliverable program of src/

    const std::string& Root() const { return dir.path(); }
    std::string Path(const std::string& relative) const { return dir.file(relative); }
    std::string MediaDir() const { return Path("media"); }

    // Links a built program into src/ and returns its path there.
    std::string AddProgram(const std::string& builtPath);

    // Replaces a file (never writing through a hard link into the build tree); parent folders are created.
    void WriteFile(const std::string& relative, const std::string& contents, bool executable = false) const;
    std::string ReadFile(const std::string& relative) const;
    void RemoveFile(const std::string& relative) const;

    // Runs a program with the given extra "NAME=value" environment entries and waits for it.
    ProgramRun Run(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) const;

private:
    void LinkInto(const std::string& source, const std::string& relative) const;

    TempDir dir;
};
