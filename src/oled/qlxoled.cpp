// The status display program: a small OLED or character LCD beside the daemon, with the board's buttons.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "InfoOptions.h"
#include "OLEDPage.h"
#include "QLXOLEDUtils.h"
#include "pins/DisplayHandOverBlock.h"
#include "pins/PiGPIOPinCapabilities.h"
#include "pins/PinCapabilities.h"
#include "settings.h"

namespace {

const char* const USAGE_TEXT =
    "Usage: %s [OPTION]\n"
    "\n"
    "qlxoled shows the player's status on a small OLED or character LCD on the I2C bus (the setting\n"
    "LEDDisplayType) and reads the board's buttons; it hands the bus to qlxd when asked.\n"
    "Exit status: 0 without a display and inputs, or after SIGTERM; 1 after SIGINT.\n";

} // namespace

int main(int argc, char** argv) {
    HandleInfoOptions(argc, argv, USAGE_TEXT);
    // Messages are read line by line (a journal, a test), also when standard output is a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Tests name their own hand-over block so they never meet a real display's.
    if (const char* name = getenv("QLX_OLED_BLOCK"))
        DisplayHandOverBlock::SetName(name);
    PinCapabilities::InitGPIO("QLXOLED", new PiGPIOPinProvider());
    printf("QLX OLED Status Display Driver\n");
    LoadSettings(argv[0]);
    int type = getSettingInt("LEDDisplayType", 0);
    printf("    Led Type: %d\n", type);
    fflush(stdout);
    if (!OLEDPage::InitializeDisplay(type))
        type = 0;

    struct sigaction action = {};
    action.sa_handler = QLXOLEDUtils::RecordSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);

    QLXOLEDUtils utils(type);
    int status = utils.run();
    fflush(stdout);
    return status;
}
