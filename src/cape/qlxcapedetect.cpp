// Identifies the attached cape and installs what it carries, leaving its hand-over files in the media "tmp" folder.
#include <cstdlib>

#include "cape/CapeFiles.h"
#include "cape/CapeUtils.h"

int main(int, char**) {
    emptyFolder(capeMediaDir() + "/tmp");
    int status = CapeUtils::INSTANCE.initCape(false);
    if (status == 0 || status == 1)
        exit(-1);
    return 0;
}
