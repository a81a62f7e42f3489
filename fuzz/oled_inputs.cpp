// Arbitrary bytes as what the status display program reads from outside: the first byte picks the reader, the rest
// is the text. 0 a daemon status reply, 1 a bridge statistics reply, 2 a cape picture (XBM), 3 a WiFi QR text,
// 4-6 the wired-network files (interface, dns, resolv.conf, then written back), 7 gpio.json, 8 cape-inputs.json,
// 9 cape-info.json.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BridgeStatsPage.h"
#include "FuzzInstall.h"
#include "NetworkSettings.h"
#include "OLEDImages.h"
#include "QLXOLEDUtils.h"
#include "QLXStatusOLEDPage.h"
#include "common.h"
#include "jsonutils.h"
#include "pins/DisplayHandOverBlock.h"
#include "pins/PinCapabilities.h"
#include "pins/TmpFilePinCapabilities.h"

namespace {

// Set once by LLVMFuzzerInitialize and reused for every input, so anything the page remembers from
// one reply is still there for the next.
QLXStatusOLEDPage* statusPage = nullptr;

void statusReply(const std::string& text) {
    Json::Value report;
    if (!LoadJsonFromString(text, report))
        return;
    std::vector<std::string> lines;
    statusPage->getLinesPage0(lines, report, true);
    statusPage->getLinesPage1(lines, report, false);
    statusPage->checkIfStatusChanged(report);
}

// Only one reader runs per input, but both files are written back, so the output also covers
// settings the chosen reader never touched.
void networkFiles(uint8_t which, const std::string& text) {
    NetworkSettings settings;
    if (which == 4)
        settings.readInterfaceFile(text);
    else if (which == 5)
        settings.readDNSFile(text);
    else
        settings.readResolvConf(text);
    // Whatever was read, what is written back holds only the two protocol words and plain addresses.
    for (const std::string& line : split(settings.interfaceFileText() + settings.dnsFileText(), '\n')) {
        // Without an equals sign, find gives npos and eq + 1 wraps to 0, so the whole line is
        // checked as the value.
        size_t eq = line.find('=');
        std::string value = line.substr(eq + 1);
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (line.rfind("INTERFACE=", 0) == 0 || line.rfind("PROTO=", 0) == 0)
            continue;
        if (!IsStorableAddress(value))
            abort();
    }
}

void inputFile(uint8_t which, const std::string& text) {
    static const char* PATHS[] = {"gpio.json", "cape-inputs.json", "cape-info.json"};
    // The caller passes only 7 to 9, which become indexes 0 to 2; a smaller number would read
    // outside the array.
    std::string path = FuzzSystemPath(PATHS[which - 7]);
    WriteFuzzFile(path, text);
    QLXOLEDUtils utils(0);
    if (which == 7)
        utils.parseInputActionFromGPIO(path);
    else if (which == 8)
        utils.parseInputActions(path);
    else
        utils.setupControlPin(path);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    // libFuzzer reports on stderr, so this drops only what the code under test prints.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    // Static because InitGPIO is handed its address, and the pins are used after this function
    // returns.
    static TmpFilePinProvider pins;
    PinCapabilities::InitGPIO("QLXOLED", &pins);
    // The process id keeps fuzzers running side by side from sharing a block name.
    DisplayHandOverBlock::SetName("qlxoled-fuzz-" + std::to_string(getpid()));
    WriteFuzzFile(FuzzSystemPath("tmp/.keep"), "");
    statusPage = new QLXStatusOLEDPage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The remainder makes every byte value pick a reader: 57 gives 7, gpio.json.
    uint8_t which = data[0] % 10;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    OLEDBitmap image;
    bool tooWide = false;
    switch (which) {
    case 0:
        statusReply(text);
        break;
    case 1: {
        Json::Value reply;
        if (LoadJsonFromString(text, reply))
            BridgeStatsPage::StatsLines(reply);
        break;
    }
    case 2:
        ReadXBM(text, image);
        break;
    case 3:
        // The second argument, 0 to 79, comes from the text's own first byte, which also stays in
        // the text; an empty text uses 66.
        ReadQRText(text, size > 1 ? data[1] % 80 : 66, image, tooWide);
        break;
    case 4:
    case 5:
    case 6:
        networkFiles(which, text);
        break;
    default:
        inputFile(which, text);
    }
    // Rows are rounded up to whole bytes: 9 wide by 5 high needs 2 * 5 = 10 bytes. Only readers 2
    // and 3 fill the image.
    if (image.drawable() && image.bytes.size() < (size_t)image.height * ((image.width + 7) / 8))
        abort();
    return 0;
}
