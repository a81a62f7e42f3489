/*
 * Prefixes a path with QLX_ROOT, which is read once, on the first call.
 */
#include "SystemRoot.h"

#include <cstdlib>

std::string SystemRootPath(const std::string& absolutePath) {
    static const std::string root = [] {
        const char* env = getenv("QLX_ROOT");
        return std::string(env ? env : "");
    }();
    return root + absolutePath;
}
