/*
 * Drives WS281x strings by painting their waveform into frame-buffer pages. Init reads the ports,
 * groups them into banks, opens the frame buffer and has InitializeWS281x paint the part of the
 * signal that stays the same in all pages. For each frame PrepData then writes only the pixels
 * that depend on channel data, and SendData shows the page. The painting and the per-frame pass
 * both walk bankList and share curLatch, bitPos and the line geometry, so a change to the layout
 * in one must be matched in the other.
 */
#include "DPIPixelsOutput.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "SafeJson.h"
#include "Warnings.h"
#include "cape/CapeUtils.h"
#include "channeloutput/BufferBudget.h"
#include "channeloutput/PixelStringTester.h"
#include "log.h"
#include "pins/PinCapabilities.h"
#include "urlutils.h"

namespace {

constexpr int BPP = 3;
// A line carries 120 WS281x bits in both supported widths, (362 - 2) / 3 and (1084 - 4) / 9, which
// makes 15 bytes for each string.
constexpr int BYTES_PER_LINE = 15;

// An empty range gives 0, which is how a bank without strings ends up with no data rows.
int largestCount(const std::vector<std::unique_ptr<PixelString>>& strings, int first, int end) {
    int largest = 0;
    for (int i = first; i < end; i++)
        largest = std::max(largest, strings[i]->channelCount);
    return largest;
}

} // namespace

DPIPixelsOutput::DPIPixelsOutput(unsigned int startChannel, unsigned int channelCount)
    : ChannelOutput(startChannel, channelCount) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "DPIPixelsOutput::DPIPixelsOutput(%u, %u)\n", startChannel, channelCount);
    // -1 marks a data line without a pin, and the code that builds pixel values skips it. Entry j
    // belongs to line j, not to a port: string bank.first + j of any bank goes out on it.
    bitPos.fill(-1);
}

DPIPixelsOutput::~DPIPixelsOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "DPIPixelsOutput::~DPIPixelsOutput()\n");
}

int DPIPixelsOutput::GetDPIPinBitPosition(const std::string& name) {
    static const std::map<std::string, int> POSITIONS = {
        {"P1-7", 7},   {"P1-29", 6},  {"P1-31", 5},  {"P1-26", 4},  {"P1-24", 3},  {"P1-21", 2},
        {"P1-19", 1},  {"P1-23", 0},  {"P1-32", 15}, {"P1-33", 14}, {"P1-8", 13},  {"P1-10", 12},
        {"P1-36", 11}, {"P1-11", 10}, {"P1-12", 9},  {"P1-35", 8},  {"P1-38", 23}, {"P1-40", 22},
        {"P1-15", 21}, {"P1-16", 20}, {"P1-18", 19}, {"P1-22", 18}, {"P1-37", 17}, {"P1-13", 16}};
    auto it = POSITIONS.find(name);
    return it == POSITIONS.end() ? -1 : it->second;
}

// Returning false lets callers report and leave in one statement; in Init it converts to 0, the
// failure result.
bool DPIPixelsOutput::fail(const std::string& log, const std::string& warning) {
    LogErr(QLXLogger::INSTANCE.ChannelOut, "%s", log.c_str());
    WarningHolder::AddWarning(warning);
    return false;
}

int DPIPixelsOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "DPIPixelsOutput::Init(JSON)\n");
    std::string subType = textOf(memberOf(config, "subType"));
    if (subType.empty())
        subType = "DPIPixels";

    Json::Value pinConfig;
    CapeUtils::INSTANCE.initCape(true);
    if (!CapeUtils::INSTANCE.getStringConfig(subType, pinConfig))
        return fail("Could not read pin configuration for " + subType + "\n",
                    "DPIPixels: Could not read pin configuration for " + subType);
    config["base"] = pinConfig;

    if (!readPorts(config, pinConfig))
        return 0;
    // Only trailing empty strings can go. One in the middle has to stay, because a string's index
    // decides its bank and data line.
    while (!strings.empty() && strings.back()->channelCount == 0)
        strings.pop_back();
    stringCount = static_cast<int>(strings.size());
    // This replaces longestString with the sum over the banks, so it must run before the budget
    // check and before the row mask is sized.
    if (latchMode)
        computeBankRows();
    if (!FitsBufferBudget("DPIPixels output", BufferBytes({longestString, stringCount})))
        return 0;
    buildRowMask();
    // banks() reads the string count, bank rows and latch masks, so all of them must be final
    // here.
    bankList = banks();
    streams.resize(strings.size());

    fb = std::make_unique<FrameBuffer>();
    Json::Value fbConfig;
    fbConfig["Device"] = device;
    fbConfig["BitsPerPixel"] = 24;
    fbConfig["Pages"] = 3;
    fbConfig["Width"] = 0;
    fbConfig["Height"] = 0;
    if (!fb->FBInit(fbConfig))
        return fail("Error: cannot open FrameBuffer device for " + device + ".\n",
                    "DPIPixels: Could not open FrameBuffer device for " + device);
    if (!FrameBufferIsConfigured())
        return fail("Error: FrameBuffer " + device + " is not configured for DPI Pixels.\n",
                    "DPIPixels: FrameBuffer " + device + " is not configured for DPI Pixels");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "The framebuffer device %s was opened successfully.\n", device.c_str());
    // The protocol test comes first, so nothing is painted for a protocol other than ws2811.
    if (protocol != "ws2811" || !InitializeWS281x())
        return fail("Error initializing pixel protocol, Channel Output will be disabled.\n",
                    "DPIPixels: Error initializing pixel protocol");

    PixelString::AutoCreateOverlayModels(strings);
    return ChannelOutput::Init(config);
}

// Pairs each configured output with the pin entry of the same index; surplus entries on either
// side are ignored. It also finds where the banks start, which setUpLatches and checkLines need
// afterwards.
bool DPIPixelsOutput::readPorts(const Json::Value& config, const Json::Value& pinConfig) {
    const Json::Value& outputs = memberOf(config, "outputs");
    const Json::Value& pinOutputs = memberOf(pinConfig, "outputs");
    std::vector<std::string> pinNames;
    std::vector<bool> ownLine;
    for (Json::ArrayIndex i = 0;
         outputs.isArray() && pinOutputs.isArray() && i < outputs.size() && i < pinOutputs.size() && i < MAX_PORTS;
         i++) {
        auto ps = std::make_unique<PixelString>(true);
        Json::Value portPins = pinOutputs[i];
        if (!ps->Init(outputs[i], &portPins))
            return false;
        longestString = std::max(longestString, ps->channelCount);
        std::string pin;
        const std::string own = textOf(memberOf(portPins, "pin"));
        const Json::Value& shared = memberOf(portPins, "sharedOutput");
        ownLine.push_back(!own.empty() && own[0] == 'P');
        if (!own.empty()) {
            if (own[0] == 'P') {
                pin = own;
                if (i < DPI_LINES)
                    bitPos[i] = GetDPIPinBitPosition(own);
            }
        } else if (!shared.isNull()) {
            // A shared output refers to an earlier port by index. An index that is negative or not
            // yet read gives an empty pin name.
            const int k = intOf(shared, -1);
            pin = k >= 0 && k < static_cast<int>(pinNames.size()) ? pinNames[k] : "";
            // The first port that shares a pin opens bank 1. Bank 2 opens at the first port whose
            // pin is already listed twice: if ports 0 and 1 own pins and ports 2 and 3 share them,
            // port 4 sharing port 0 finds that pin at 0 and 2, so bank 2 starts at 4.
            if (firstStringInBank1 == 0) {
                firstStringInBank1 = static_cast<int>(i);
            } else if (firstStringInBank2 == 0 && std::count(pinNames.begin(), pinNames.end(), pin) == 2) {
                firstStringInBank2 = static_cast<int>(i);
            }
        }
        // An empty name is stored too, which keeps pinNames aligned with strings for later
        // sharedOutput lookups and for enablePins.
        pinNames.push_back(pin);
        strings.push_back(std::move(ps));
    }
    if (pinConfig.isMember("latches"))
        setUpLatches(pinConfig["latches"]);
    // The check runs before enablePins, so a refused layout leaves the string pins unconfigured.
    if (!checkLines(ownLine))
        return false;
    enablePins(pinNames);
    return true;
}

