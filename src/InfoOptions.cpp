#include "InfoOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qlx-version.h"

void HandleInfoOptions(int argc, char** argv, const char* usageText) {
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
            printf(usageText, argv[0]);
            exit(0);
        }
        if (!strcmp(argv[i], "-V") || !strcmp(argv[i], "--version")) {
            printVersionInfo();
            exit(0);
        }
    }
}
