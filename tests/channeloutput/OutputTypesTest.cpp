#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Plugins.h"
#include "channeloutput/OutputTypes.h"

namespace fs = std::filesystem;

namespace {

const std::string LIBRARY_PREFIX = "libqlx-co-";

// Where the build puts the product's plug-in libraries: beside qlxd.
fs::path productPluginDir() {
    return fs::path(QLX_BUILD_DIR) / "src";
}

std::set<std::string> builtTypes() {
    std::set<std::string> types;
    for (const auto& entry : fs::directory_iterator(productPluginDir())) {
        std::string stem = entry.path().stem().string();
        if (entry.path().extension() == ".so" && stem.rfind(LIBRARY_PREFIX, 0) == 0)
            types.insert(stem.substr(LIBRARY_PREFIX.size()));
    }
    return types;
}

// The names of one set that the other lacks, for the failure message.
std::string notIn(const std::set<std::string>& names, const std::set<std::string>& other) {
    std::string text;
    for (const std::string& name : names) {
        if (!other.count(name))
            text += " " + name;
    }
    return text;
}

} // namespace

// A type listed without its library, or a library built without its row, would leave an output the set-up cannot
// load or a plug-in nothing names.
TEST(OutputTypes, EveryTypeHasABuiltLibraryAndEveryLibraryARow) {
    std::set<std::string> listed;
    for (const OutputType& row : OUTPUT_TYPES)
        EXPECT_TRUE(listed.emplace(row.type).second) << "listed twice: " << row.type;
    std::set<std::string> built = builtTypes();
    EXPECT_EQ(notIn(listed, built), "") << "listed without a library";
    EXPECT_EQ(notIn(built, listed), "") << "built without a row";
}

// The library the set-up loads for a type makes a channel-output plug-in carrying the table's name for it.
TEST(OutputTypes, EachLibraryMakesThePluginItsRowNames) {
    for (const OutputType& row : OUTPUT_TYPES) {
        SCOPED_TRACE(std::string(row.type));
        fs::path path = productPluginDir() / (LIBRARY_PREFIX + std::string(row.type) + ".so");
        void* library = dlopen(path.c_str(), RTLD_NOW);
        if (!library) {
            ADD_FAILURE() << dlerror();
            continue;
        }
        auto create = reinterpret_cast<QLXPlugins::Plugin* (*)()>(dlsym(library, "createPlugin"));
        ASSERT_NE(create, nullptr);
        std::unique_ptr<QLXPlugins::Plugin> plugin(create());
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->name, row.plugin);
        EXPECT_NE(dynamic_cast<QLXPlugins::ChannelOutputPlugin*>(plugin.get()), nullptr);
        plugin.reset();
        dlclose(library);
    }
}

// An older name equal to a listed type would make that type's plug-in unreachable; names nobody lists pass through
// (user plug-ins may provide them).
TEST(OutputTypes, ListedAndUnknownTypesLoadThemselves) {
    for (const OutputType& row : OUTPUT_TYPES)
        EXPECT_EQ(remappedOutputType(row.type), row.type);
    EXPECT_EQ(remappedOutputType("NoSuchOutput"), "NoSuchOutput");
}