// Only 24 lines exist: a layout that gives a later port a line of its own, or puts more than 24 ports in a bank
// that is not the last, cannot be driven.
bool DPIPixelsOutput::checkLines(const std::vector<bool>& ownLine) {
    // bitPos has 24 entries and readPorts fills it only for ports below that, so a later port can
    // only reuse a line.
    for (size_t i = DPI_LINES; i < ownLine.size(); i++)
        if (ownLine[i])
            return fail("DPIPixels: port " + std::to_string(i + 1) + " has a data line of its own past line 24\n",
                        "DPIPixels: port " + std::to_string(i + 1) + " cannot have a data line of its own");
    const int ports = static_cast<int>(ownLine.size());
    const int bank0End = latchMode ? std::min(ports, firstStringInBank1) : ports;
    const int bank1End = latchMode ? std::min(ports, firstStringInBank2) : 0;
    // The inner min keeps the size of bank 1 from going negative when there are fewer ports than
    // its start. With 48 ports and bank 1 starting at 24, both banks hold exactly 24 and pass.
    if (bank0End > DPI_LINES || bank1End - std::min(firstStringInBank1, bank1End) > DPI_LINES)
        return fail("DPIPixels: more than 24 ports in one bank\n",
                    "DPIPixels: more than 24 ports share the data lines in one bank");
    return true;
}

void DPIPixelsOutput::setUpLatches(const Json::Value& latches) {
    latchMode = true;
    LatchPinAMask = LatchPinBMask = LatchPinCMask = 0;
    // A start of 0 means that no such bank was found. Moving it to MAX_PORTS puts it past the last
    // string, so the bank comes out empty once clamped to the string count.
    if (firstStringInBank1 == 0)
        firstStringInBank1 = MAX_PORTS;
    if (firstStringInBank2 == 0)
        firstStringInBank2 = MAX_PORTS;
    int* masks[3] = {&LatchPinAMask, &LatchPinBMask, &LatchPinCMask};
    // Latches map to banks by position: the first entry selects bank 0, the second bank 1, the
    // third bank 2. A skipped entry keeps its mask at 0.
    for (Json::ArrayIndex k = 0; latches.isArray() && k < latches.size() && k < 3; k++) {
        const std::string name = textOf(latches[k]);
        const int pos = GetDPIPinBitPosition(name);
        if (name.empty() || name[0] != 'P')
            continue;
        PinCapabilities::getPinByName(name).configPin("dpi", true);
        *masks[k] = pos < 0 ? 0 : DPIValue(pos);
    }
}

void DPIPixelsOutput::enablePins(const std::vector<std::string>& pinNames) {
    int withPixels = 0;
    for (size_t i = 0; i < strings.size(); i++) {
        int pixels = 0;
        // Smart receivers are left out of the count, so a port that has nothing else does not get
        // its pin enabled here.
        for (const VirtualString& vs : strings[i]->virtualStrings)
            if (!vs.isSmartReceiver())
                pixels += vs.pixelCount;
        if (pixels == 0)
            continue;
        withPixels++;
        LogExcess(QLXLogger::INSTANCE.ChannelOut,
                  "   Enabling Pin %s for DPI output since it has %d pixels configured\n", pinNames[i].c_str(), pixels);
        PinCapabilities::getPinByName(pinNames[i]).configPin("dpi", true);
    }
    LogDebug(QLXLogger::INSTANCE.ChannelOut,
             "   Found %d strings (out of %d total) that have 1 or more pixels configured\n", withPixels,
             static_cast<int>(strings.size()));
}

// Adds one padding row after bank 0, and one after bank 1 if bank 2 has data. Longest counts of
// 300, 150 and 90 give 301 + 151 + 90 = 542 rows. No string has a byte for a padding row, so
// PrepData sends zeros there before the latch changes.
void DPIPixelsOutput::computeBankRows() {
    const int n = stringCount;
    longestStringBank0 = largestCount(strings, 0, std::min(n, firstStringInBank1)) + 1;
    longestStringBank2 = largestCount(strings, std::min(n, firstStringInBank2), std::min(n, MAX_PORTS));
    longestStringBank1 = largestCount(strings, std::min(n, firstStringInBank1), std::min(n, firstStringInBank2)) +
                         (longestStringBank2 != 0 ? 1 : 0);
    longestString = longestStringBank0 + longestStringBank1 + longestStringBank2;
    LogDebug(QLXLogger::INSTANCE.ChannelOut,
             "Running in latch mode, Longest channel counts on each split: %d/%d/%d, total counting padding = %d\n",
             longestStringBank0, longestStringBank1, longestStringBank2, longestString);
}

