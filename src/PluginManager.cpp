/*
 * Builds the registry of plug-ins and passes the player's calls on to them. A plug-in arrives as a
 * shared library or as a directory whose callbacks script is asked what it supports; both routes
 * end in addPlugin, which takes ownership and files the object under the interfaces it implements.
 * Operations with a markable default body go through Hooks lists, which shrink as plug-ins turn
 * out not to override them; media and playlist callbacks use the plain interface list. Loading has
 * to come before dispatch, and Cleanup must drop the raw pointers, then the objects, then the
 * libraries.
 */
#include "PluginManager.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ChildProcess.h"
#include "ScriptQLXPlugin.h"
#include "commands/ScriptCommand.h"
#include "common.h"
#include "log.h"
#include "settings.h"

PluginManager PluginManager::INSTANCE;

namespace {

using QLXPlugins::APIProviderPlugin;
using QLXPlugins::ChannelDataPlugin;
using QLXPlugins::ChannelOutputPlugin;
using QLXPlugins::PlaylistEventPlugin;
using QLXPlugins::Plugin;

// A plug-in name is one path component below "plugins" and part of a library's file name.
bool validPluginName(const std::string& name) {
    // An empty name or "." would make the plug-in directory the "plugins" folder itself, ".."
    // would make it the parent, and a slash would reach further down or elsewhere.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string pluginDir(const std::string& name) {
    return getQLXMediaDir("/plugins/" + name);
}

// Returns the script's path, or an empty string when the plug-in has none. A file named plain
// "callbacks" wins over those with an extension, and among these the order of the list decides:
// with both callbacks.sh and callbacks.py present, the .sh file is used.
std::string findCallbacksScript(const std::string& dir) {
    std::string base = dir + "/callbacks";
    if (FileExists(base)) {
        fputs("Found callback with no extension", stdout);
        return base;
    }
    for (const char* ext : {".sh", ".pl", ".php", ".py"}) {
        if (FileExists(base + ext))
            return base + ext;
    }
    return "";
}

// Asks the callbacks script, through the installation's script runner, which callbacks it supports.
bool queryCallbacks(const std::string& script, std::string& answer) {
    // The runner is the program executed; the script is passed to it as an argument, with
    // "eventScript" in the place of argv[0].
    std::string runner = getQLXDDir("/scripts/eventScript");
    ChildProcess query(runner, {"eventScript", script, "--list"});
    if (!query.runCapturingOutput(answer))
        return false;
    // A failed exec is logged but does not make the query fail; the caller goes on with whatever
    // output was captured.
    if (query.execError())
        LogErr(QLXLogger::INSTANCE.Plugin, "We failed to exec our callbacks query!  %s  %s %s --list\n", runner.c_str(),
               "eventScript", script.c_str());
    TrimWhiteSpace(answer);
    LogExcess(QLXLogger::INSTANCE.Plugin, "Callback output: (%s)\n", answer.c_str());
    return true;
}

// The library a "c++" answer word names: "c++" alone means lib<name>.so, "c++:<path>" a path inside the plug-in.
std::string sharedLibraryFor(const std::string& word, const std::string& dir, const std::string& name) {
    // For "c++:src/libx.so" the character at index 3 is the colon, so substr(4) gives
    // "src/libx.so", taken relative to the plug-in's directory. The size test comes first because
    // plain "c++" has no index 3 to compare.
    if (word.size() > 3 && word[3] == ':')
        return dir + "/" + word.substr(4);
    return dir + "/lib" + name + ".so";
}

// A bare library name is looked for beside the program first: the output libraries are the installation's own,
// and sanitizer builds lose the loader's search through libqlx's run path (their dlopen wrapper is the caller).
void* openLibrary(const std::string& path) {
    // A file found beside the program settles the matter: if it fails to load, the loader's search
    // path is not tried as well. RTLD_NOW resolves the library's functions here, so a missing
    // symbol shows up as a null handle instead of ending the process at a later call.
    if (path.find('/') == std::string::npos) {
        std::string beside = getQLXDDir("/src/" + path);
        if (FileExists(beside))
            return dlopen(beside.c_str(), RTLD_NOW);
    }
    return dlopen(path.c_str(), RTLD_NOW);
}

} // namespace

// unique_ptr does not call its deleter for a null pointer, so dlclose receives only handles that
// dlopen really returned.
void PluginManager::LibraryCloser::operator()(void* handle) const {
    dlclose(handle);
}

// Calls every plug-in on the list once and takes out those whose default body ran. The flag is
// cleared before each call, since a mark left by the previous plug-in would otherwise remove the
// next one too. erase returns the following element, so the iterator must not be advanced in that
// branch.
template <class T> template <class Call> void PluginManager::Hooks<T>::callOverriders(Call call) {
    for (auto it = plugins.begin(); it != plugins.end();) {
        bool& ran = QLXPlugins::defaultBodyRan();
        ran = false;
        call(*it);
        if (ran)
            it = plugins.erase(it);
        else
            ++it;
    }
}

PluginManager::PluginManager() = default;

