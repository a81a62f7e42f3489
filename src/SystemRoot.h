#pragma once

#include <string>

// Fixed system paths (locales, board files, sysfs) go through here so that tests can run the programs in a
// temporary tree: the environment variable QLX_ROOT, when set, is put in front of every such path.
std::string SystemRootPath(const std::string& absolutePath);