// Marks the byte rows in which a string must not pulse. The table has stringCount entries per row,
// 255 for normal output and 0 inside a window. A window runs from a command with value 0 up to the
// next non-zero one: offsets 30 and 60 clear rows 30 to 59. An opening command without a closing
// one after it clears nothing.
void DPIPixelsOutput::buildRowMask() {
    rowMask.assign(static_cast<size_t>(longestString) * stringCount, 255);
    for (int s = 0; s < stringCount; s++) {
        int open = -1;
        for (const GPIOCommand& c : strings[s]->gpioCommands) {
            if (c.value == 0) {
                open = c.channelOffset;
            } else if (open >= 0 && open < c.channelOffset) {
                windowsPresent = true;
                for (int b = open; b < c.channelOffset && b < longestString; b++)
                    rowMask[static_cast<size_t>(b) * stringCount + s] = 0;
            }
        }
    }
}

// Turns the bank starts into half-open string ranges. With 20 strings and starts 8 and 16 the
// ranges are [0, 8), [8, 16) and [16, 20). The last bank is cut to 24 strings, the number of data
// lines.
std::vector<DPIPixelsOutput::Bank> DPIPixelsOutput::banks() const {
    if (!latchMode)
        return {{0, std::min(stringCount, DPI_LINES), longestString, 0}};
    const int n = stringCount;
    const int b1 = std::min(n, firstStringInBank1), b2 = std::min(n, firstStringInBank2);
    return {{0, b1, longestStringBank0, LatchPinAMask},
            {b1, std::max(b1, b2), longestStringBank1, LatchPinBMask},
            {b2, std::max(b2, std::min({n, MAX_PORTS, b2 + DPI_LINES})), longestStringBank2, LatchPinCMask}};
}

// An fps of 0 leaves the settings alone, and an empty message means that the current mode is still
// usable, so the result is true even though a new rate and a reboot flag were stored.
bool DPIPixelsOutput::askForFrameRate(int fps, const std::string& message) {
    std::string response;
    if (fps)
        urlPut("http://127.0.0.1/api/settings/DPI_FPS", std::to_string(fps), response);
    if (fps)
        urlPut("http://127.0.0.1/api/settings/rebootFlag", "1", response);
    if (message.empty())
        return true;
    WarningHolder::AddWarning(message);
    LogErr(QLXLogger::INSTANCE.ChannelOut, "%s\n", message.c_str());
    return false;
}

bool DPIPixelsOutput::FrameBufferIsConfigured() {
    if (!fb || protocol != "ws2811")
        return false;
    // Only these widths fit the painted layouts: 120 bits of three one-pixel slots plus 2 border
    // pixels, or of three three-pixel slots plus 4.
    if (fb->width != 362 && fb->width != 1084)
        return false;
    const std::string count = std::to_string(longestString);
    // 162 lines of 15 bytes hold 2430 byte rows, which covers the 2400 limit; 324 lines hold 4860
    // and cover 4800.
    if (fb->height == 162) {
        if (longestString > 2400)
            return askForFrameRate(20, " Framebuffer configured for 40fps but channel count " + count +
                                           " is too high.  Reboot is required.");
        return true;
    }
    if (fb->height == 324) {
        if (longestString <= 2400)
            return askForFrameRate(40, "");
        if (longestString <= 4800)
            return true;
        return askForFrameRate(0, " Framebuffer configured for 20fps but channel count " + count + " is too high.");
    }
    // Any other page still has to hold every byte row.
    if (longestString > fb->height * BYTES_PER_LINE)
        return askForFrameRate(0, " Framebuffer height " + std::to_string(fb->height) + " cannot hold channel count " +
                                      count + ".");
    return true;
}

// Moves the caller's pointer past what it wrote. The top byte goes first, so bit position 0
// (0x800000) lands in the first byte of a pixel.
void DPIPixelsOutput::writeSlot(uint8_t*& at, int value, int pixels) {
    for (int p = 0; p < pixels; p++) {
        *at++ = (value >> 16) & 0xFF;
        *at++ = (value >> 8) & 0xFF;
        *at++ = value & 0xFF;
    }
}

