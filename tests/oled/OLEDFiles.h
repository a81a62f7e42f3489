#pragma once

#include <string>

#include "SystemRoot.h"

// Writes a file, making its folders.
void PutFile(const std::string& path, const std::string& text);
// The same under the tests' root (QLX_ROOT).
void PutRootFile(const std::string& absolutePath, const std::string& text);
std::string RootFile(const std::string& absolutePath);
void RemoveRootFile(const std::string& absolutePath);
