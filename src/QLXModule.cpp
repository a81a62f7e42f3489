#include "QLXModule.h"

#include <dlfcn.h>

#include <string>

#include "common.h"
#include "log.h"
#include "settings.h"

namespace {

// The library is the installation's own, beside the programs. The bare name is the last resort: sanitizer builds
// lose the search through libqlx's run path.
void* openModule(const char* library) {
    std::string beside = getQLXDDir(std::string("/src/") + library);
    if (FileExists(beside))
        return dlopen(beside.c_str(), RTLD_NOW);
    return dlopen(library, RTLD_NOW);
}

std::atomic<QLXModule::UnavailableHandler> unavailableHandler{nullptr};

void reportUnavailable(const char* library) {
    if (QLXModule::UnavailableHandler handler = unavailableHandler.load())
        handler(library);
}

} // namespace

void QLXModule::SetUnavailableHandler(UnavailableHandler handler) {
    unavailableHandler = handler;
}

void* QLXModule::Get() {
    std::call_once(once, [this] { load(); });
    return Loaded();
}

void QLXModule::load() {
    // A program that links the module's units (a test, a fuzz target) has the entry already.
    if (void* linked = dlsym(RTLD_DEFAULT, entry)) {
        object.store(reinterpret_cast<void* (*)()>(linked)(), std::memory_order_release);
        return;
    }
    void* handle = openModule(library);
    if (!handle) {
        LogErr(QLXLogger::INSTANCE.General, "Could not load %s: %s\n", library, dlerror());
        reportUnavailable(library);
        return;
    }
    auto create = reinterpret_cast<void* (*)()>(dlsym(handle, entry));
    if (!create) {
        LogErr(QLXLogger::INSTANCE.General, "%s has no %s\n", library, entry);
        reportUnavailable(library);
        return;
    }
    object.store(create(), std::memory_order_release);
}
