/*
 * Fills the test installation by replacing files, not writing through them: the destination is
 * removed first, so if it was a hard link, the file that shares its data keeps its contents.
 */
#include "PluginTestSupport.h"

#include <filesystem>

#include "TestSupport.h"
#include "settings.h"

namespace fs = std::filesystem;

std::string TestPluginLibrary(const std::string& fileName) {
    return std::string(QLX_BUILD_DIR) + "/tests/plugins/" + fileName;
}

void PlaceFile(const std::string& source, const std::string& destination) {
    fs::create_directories(fs::path(destination).parent_path());
    fs::remove(destination);
    std::error_code ec;
    fs::create_hard_link(source, destination, ec);
    // A hard link cannot cross file systems, so a copy takes over when linking fails.
    if (ec)
        fs::copy_file(source, destination);
}

void InstallTestOutputPlugins() {
    for (const auto& entry : fs::directory_iterator(TestPluginLibrary(""))) {
        std::string name = entry.path().filename().string();
        // rfind() from position 0 is a starts-with test; other libraries in the folder are left
        // out.
        if (name.rfind("libqlx-co-", 0) == 0)
            PlaceFile(entry.path().string(), getQLXDDir("/src/" + name));
    }
}

void InstallScriptRunner() {
    // The shift drops the script's own path, so "$@" passes on just its arguments.
    WriteTestFile(getQLXDDir("/scripts/eventScript"), "#!/bin/sh\nscript=\"$1\"\nshift\nexec \"$script\" \"$@\"\n",
                  true);
}

void WriteTestFile(const std::string& path, const std::string& contents, bool executable) {
    fs::create_directories(fs::path(path).parent_path());
    fs::remove(path);
    WriteWholeFile(path, contents);
    if (executable)
        fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
}