// Without windows all data lines rise together. With windows the value is built line by line,
// leaving low the lines whose string is inside a window at this row, so they get no pulse.
int DPIPixelsOutput::highSlotValue(const Bank& bank, int localRow, int dataMask) const {
    if (!windowsPresent)
        return latchMode ? curLatch | dataMask : 0xFFFFFF;
    // Rows past the mask (the rest of the last line) carry no windows.
    const bool masked = localRow < longestString;
    int value = curLatch;
    for (int j = 0; bank.first + j < bank.end && j < DPI_LINES; j++)
        if (bitPos[j] != -1 && (!masked || rowMask[static_cast<size_t>(localRow) * stringCount + bank.first + j]))
            value |= DPIValue(bitPos[j]);
    return value;
}

// Paints page 0 with everything that does not depend on channel data, then copies it to the other
// pages. It must succeed before the first PrepData, which relies on the slots, latch bits and line
// geometry set here.
bool DPIPixelsOutput::InitializeWS281x() {
    // Latch lines are taken out of the data mask, so raising the data lines cannot select another
    // bank.
    const int dataMask = 0xFFFFFF & ~(LatchPinAMask | LatchPinBMask | LatchPinCMask);
    fb->ClearAllPages();
    if (!latchMode)
        curLatch = 0;
    int border = 1;
    if (fb->width == 1084) {
        slotPixels = 3;
        border = 2;
        protoBitsPerLine = (1084 - 4) / 9;
    } else {
        protoBitsPerLine = (fb->width - 2) / (3 * slotPixels);
    }
    // Steps over the row padding, the right border of this line and the left border of the next.
    lineSkip = fb->rowPadding + BPP * border * 2;
    uint8_t* at = fb->pageBuffers[0] + BPP * border;

    const int rowsPerLine = protoBitsPerLine / 8;
    // Rounds up to whole lines, so the last line is filled to its end: 100 rows become 7 lines, or
    // 105 rows.
    const int rows = (longestString + rowsPerLine - 1) / rowsPerLine * rowsPerLine;
    size_t bank = 0;
    int bankStart = 0;
    int bits = 0;
    for (int r = 0; r < rows; r++) {
        bool bankBegins = r == 0;
        // A loop rather than a single step, because a bank can have no rows. The last bank also
        // takes the rows added by rounding.
        while (bank + 1 < bankList.size() && r >= bankStart + bankList[bank].rows) {
            bankStart += bankList[bank].rows;
            bank++;
            bankBegins = r == bankStart;
        }
        if (latchMode)
            curLatch = bankList[bank].latch;
        const int localRow = r - bankStart;
        const bool lineBegins = bits == 0;
        for (int b = 0; b < 8; b++) {
            // The latch is set one pixel ahead of the first high slot of a bank or line. That
            // pixel is the border at a line start, or the last low pixel of the previous bit when
            // a bank starts mid-line. Writing through a copy leaves the main pointer in place.
            if (latchMode && b == 0 && (bankBegins || lineBegins)) {
                uint8_t* before = at - BPP;
                writeSlot(before, curLatch, 1);
            }
            writeSlot(at, highSlotValue(bankList[bank], localRow, dataMask), slotPixels);
            // The latch has to stay asserted through the data and low slots too. Without latches
            // these pixels are already zero from ClearAllPages.
            if (latchMode)
                writeSlot(at, curLatch, 2 * slotPixels);
            else
                at += 2 * slotPixels * BPP;
            if (++bits == protoBitsPerLine) {
                bits = 0;
                at += lineSkip;
            }
        }
    }
    for (size_t p = 1; p < fb->pageBuffers.size(); p++)
        memcpy(fb->pageBuffers[p], fb->pageBuffers[0], fb->pageSize);
    // Per-frame writing leaves a line after a data slot, not after a whole bit, so its skip also
    // spans a low slot and the next line's high slot. This must follow the painting loop, which
    // uses the shorter skip. With one-pixel slots that is 6 more bytes.
    lineSkip += 2 * slotPixels * BPP;
    return true;
}