// Runs for INSTANCE at process exit. A Cleanup made earlier does no harm, because a second one
// finds empty lists.
PluginManager::~PluginManager() {
    Cleanup();
}

void PluginManager::init() {}

// Takes ownership of the plug-in. The interfaces do not derive from Plugin, so each dynamic_cast
// is a cross-cast on the object's real type; one object may land in several lists, or in none but
// the multisync one. Each operation has its own hook list, so a class that overrides just
// registerApis drops out of the unregister list without losing its registration call.
void PluginManager::addPlugin(Plugin* plugin) {
    plugins.emplace_back(plugin);
    multiSyncHooks.plugins.push_back(plugin);
    if (auto* p = dynamic_cast<PlaylistEventPlugin*>(plugin))
        playlistEventPlugins.push_back(p);
    if (auto* p = dynamic_cast<ChannelOutputPlugin*>(plugin))
        channelOutputPlugins.push_back(p);
    if (auto* p = dynamic_cast<ChannelDataPlugin*>(plugin)) {
        channelDataPlugins.push_back(p);
        sequenceDataHooks.plugins.push_back(p);
        channelDataHooks.plugins.push_back(p);
    }
    if (auto* p = dynamic_cast<APIProviderPlugin*>(plugin)) {
        apiProviderPlugins.push_back(p);
        registerApisHooks.plugins.push_back(p);
        unregisterApisHooks.plugins.push_back(p);
        controlCallbackHooks.plugins.push_back(p);
    }
}

// The handle is held by a unique_ptr from the start, so the early returns below unload the library
// again.
Plugin* PluginManager::loadSHLIBPlugin(const std::string& path) {
    LibraryHandle handle(openLibrary(path));
    if (!handle) {
        LogErr(QLXLogger::INSTANCE.Plugin, "Failed to find shlib %s\n", path.c_str());
        return nullptr;
    }
    using CreatePlugin = Plugin* (*)();
    // createPlugin is looked up by its unmangled name, so a library has to export it with C
    // linkage. The object it returns passes into the manager's ownership.
    auto create = reinterpret_cast<CreatePlugin>(dlsym(handle.get(), "createPlugin"));
    if (!create) {
        LogErr(QLXLogger::INSTANCE.Plugin, "Failed to find  createPlugin() function in shlib %s\n", path.c_str());
        return nullptr;
    }
    Plugin* plugin = create();
    if (!plugin) {
        LogErr(QLXLogger::INSTANCE.Plugin, "Failed to create plugin from shlib %s\n", path.c_str());
        return nullptr;
    }
    // Keeping the handle keeps the library mapped; the plug-in's code and virtual tables live
    // there for as long as the object exists.
    libraryHandles.push_back(std::move(handle));
    addPlugin(plugin);
    return plugin;
}

// Returns null for a plug-in that has neither supported callbacks nor a library of its own. Its
// commands are loaded before the script is looked at, so a plug-in that offers nothing but
// commands still works.
Plugin* PluginManager::loadUserPlugin(const std::string& name) {
    if (!validPluginName(name))
        return nullptr;
    LogDebug(QLXLogger::INSTANCE.Plugin, "Found Plugin: (%s)\n", name.c_str());
    std::string dir = pluginDir(name);
    std::string script = findCallbacksScript(dir);
    LoadPluginCommands(name);
    if (script.empty()) {
        LogExcess(QLXLogger::INSTANCE.Plugin, "No callbacks supported by plugin: '%s'\n", name.c_str());
        return nullptr;
    }
    LogDebug(QLXLogger::INSTANCE.Plugin, "Processing Callbacks (%s) for plugin: '%s'\n", script.c_str(), name.c_str());
    std::string answer;
    if (!queryCallbacks(script, answer))
        return nullptr;

    // The scripted object does double duty: it parses the answer, and it becomes the plug-in
    // itself if the answer names callbacks it can serve. In that case "c++" words in the same
    // answer are not looked at.
    auto scripted = std::make_unique<ScriptQLXPlugin>(name, script, answer);
    if (scripted->hasCallbacks()) {
        loadedUserPlugins.insert(name);
        Plugin* plugin = scripted.release();
        addPlugin(plugin);
        return plugin;
    }
    for (const auto& word : scripted->getOtherTypes()) {
        if (startsWith(word, "c++")) {
            // The path is built before the reset, because word may refer to a string inside the
            // scripted object. That object goes before the library's plug-in of the same directory
            // is created, and the first "c++" word ends the search.
            std::string library = sharedLibraryFor(word, dir, name);
            scripted.reset();
            // Recorded before the load, so a library that fails here is not tried again by
            // loadUserPlugins or findPlugin.
            loadedUserPlugins.insert(name);
            return loadSHLIBPlugin(library);
        }
    }
    return nullptr;
}

