#pragma once

#include <string>

// Moves the fuzz target into a throwaway installation before the first input, so that the settings store, the media
// directory and fixed system paths point at temporary folders and nothing a fuzzed input names can touch the build
// tree or the machine:
//   <root>/src/     a link of the target program, which is run again from there
//   <root>/www/     the built settings description and media_root.txt naming media/
//   <root>/media/   the media directory, with its usual folders
//   <root>/system/  the root of fixed system paths (QLX_ROOT)
// The run also gets a network namespace of its own with only a loopback interface, up, so that whatever an input
// makes the code send stays on the machine, and a /dev/shm of its own, so that shared-memory blocks of the same name in
// runs side by side stay apart. The first call forks, runs the copy with the same arguments, removes the
// installation when it ends and exits with its status; the copy's own call returns at once.
void EnterFuzzInstallation(char** argv);

// Moves the calling process into a network namespace of its own, loopback up. A target that binds a fixed port
// calls it once more: libFuzzer's fork mode runs inputs in child processes that would find the port taken.
void IsolateFuzzNetwork();

// Paths inside the installation the target runs in.
std::string FuzzInstallRoot();
std::string FuzzMediaPath(const std::string& relative);
std::string FuzzSystemPath(const std::string& relative);

// Replaces a file with the given bytes (parent folders are created) or removes it.
void WriteFuzzFile(const std::string& path, const std::string& contents);
void RemoveFuzzFile(const std::string& path);

// Log lines of every level are formatted and dropped, so the format paths run without slowing the fuzzer down.
void SilenceFuzzLog();
