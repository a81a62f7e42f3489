#pragma once

#include <string>

// For test programs that run inside a throwaway installation (tests/support/main): puts the plug-in libraries
// built for the tests where the loader looks for them, and a stand-in for the installation's script runner.

// A library of <build>/tests/plugins.
std::string TestPluginLibrary(const std::string& fileName);

// Hard-links (or copies) a file to destination, replacing what is there; parent folders are created.
void PlaceFile(const std::string& source, const std::string& destination);

// Every libqlx-co-*.so built for the tests, beside libqlx in the installation's src/.
void InstallTestOutputPlugins();

// The installation's "scripts/eventScript": runs the script given as its first argument with the rest.
void InstallScriptRunner();

// Writes a file, replacing it, with parent folders; executable adds the execute bits.
void WriteTestFile(const std::string& path, const std::string& contents, bool executable = false);
