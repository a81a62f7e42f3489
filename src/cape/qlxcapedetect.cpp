// Identifies the attached cape and installs what it carries, leaving its hand-over files in the media "tmp" folder.
#include <cstdlib>

#include "InfoOptions.h"
#include "cape/CapeFiles.h"
#include "cape/CapeUtils.h"
#include "settings.h"

namespace {

const char* const USAGE_TEXT =
    "Usage: %s [OPTION]\n"
    "\n"
    "qlxcapedetect identifies the attached cape and installs what it carries. It first empties the media\n"
    "directory's tmp folder, then leaves the cape's hand-over files there.\n"
    "Exit status: 0 when a cape was found, 255 when none was or its EEPROM is corrupt.\n";

} // namespace

int main(int argc, char** argv) {
    HandleInfoOptions(argc, argv, USAGE_TEXT);
    emptyFolder(getQLXMediaDir("/tmp"));
    int status = CapeUtils::INSTANCE.initCape(false);
    if (status == 0 || status == 1)
        exit(-1);
    return 0;
}
