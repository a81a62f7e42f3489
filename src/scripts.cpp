#include "scripts.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common.h"
#include "log.h"
#include "processutils.h"
#include "settings.h"

extern char** environ;

namespace {

constexpr size_t MAX_SCRIPT_PATH = 1023;
constexpr size_t MAX_ARGS = 127; // plus the terminating null
constexpr size_t MAX_SCRIPT_WORDS = 126;

// Variables that change how the runner or the script's interpreter loads and runs code.
bool isDangerousEnvName(const std::string& name) {
    static const char* const exact[] = {"BASH_ENV", "ENV", "IFS", "PATH", "NODE_OPTIONS", "GCONV_PATH"};
    static const char* const prefixes[] = {"LD_", "PERL5", "PYTHON"};
    for (const char* e : exact) {
        if (name == e)
            return true;
    }
    for (const char* p : prefixes) {
        if (startsWith(name, p))
            return true;
    }
    return false;
}

bool isValidEnvName(const std::string& name) {
    if (name.empty() || !(isalpha((unsigned char)name[0]) || name[0] == '_'))
        return false;
    for (char c : name) {
        if (!(isalnum((unsigned char)c) || c == '_'))
            return false;
    }
    return true;
}

std::vector<std::string> splitAtSpaceRuns(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(' ', pos);
        if (start == std::string::npos)
            break;
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(start, end - start));
        pos = end;
    }
    return words;
}

// Words in single or double quotes become one argument; a quote left open drops the words after it.
void appendQuotedArgs(const std::string& scriptArgs, std::vector<std::string>& args) {
    if (scriptArgs.empty())
        return;
    std::string accumulator;
    char quote = '\0';
    for (const std::string& word : split(scriptArgs, ' ')) {
        if (accumulator.empty()) {
            if (word.empty() || (word[0] != '"' && word[0] != '\'')) {
                args.push_back(word);
                continue;
            }
            quote = word[0];
            accumulator = word.substr(1);
            if (accumulator.empty())
                continue;
        } else {
            accumulator += " " + word;
        }
        if (accumulator.back() == quote) {
            args.push_back(accumulator.substr(0, accumulator.size() - 1));
            accumulator.clear();
            quote = '\0';
        }
    }
}

bool envHasName(const std::vector<std::string>& env, const std::string& name) {
    for (const std::string& entry : env) {
        if (entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0)
            return true;
    }
    return false;
}

// Adds name=value unless the name is already present, as setenv without overwrite would.
void addEnv(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    if (!envHasName(env, name))
        env.push_back(name + "=" + value);
}

std::vector<std::string> buildEnvironment(const std::string& script, const std::string& scriptArgs,
                                          const std::vector<std::pair<std::string, std::string>>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; e++)
        env.push_back(*e);
    addEnv(env, "QLX_SCRIPT", script);
    addEnv(env, "QLX_SCRIPTARGS", scriptArgs);
    for (const auto& [name, value] : extraEnv) {
        if (!isValidEnvName(name) || isDangerousEnvName(name)) {
            LogWarn(QLXLogger::INSTANCE.Command, "Refusing environment variable '%s' for script %s\n", name.c_str(),
                    script.c_str());
            continue;
        }
        addEnv(env, name, value);
    }
    return env;
}

// Writes the prepared message and the error text with one direct write: the child may not log through the
// parent's logger, whose locks another thread may have held at the fork.
[[noreturn]] void childFail(const std::string& message, int error) {
    const char* reason = strerrordesc_np(error);
    if (!reason)
        reason = "Unknown error";
    struct iovec parts[3] = {{const_cast<char*>(message.data()), message.size()},
                             {const_cast<char*>(reason), strlen(reason)},
                             {const_cast<char*>("\n"), 1}};
    ssize_t ignored = writev(STDERR_FILENO, parts, 3);
    (void)ignored;
    _exit(1);
}

} // namespace

int RunScript(const std::string& script, const std::string& scriptArgs) {
    return RunScript(script, scriptArgs, {});
}

int RunScript(const std::string& script, const std::string& scriptArgs,
              const std::vector<std::pair<std::string, std::string>>& extraEnv) {
    LogDebug(QLXLogger::INSTANCE.Command, "Script %s:  Args: %s\n", script.c_str(), scriptArgs.c_str());

    std::vector<std::string> scriptWords = splitAtSpaceRuns(script);
    const std::string name = scriptWords.empty() ? "" : scriptWords[0];
    // A backslash is refused too: the runner or the script's interpreter may take it as a separator.
    if (!StaysInsideFolder(name) || contains(name, "\\")) {
        LogErr(QLXLogger::INSTANCE.Command, "Refusing to run script '%s': it must lie inside the scripts folder\n",
               script.c_str());
        return -1;
    }

    const std::string folder = getQLXMediaDir("/scripts");
    const std::string runner = getQLXDDir("") + "/scripts/eventScript";
    // Only the script text is split into words, so a scripts folder whose path holds spaces still works.
    std::string pathText = folder + "/" + script;
    if (pathText.size() > MAX_SCRIPT_PATH)
        pathText.resize(MAX_SCRIPT_PATH);
    std::vector<std::string> pathWords =
        splitAtSpaceRuns(pathText.substr(std::min(pathText.size(), folder.size() + 1)));
    if (pathWords.empty()) {
        LogErr(QLXLogger::INSTANCE.Command, "Refusing to run script '%s': its path is too long\n", script.c_str());
        return -1;
    }
    pathWords[0] = folder + "/" + pathWords[0];

    std::vector<std::string> args{pathWords[0], pathWords[0]};
    for (size_t i = 1; i < pathWords.size() && args.size() < MAX_SCRIPT_WORDS; i++)
        args.push_back(pathWords[i]);
    appendQuotedArgs(scriptArgs, args);
    if (args.size() > MAX_ARGS)
        args.resize(MAX_ARGS);
    for (size_t i = 0; i < args.size(); i++)
        LogExcess(QLXLogger::INSTANCE.Command, "Script Arg %d:  %s\n", (int)i, args[i].c_str());

    // Everything the child needs is built here: between fork and exec it may neither allocate nor take locks.
    std::vector<std::string> env = buildEnvironment(script, scriptArgs, extraEnv);
    std::vector<char*> argv = ExecPointers(args);
    std::vector<char*> envp = ExecPointers(env);
    const std::string chdirFailure = "Unable to change directory to " + folder + ": ";
    const std::string execFailure = "RunScript(), ERROR, we shouldn't be here, this means that execvp() failed trying "
                                    "to run '" +
                                    runner + " " + args[0] + "': ";

    pid_t pid = ForkChild();
    if (pid != 0)
        return pid;

    CloseOpenFiles();
    if (chdir(folder.c_str()) != 0)
        childFail(chdirFailure, errno);
    execve(runner.c_str(), argv.data(), envp.data());
    childFail(execFailure, errno);
}
