/*
 * Keeps the path prefix in one string guarded by a mutex; GetRootPrefix returns a copy, so
 * RootPath joins its text outside the lock.
 */
#include "RootPrefix.h"

#include <mutex>

namespace {
std::mutex prefixLock;
std::string rootPrefix;
} // namespace

void SetRootPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(prefixLock);
    rootPrefix = prefix;
}

std::string GetRootPrefix() {
    std::lock_guard<std::mutex> lock(prefixLock);
    return rootPrefix;
}

std::string RootPath(const std::string& absolutePath) {
    return GetRootPrefix() + absolutePath;
}
