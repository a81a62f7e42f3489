/*
 * Sends HTTP requests by running the curl program and collecting its reply. Fetch turns a request
 * into curl options and hands them to Run, which sends the body to a temporary file and reads the
 * status and content type from curl's standard output. Capture does the spawning and returns that
 * output as text.
 */
#include "CurlClient.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// A file in the temporary directory, removed when it goes out of scope.
class TempFile {
public:
    TempFile() {
        char name[] = "/tmp/qlx-curl-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
        }
        path = name;
    }
    ~TempFile() { std::remove(path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::string Read() const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The unnamed stream is flushed and closed at the end of the statement, so curl can read the
    // data afterwards.
    void Write(const std::string& data) const { std::ofstream(path, std::ios::binary) << data; }

    std::string path;
};

// Runs argv and returns what it wrote to standard output.
std::string Capture(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) {
        return "";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading, or the loop below would never see end of
    // file.
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof(buffer))) > 0) {
        text.append(buffer, n);
    }
    close(out[0]);
    // pid is set only if the spawn succeeded.
    if (spawned == 0) {
        int status;
        waitpid(pid, &status, 0);
    }
    return text;
}

} // namespace

CurlReply CurlClient::Run(const std::vector<std::string>& args) {
    TempFile body;
    // With the body going to a file, standard output holds just the status and type, such as
    // "200", a line feed and "text/html". The -g option keeps curl from expanding brackets and
    // braces in the URL.
    std::vector<std::string> argv = {
        "curl", "-s", "-g", "--max-time", "60", "-o", body.path, "-w", "%{http_code}\n%{content_type}"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::istringstream written(Capture(argv));
    CurlReply reply;
    written >> reply.status;
    // Skips the line feed that the number leaves behind; otherwise getline would return an empty
    // type.
    written.ignore(1);
    std::getline(written, reply.contentType);
    reply.body = body.Read();
    return reply;
}

CurlReply CurlClient::Fetch(const std::string& method, const std::string& url, const std::string& body,
                            const std::vector<std::string>& headers) {
    // Declared at this level so that the file still exists while Run is executing.
    TempFile upload;
    std::vector<std::string> args = {"-X", method};
    for (const std::string& h : headers) {
        args.insert(args.end(), {"-H", h});
    }
    if (!body.empty()) {
        upload.Write(body);
        args.insert(args.end(), {"--data-binary", "@" + upload.path});
    }
    args.push_back(url);
    return Run(args);
}