// Rewinds the write position to the top of the current page, so PrepData has to set page first.
void DPIPixelsOutput::InitFrameWS281x() {
    bitIndex = 0;
    writePtr = fb->pageBuffers[page] + BPP * (slotPixels + 1);
}

// Sends one byte of each string in a bank in parallel, most significant bit first. A byte 0x80 on
// a line with bit position 7 adds 0x010000 to the first value and nothing to the other seven.
void DPIPixelsOutput::OutputPixelRowWS281x(const uint8_t* rowBytes, int count) {
    for (int mask = 0x80; mask; mask >>= 1) {
        int value = curLatch;
        for (int j = 0; j < count; j++)
            if (bitPos[j] != -1 && (rowBytes[j] & mask))
                value |= DPIValue(bitPos[j]);
        writeSlot(writePtr, value, slotPixels);
        if (++bitIndex == protoBitsPerLine) {
            bitIndex = 0;
            writePtr += lineSkip;
        } else {
            // Passes the low slot of this bit and the high slot of the next, which keep their
            // painted values.
            writePtr += 2 * slotPixels * BPP;
        }
    }
}

void DPIPixelsOutput::PrepData(unsigned char* channelData) {
    page = fb->writePage;
    InitFrameWS281x();
    // A null tester means normal output, with the streams coming from the channel data.
    PixelStringTester* tester = PixelStringTester::getFrameTester(testType, testCycle, testPercent);
    for (size_t i = 0; i < strings.size(); i++) {
        uint32_t length = 0;
        PixelString* ps = strings[i].get();
        streams[i] = tester ? tester->createTestData(ps, testCycle, testPercent, channelData, length)
                            : ps->prepareOutput(channelData);
    }
    int r = 0;
    for (const Bank& bank : bankList) {
        if (latchMode)
            curLatch = bank.latch;
        // Rows are rewritten even where strings have ended, since the page still holds the values
        // of an earlier frame.
        for (int index = 0; index < bank.rows && r < longestString; index++, r++) {
            uint8_t row[DPI_LINES] = {};
            const int count = std::min(bank.end - bank.first, DPI_LINES);
            // A string shorter than the bank keeps its zero byte here, which also avoids reading
            // past the end of its stream.
            for (int j = 0; j < count; j++)
                if (strings[bank.first + j]->channelCount > index)
                    row[j] = streams[bank.first + j][index];
            OutputPixelRowWS281x(row, count);
        }
    }
    CompleteFrameWS281x();
}

// The channel data argument is unused, because PrepData has already written the frame into the
// page.
int DPIPixelsOutput::SendData(unsigned char*) {
    fb->SyncDisplay(true);
    fb->NextPage(false);
    return channelCount;
}

// Only stores the settings; the next PrepData uses them to pick a tester.
void DPIPixelsOutput::OverlayTestData(unsigned char*, int cycleCount, float percentOfCycle, int type) {
    testCycle = cycleCount;
    testPercent = percentOfCycle;
    testType = type;
}

void DPIPixelsOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    for (auto& ps : strings)
        ps->GetRequiredChannelRange(addRange);
}

int DPIPixelsOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "DPIPixelsOutput::Close()\n");
    return ChannelOutput::Close();
}

void DPIPixelsOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "DPIPixelsOutput::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "protoBitsPerLine   : %d\n", protoBitsPerLine);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "longestString      : %d\n", longestString);
    if (latchMode) {
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "longestStringBank0 : %d\n", longestStringBank0);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "longestStringBank1 : %d\n", longestStringBank1);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "longestStringBank2 : %d\n", longestStringBank2);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "firstStringInBank0 : %d\n", firstStringInBank0);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "firstStringInBank1 : %d\n", firstStringInBank1);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "firstStringInBank2 : %d\n", firstStringInBank2);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "LatchPinAMask      : 0x%06x\n", LatchPinAMask);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "LatchPinBMask      : 0x%06x\n", LatchPinBMask);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "LatchPinCMask      : 0x%06x\n", LatchPinCMask);
    }
    for (size_t i = 0; i < strings.size(); i++) {
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "    String #%d\n", static_cast<int>(i));
        strings[i]->DumpConfig();
    }
    ChannelOutput::DumpConfig();
}
