#pragma once

#include <string>

#include "SystemRoot.h"

// Writes a file under the tests' root (QLX_ROOT), making its folders.
void PutRootFile(const std::string& absolutePath, const std::string& text);
std::string RootFile(const std::string& absolutePath);
void RemoveRootFile(const std::string& absolutePath);