void PluginManager::loadUserPlugins() {
    std::string dir = getQLXMediaDir("/plugins");
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), &closedir);
    if (!listing) {
        LogWarn(QLXLogger::INSTANCE.Plugin, "Couldn't open the directory %s: (%d): %s\n", dir.c_str(), errno,
                strerror(errno));
        return;
    }
    while (struct dirent* entry = readdir(listing.get())) {
        std::string name = entry->d_name;
        // Leaves out "." and ".." as well as hidden entries.
        if (name[0] == '.')
            continue;
        std::string path = dir + "/" + name;
        struct stat st;
        // lstat does not follow links, so a symbolic link to a directory is not a directory here;
        // it is accepted only if its target holds a file named .linkOK.
        bool isDirectory = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!isDirectory && !FileExists(path + "/.linkOK"))
            continue;
        if (!loadedUserPlugins.count(name))
            loadUserPlugin(name);
    }
}

// Tries the plug-ins already registered, then a library, then the user plug-in directory. Returns
// null after logging when none of them yields the plug-in; the pointer stays owned by the manager.
Plugin* PluginManager::findPlugin(const std::string& name, const std::string& libraryBase) {
    auto byName = [&]() -> Plugin* {
        for (auto& p : plugins) {
            if (p->name == name)
                return p.get();
        }
        return nullptr;
    };
    if (Plugin* p = byName())
        return p;
    // With name "X" and no base this gives "libX.so"; with base "Y" it gives "libY.so", while the
    // registered plug-ins are still searched for "X".
    std::string library = "lib" + (libraryBase.empty() ? name : libraryBase) + ".so";
    // The library is a bare file name searched on the loader's path: a name from a configuration file must not
    // turn it into a path.
    if (validPluginName(name) && library.find('/') == std::string::npos) {
        if (Plugin* p = loadSHLIBPlugin(library))
            return p;
        if (DirectoryExists(pluginDir(name)) && !loadedUserPlugins.count(name))
            loadUserPlugin(name);
    }
    // The directory load may have registered a plug-in under another name, so its name is checked
    // here instead of relying on the load's result.
    if (Plugin* p = byName())
        return p;
    // dlerror returns null when no loader error is pending, as when the name was refused above and
    // nothing was opened.
    const char* error = dlerror();
    LogErr(QLXLogger::INSTANCE.Plugin, "Failed to load plugin: %s     Error: %s\n", library.c_str(),
           error ? error : "");
    return nullptr;
}

// Both playlist operations are pure virtual in their interface, so there is no default body to
// skip and the plain list serves.
void PluginManager::mediaCallback(const Json::Value& playlistEntry, const MediaDetails& details) {
    for (auto* p : playlistEventPlugins)
        p->mediaCallback(playlistEntry, details);
}

void PluginManager::playlistCallback(const Json::Value& playlistEntry, const std::string& action,
                                     const std::string& section, int item) {
    for (auto* p : playlistEventPlugins)
        p->playlistCallback(playlistEntry, action, section, item);
}

// Plug-ins work on the same buffer in the order they were registered, each seeing the changes of
// those before it.
void PluginManager::modifySequenceData(int ms, uint8_t* data) {
    sequenceDataHooks.callOverriders([&](ChannelDataPlugin* p) { p->modifySequenceData(ms, data); });
}

void PluginManager::modifyChannelData(int ms, uint8_t* data) {
    channelDataHooks.callOverriders([&](ChannelDataPlugin* p) { p->modifyChannelData(ms, data); });
}

void PluginManager::registerApis(httpserver::webserver* server) {
    registerApisHooks.callOverriders([&](APIProviderPlugin* p) { p->registerApis(server); });
}

void PluginManager::unregisterApis(httpserver::webserver* server) {
    unregisterApisHooks.callOverriders([&](APIProviderPlugin* p) { p->unregisterApis(server); });
}

void PluginManager::addControlCallbacks(FdCallbackMap& callbacks) {
    controlCallbackHooks.callOverriders([&](APIProviderPlugin* p) { p->addControlCallbacks(callbacks); });
}

// The name is compared inside the call, so a plug-in the data is not meant for leaves the flag
// clear and keeps its place on the list. Plug-ins sharing the name all receive the data.
void PluginManager::multiSyncData(const std::string& name, const uint8_t* data, int length) {
    multiSyncHooks.callOverriders([&](Plugin* p) {
        if (p->name == name)
            p->multiSyncData(data, length);
    });
}

// The interface and hook lists hold plain pointers into plugins, so they are emptied first. A
// plug-in's destructor is code inside its library, which is why the handles are closed last.
void PluginManager::Cleanup() {
    playlistEventPlugins.clear();
    channelOutputPlugins.clear();
    channelDataPlugins.clear();
    apiProviderPlugins.clear();
    for (auto* hooks : {&sequenceDataHooks, &channelDataHooks})
        hooks->plugins.clear();
    for (auto* hooks : {&registerApisHooks, &unregisterApisHooks, &controlCallbackHooks})
        hooks->plugins.clear();
    multiSyncHooks.plugins.clear();
    // Last registered first; every object goes before any library is unloaded.
    while (!plugins.empty())
        plugins.pop_back();
    for (auto& handle : libraryHandles)
        handle.reset();
    libraryHandles.clear();
}
