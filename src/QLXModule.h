#pragma once

#include <atomic>
#include <mutex>

// A library of heavy parts (media, images, frame buffer) that the core loads only when something first asks for it,
// so that programs and configurations that never use those parts never map their libraries. The library lies beside
// libqlx and exports one extern "C" function, void* (), that returns its interface object (as a pointer to the
// interface class), which lives as long as the process; the library is never unloaded.
class QLXModule {
public:
    constexpr QLXModule(const char* library, const char* entry) : library(library), entry(entry) {}
    QLXModule(const QLXModule&) = delete;
    using UnavailableHandler = void (*)(const char* library);

    // Told the library's file name whenever a module cannot be loaded, after the error is logged. The daemon shows
    // it to the user; the tools have no such place and leave it unset.
    static void SetUnavailableHandler(UnavailableHandler handler);

    QLXModule& operator=(const QLXModule&) = delete;

    // The interface object, loading the library on the first call; null (logged once) when it cannot be loaded.
    void* Get();
    // The interface object when the library is loaded already, else null; never loads.
    void* Loaded() const { return object.load(std::memory_order_acquire); }

private:
    void load();

    const char* library;
    const char* entry;
    std::once_flag once;
    std::atomic<void*> object{nullptr};
};
