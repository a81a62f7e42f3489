// Stands in for the installation's script runner in tests: appends one JSON line with its argument vector,
// environment, working directory and open descriptors to record.json beside itself.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <json/json.h>

extern char** environ;

int main(int argc, char** argv) {
    Json::Value record;
    for (int i = 0; i < argc; i++)
        record["argv"].append(argv[i]);
    record["env"] = Json::objectValue;
    // environ ends with a null pointer.
    for (char** e = environ; *e; e++) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        // Splits at the first '=', so A=b=c gives A the value "b=c". An entry without '=' becomes
        // a name with an empty value.
        record["env"][entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    char cwd[PATH_MAX];
    record["cwd"] = getcwd(cwd, sizeof(cwd)) ? cwd : "";
    DIR* fds = opendir("/proc/self/fd");
    for (struct dirent* d; fds && (d = readdir(fds));) {
        // Skips the dot entries and the descriptor opendir itself holds, which the caller did not
        // pass on.
        if (d->d_name[0] != '.' && atoi(d->d_name) != dirfd(fds))
            record["fds"].append(atoi(d->d_name));
    }
    if (fds)
        closedir(fds);

    char self[PATH_MAX];
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    std::string path = self;
    // /opt/x/run becomes /opt/x/record.json, whatever the working directory.
    path = path.substr(0, path.rfind('/')) + "/record.json";
    Json::StreamWriterBuilder builder;
    // Empty indentation keeps the object on one line, so each run appends exactly one.
    builder["indentation"] = "";
    FILE* f = fopen(path.c_str(), "a");
    if (!f)
        return 1;
    fprintf(f, "%s\n", Json::writeString(builder, record).c_str());
    fclose(f);
    return 0;
}
