#pragma once

#include <string>
#include <utility>
#include <vector>

// Starts a script of the media "scripts" folder in a child process through the installation's script runner and
// returns the child's process id at once (-1 when no child was created). script is the file name, optionally
// followed by space-separated words; scriptArgs is split at spaces with single or double quotes grouping words.
// extraEnv pairs join the child's environment without replacing inherited variables.
int RunScript(const std::string& script, const std::string& scriptArgs,
              const std::vector<std::pair<std::string, std::string>>& extraEnv);
int RunScript(const std::string& script, const std::string& scriptArgs);
