/*
 * Scans the command line for the help and version options and ends the program at the first one
 * found.
 */
#include "InfoOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qlx-version.h"

namespace {

const char* const OPTIONS_TEXT = "\n"
                                 "Options:\n"
                                 "  -h, --help     This text.\n"
                                 "  -V, --version  Print the version information.\n"
                                 "Any other argument is ignored.\n";

} // namespace

void HandleInfoOptions(int argc, char** argv, const char* usageText) {
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
            // The usage text is itself the printf format, so a literal percent sign in it has to
            // be doubled.
            printf(usageText, argv[0]);
            fputs(OPTIONS_TEXT, stdout);
            exit(0);
        }
        if (!strcmp(argv[i], "-V") || !strcmp(argv[i], "--version")) {
            printVersionInfo();
            exit(0);
        }
    }
}
