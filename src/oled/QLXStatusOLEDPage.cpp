/*
 * Draws the status screen, with network addresses in one part and the daemon's report in the
 * other, sometimes replaced by a WiFi QR code, and starts test patterns from button presses.
 * doIteration() is the centre: it refreshes the networks, fetches the report, decides whether a
 * dark display should light up, and draws. The line builders also update modeName and hasSensors,
 * which the change check and doAction() rely on later. iterationCount paces the network refresh,
 * the QR code, the rotation of lines and the boot messages.
 */
#include "QLXStatusOLEDPage.h"

// net/if.h first: it keeps linux/if.h (through linux/wireless.h) from defining the same structures again.
#include <net/if.h>

#include <ifaddrs.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "OLEDHttp.h"
#include "QLXMainMenu.h"
#include "common.h"
#include "jsonutils.h"
#include "netutils.h"
#include "settings.h"

namespace {

// The run loop waits this long for the status each second; the request itself may take up to its limit.
constexpr int REQUEST_TIMEOUT_MS = 50;
constexpr int STATUS_LIMIT_MS = 10000;
// A test pattern asked for by a button: a slow board must not lose the press, so the post may take this long.
constexpr int COMMAND_TIMEOUT_MS = 2000;
// At 6 pixels a character, 21 characters take 126 pixels of a 128-pixel row.
constexpr size_t LINE_CHARS = 21;
// The order in which the Test button steps through the patterns. Every entry except "Off" needs a
// row of the same name in TEST_PATTERNS, or runTest() sends nothing for it.
const std::vector<std::string> TESTS = {"Off", "R-G-B Cycle", "R-G-B-W-N Cycle", "R-G-B Chase", "R-G-B-W-N Chase"};

// Maps a test's name to the pattern and colour arguments of the "Test Start" command.
struct TestPattern {
    const char* name;
    const char* pattern;
    const char* colours;
};

const TestPattern TEST_PATTERNS[] = {
    {"R-G-B Chase", "RGB Chase", "R-G-B"},
    {"R-G-B-W Chase", "RGB Chase", "R-G-B-All"},
    {"R-G-B-W-N Chase", "RGB Chase", "R-G-B-All-None"},
    {"R-G-B Cycle", "RGB Cycle", "R-G-B"},
    {"R-G-B-W Cycle", "RGB Cycle", "R-G-B-All"},
    {"R-G-B-W-N Cycle", "RGB Cycle", "R-G-B-All-None"},
    {"White", "RGB Single Color", "#ffffff"},
    {"Red", "RGB Single Color", "#ff0000"},
    {"Green", "RGB Single Color", "#00ff00"},
    {"Blue", "RGB Single Color", "#0000ff"},
};

const TestPattern* findPattern(const std::string& name) {
    for (const TestPattern& p : TEST_PATTERNS) {
        if (name == p.name)
            return &p;
    }
    return nullptr;
}

std::string capitalised(std::string text) {
    // The cast keeps toupper() defined for bytes above 127, which may be negative as plain char.
    if (!text.empty())
        text[0] = (char)toupper((unsigned char)text[0]);
    return text;
}

// Numbers and booleans are turned into text; missing keys, null, objects and arrays give empty
// text instead of a conversion error.
std::string text(const Json::Value& value, const char* key) {
    if (!value.isObject() || !value.isMember(key))
        return "";
    const Json::Value& v = value[key];
    return v.isString() ? v.asString() : (v.isNull() || v.isObject() || v.isArray() ? "" : v.asString());
}

// With keepEmpty a missing value still takes up a line, so the lines after it keep their index.
// checkIfStatusChanged() depends on that.
void addDetail(std::vector<std::string>& lines, const std::string& prefix, const std::string& value, bool keepEmpty) {
    if (!value.empty())
        lines.push_back(prefix + value);
    else if (keepEmpty)
        lines.push_back("");
}

std::string cut(const std::string& line) {
    return line.substr(0, LINE_CHARS);
}

std::string fileText(const std::string& path) {
    return FileExists(path) ? GetFileContents(path) : "";
}

std::string mediaTmp(const std::string& name) {
    return getQLXMediaDir("/tmp/" + name);
}

} // namespace

QLXStatusOLEDPage::QLXStatusOLEDPage() : statusRequest(std::string(DAEMON_API_URL) + "/qlxd/status", STATUS_LIMIT_MS) {
    // Used only for the wireless queries; if it cannot be opened, getSignalStrength() answers 0.
    socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    readImage();
    mainMenu = std::make_unique<QLXMainMenu>(this);
}

QLXStatusOLEDPage::~QLXStatusOLEDPage() {
    if (socketFd >= 0)
        close(socketFd);
}

// The local flag starts as true, so the page is drawn at once whether or not the status has
// changed.
void QLXStatusOLEDPage::displaying() {
    shownPage = 0;
    bool flag = true;
    doIteration(flag);
}

// Returns true for what should count as activity, and sets flag when a dark display is to light
// up. The counter also advances while the display is off or lent, so its timings keep running.
bool QLXStatusOLEDPage::doIteration(bool& flag) {
    iterationCount++;
    if (oledType == NONE || oledForcedOff)
        return false;
    bool result = false;
    // Looks for networks every 30th turn, or on each turn while only the host line is known. In
    // the latter case it also reports activity, which keeps the display lit until an address
    // appears.
    if (iterationCount % 30 == 0 || networks.size() <= 1) {
        size_t before = networks.size();
        fillInNetworks();
        if (networks.size() != before || networks.size() <= 1) {
            result = true;
            flag = true;
        }
    }
    Json::Value status;
    bool ok = getCurrentStatus(status);
    if (ok) {
        // A dark display lights up only for a changed status. A lit one is compared only until
        // lastLines is filled; the comparison then succeeds because there is no old first line, so
        // it never darkens the display.
        if (!flag || lastLines.empty()) {
            flag = checkIfStatusChanged(status);
            if (!flag)
                return result;
            result = true;
        }
    } else if (!flag) {
        return result;
    }
    clearDisplay();
    // Once an image is loaded, the code and the normal screen alternate: counts 16 to 29 show the
    // code, 30 to 44 the status, 45 to 59 the code again.
    if (iterationCount > 15 && loadWiFiImage("L") && (iterationCount - 15) % 30 < 15) {
        displayWiFiQR();
        flushDisplay();
        return result;
    }
    // On a flipped title-band display the two parts swap places: the status starts at row 0 and
    // the networks at row 48.
    if (oledType == TITLE_BAND && oledFlipped) {
        outputBottomPart(0, iterationCount, ok, status);
        outputTopPart(48, iterationCount);
    } else {
        int y = outputTopPart(0, iterationCount);
        if (oledType != TITLE_BAND && oledType != LCD) {
            drawLine(0, (short)y, 127, (short)y, true);
            y += GetLEDDisplayHeight() > 65 ? 3 : 1;
        }
        outputBottomPart(y, iterationCount, ok, status);
    }
    flushDisplay();
    return result;
}

// Compares the new report with the remembered mode and lines, and stores the new lines when they
// differ.
bool QLXStatusOLEDPage::checkIfStatusChanged(const Json::Value& status) {
    if (capitalised(text(status, "mode_name")) != modeName)
        return true;
    std::vector<std::string> lines;
    // Empty lines are kept so that an index means the same field in both lists.
    getLinesPage0(lines, status, true);
    bool changed = false;
    for (size_t i : {0, 1, 2, 5}) {
        bool inNew = i < lines.size(), inOld = i < lastLines.size();
        if (inNew != inOld || (inNew && lines[i] != lastLines[i]))
            changed = true;
    }
    if (changed)
        lastLines = lines;
    return changed;
}

// Appends the lines and returns how many may be drawn at most, which can be more than were added.
// It also updates modeName and hasSensors as a side effect.
int QLXStatusOLEDPage::getLinesPage0(std::vector<std::string>& lines, const Json::Value& status, bool keepEmpty) {
    modeName = capitalised(text(status, "mode_name"));
    std::string first = modeName;
    std::string statusName = text(status, "status_name");
    bool bridge = modeName == "Bridge";
    // An idle or testing player shows just the first line, such as "Player: idle"; Bridge mode
    // always lists the details.
    bool details = bridge || (statusName != "idle" && statusName != "testing");
    if (!bridge)
        first += ": " + statusName;
    lines.push_back(cut(first));
    if (details) {
        addDetail(lines, "", text(status, "current_sequence"), keepEmpty);
        addDetail(lines, "", text(status, "current_song"), keepEmpty);
        addDetail(lines, "Elapsed: ", text(status, "time_elapsed"), keepEmpty);
        addDetail(lines, "Remaining: ", text(status, "time_remaining"), keepEmpty);
        addDetail(lines, "PL: ", text(status.isObject() ? status["current_playlist"] : Json::Value(), "playlist"),
                  keepEmpty);
    }
    const Json::Value& sensors = status.isObject() ? status["sensors"] : Json::Value::nullSingleton();
    hasSensors = sensors.isArray() && !sensors.empty();
    return bridge ? 5 : 6;
}

// Lists the sensors, or falls back to the first page when the report has none, so a sensor page
// left open still shows something.
int QLXStatusOLEDPage::getLinesPage1(std::vector<std::string>& lines, const Json::Value& status, bool keepEmpty) {
    const Json::Value& sensors = status.isObject() ? status["sensors"] : Json::Value::nullSingleton();
    if (!sensors.isArray() || sensors.empty())
        return getLinesPage0(lines, status, keepEmpty);
    for (const Json::Value& sensor : sensors) {
        std::string label = text(sensor, "label"), formatted = text(sensor, "formatted");
        if (text(sensor, "valueType") == "Temperature") {
            const Json::Value& v = sensor["value"];
            double celsius = v.isNumeric() ? v.asDouble() : 0.0;
            char fahrenheit[64];
            // Celsius to Fahrenheit with one decimal: 25 gives 25 * 1.8 + 32 = 77.0.
            snprintf(fahrenheit, sizeof(fahrenheit), "%.1f", celsius * 1.8 + 32);
            lines.push_back(label + formatted + "C (" + fahrenheit + "F)");
        } else {
            lines.push_back(label + " " + formatted);
        }
    }
    return 6;
}

// A daemon slower than the wait (a busy board) still answers: until its reply comes, the last report stands.
bool QLXStatusOLEDPage::getCurrentStatus(Json::Value& status) {
    switch (statusRequest.poll(REQUEST_TIMEOUT_MS)) {
    case StatusRequest::Result::Answered:
        // An empty or unreadable reply clears the report, just as a failed request does, and the
        // caller then gets false.
        if (statusRequest.body().empty() || !LoadJsonFromString(statusRequest.body(), lastStatus))
            lastStatus = Json::Value();
        break;
    case StatusRequest::Result::Pending:
        break;
    case StatusRequest::Result::Failed:
        lastStatus = Json::Value();
        break;
    }
    status = lastStatus;
    return !lastStatus.isNull();
}

// Returns the first row below what it drew, where the caller goes on.
int QLXStatusOLEDPage::outputTopPart(int y, int count) {
    int height = GetLEDDisplayHeight();
    if (networks.size() <= 1) {
        printString(0, y, count <= 39 ? "QLX Booting..." : "No Network", true);
        return y + (height > 63 ? 16 : 8);
    }
    int n = (int)networks.size();
    // Two lines fit above the status on a display of 64 rows or more, one on a smaller one; a
    // display taller than 65 rows shows up to five networks at once.
    int k = height > 63 ? 2 : 1;
    // The window moves on by one every three turns. With three networks and two lines, counts 0 to
    // 2 show entries 0 and 1, counts 3 to 5 show 1 and 2, and counts 6 to 8 show 2 and 0.
    int first = (count / 3) % n;
    if (height > 65 && n <= 5)
        k = n;
    if (n <= k)
        first = 0;
    for (int i = 0; i < k; i++) {
        outputNetwork((first + i) % n, y);
        y += height > 65 ? 10 : 8;
    }
    return y;
}

void QLXStatusOLEDPage::outputNetwork(int index, int y) {
    printString(0, y, networks[index], true);
    // Steps of a small signal wedge at the right edge, from the bottom row up, each drawn when the
    // strength is above its limit. A strength of 55 passes 5, 20, 35 and 50 and so draws four; 0
    // draws none.
    static const struct {
        int above;
        short column;
        int row;
    } WEDGE[] = {{5, 127, 7}, {20, 127, 6}, {35, 126, 5}, {50, 126, 4}, {65, 125, 3}, {80, 125, 2}, {95, 124, 1}};
    int strength = signalStrength[index];
    for (const auto& step : WEDGE) {
        if (strength > step.above)
            drawLine(step.column, (short)(y + step.row), 128, (short)(y + step.row), true);
    }
}

void QLXStatusOLEDPage::outputBottomPart(int y, int count, bool ok, const Json::Value& status) {
    int height = GetLEDDisplayHeight();
    if (ok) {
        std::vector<std::string> lines;
        bool keepEmpty = height > 63;
        int most = shownPage == 0 ? getLinesPage0(lines, status, keepEmpty) : getLinesPage1(lines, status, keepEmpty);
        // Limited by both the page's maximum and the lines really present.
        int n = std::min(most, (int)lines.size());
        if (height > 63) {
            for (int i = 0; i<n; i++, y += height> 65 ? 10 : 8)
                printString(0, y, cut(lines[i]), true);
            return;
        }
        if (n == 0)
            return;
        int first = n > (height - y) / 8 ? count % n : 0;
        printString(0, y, cut(lines[first]), true);
        if (n > 1)
            printString(0, y + 8, cut(lines[(first + 1) % n]), true);
        return;
    }
    // Without a report the first 74 turns count as booting, with a row of 0 to 7 dots that grows
    // each turn.
    if (count > 74)
        printString(0, y, "QLXD is not running..", true);
    else
        printString(10, y, "Booting." + std::string(count % 8, '.'), true);
    if (capeImage.drawable() && oledType != LCD) {
        int top = y + (oledType == TITLE_BAND ? 8 : 7) + (height > 65 ? 4 : 0);
        drawBitmap(0, (short)top, capeImage.bytes.data(), (short)capeImage.width, (short)capeImage.height, true);
    }
}

// Rebuilds both lists in step, since outputNetwork() uses one index for the two. The host line
// always comes first, so a size of 1 means that no network address was found.
void QLXStatusOLEDPage::fillInNetworks() {
    networks.clear();
    signalStrength.clear();
    // The buffer is zeroed and its last byte held back, so even a name that was cut off stays
    // terminated.
    char host[65] = {0};
    gethostname(host, sizeof(host) - 1);
    networks.push_back(std::string("Host: ") + host);
    signalStrength.push_back(0);
    struct ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) != 0)
        return;
    size_t widest = GetLEDDisplayWidth() / 6;
    for (struct ifaddrs* a = addresses; a; a = a->ifa_next) {
        // getifaddrs() may list interfaces without any address, so the pointer is checked before
        // the family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || startsWith(a->ifa_name, "usb"))
            continue;
        char address[20] = {0};
        GetInterfaceAddress(a->ifa_name, address, nullptr, nullptr);
        if (strcmp(address, "127.0.0.1") == 0)
            continue;
        std::string line = std::string(a->ifa_name) + ":" + address;
        // When name and address together are too wide, the address alone is shown; a 128-pixel
        // display has room for 128 / 6 = 21 characters.
        networks.push_back(line.size() > widest ? address : line);
        signalStrength.push_back(getSignalStrength(a->ifa_name));
    }
    freeifaddrs(addresses);
}

// Returns the quality as a percentage of the driver's maximum, or 0 when a query fails, as it does
// for a wired interface.
int QLXStatusOLEDPage::getSignalStrength(const std::string& interfaceName) {
    if (socketFd < 0)
        return 0;
    struct iw_range range;
    struct iwreq request;
    memset(&request, 0, sizeof(request));
    strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
    request.u.data.pointer = &range;
    request.u.data.length = sizeof(range);
    // A maximum of 0 is turned away here because it is the divisor below.
    if (ioctl(socketFd, SIOCGIWRANGE, &request) < 0 || range.max_qual.qual == 0)
        return 0;
    struct iw_statistics stats;
    request.u.data.pointer = &stats;
    request.u.data.length = sizeof(stats);
    request.u.data.flags = 1;
    if (ioctl(socketFd, SIOCGIWSTATS, &request) < 0)
        return 0;
    // A quality of 49 with a maximum of 70 gives 4900 / 70 = 70.
    return stats.qual.qual * 100 / range.max_qual.qual;
}

void QLXStatusOLEDPage::readImage() {
    ReadXBM(fileText(mediaTmp("cape-image.xbm")), capeImage);
}

// Loads the code once and keeps it; later calls return at once. Display types without a limit here
// get no code.
bool QLXStatusOLEDPage::loadWiFiImage(const std::string& variant) {
    if (qrImage.height > 0)
        return true;
    int limit = oledType == SMALL ? 15 : oledType == NORMAL ? 66 : oledType == TITLE_BAND ? 50 : 0;
    std::string path = mediaTmp("wifi-" + variant + ".ascii");
    if (limit == 0 || !FileExists(path))
        return false;
    bool tooWide = false;
    ReadQRText(GetFileContents(path), limit, qrImage, tooWide);
    // If the "L" code is too wide, the "H" file is tried and the first image is put back when that
    // fails. qrImage must be emptied before the nested call, which would otherwise take it as
    // already loaded. The nested call cannot recurse again, as its variant is not "L".
    if (tooWide && variant == "L") {
        OLEDBitmap wide = qrImage;
        qrImage = OLEDBitmap();
        if (loadWiFiImage("H"))
            return true;
        qrImage = wide;
    }
    return qrImage.height > 0;
}

void QLXStatusOLEDPage::displayWiFiQR() {
    clearDisplay();
    int height = GetLEDDisplayHeight();
    // A code higher than 48 rows starts at row 15, a lower one on an unflipped title-band display
    // at row 16. Otherwise it is centred: 30 rows on a 64-row display start at (64 - 30) / 2 = 17.
    int top;
    if (qrImage.height > 48)
        top = 15;
    else if (oledType == TITLE_BAND && !oledFlipped)
        top = 16;
    else
        top = qrImage.height > height ? 0 : (height - qrImage.height) / 2;
    drawBitmap(2, (short)top, qrImage.bytes.data(), (short)qrImage.width, (short)qrImage.height, true);
    printString(qrImage.width + 12, top + 12, "WiFi", true);
    printString(qrImage.width + 12, top + 20, "Hot Spot", true);
}

bool QLXStatusOLEDPage::doAction(const std::string& action) {
    if (action == "Test" || action == "Test/Down" || action == "Test Multisync") {
        // Each press of a test button goes back to 500 ms and on to the next pattern.
        testSpeed = 500;
        testMultisync = action == "Test Multisync";
        cycleTest();
        shownPage = 0;
    } else if (action == "Down" && !currentTest.empty()) {
        // Down halves the interval but not below 100 ms: 500, 250, 125, 100. Up doubles it, and
        // both restart the running test so that the new speed takes effect.
        testSpeed = testSpeed < 200 ? 100 : testSpeed / 2;
        runTest(currentTest, testMultisync);
    } else if (action == "Up" && !currentTest.empty()) {
        testSpeed *= 2;
        runTest(currentTest, testMultisync);
    } else if (action == "Enter" && !oledForcedOff) {
        // With sensors, the first Enter shows the sensor page and the second opens the menu;
        // without them the menu opens at once.
        if (hasSensors && shownPage == 0) {
            shownPage = 1;
        } else {
            shownPage = 0;
            SetCurrentPage(mainMenu.get());
        }
    }
    return false;
}

// Moves to the entry after the running test, and from the last one back to "Off", which stops it.
// With no test running currentTest is empty and matches nothing, so the cycle starts at "R-G-B
// Cycle".
void QLXStatusOLEDPage::cycleTest() {
    for (size_t i = 0; i < TESTS.size(); i++) {
        if (TESTS[i] == currentTest) {
            runTest(TESTS[(i + 1) % TESTS.size()], testMultisync);
            return;
        }
    }
    runTest("R-G-B Cycle", testMultisync);
}

// Remembers the test and sends it to the web interface as a start or stop command. "Off" clears
// currentTest, which also disables Up and Down in doAction(), and sends an empty argument list.
void QLXStatusOLEDPage::runTest(const std::string& name, bool multisync) {
    printf("Running Test: %s    Speed: %dms\n", name.c_str(), testSpeed);
    Json::Value args(Json::arrayValue);
    std::string commandName = "Test Stop";
    testMultisync = multisync;
    if (name == "Off") {
        currentTest.clear();
    } else {
        commandName = "Test Start";
        currentTest = name;
        // Arguments go by position and as text; "R-G-B Cycle" at 500 ms sends "500", "RGB Cycle",
        // an empty text and "R-G-B".
        args.append(std::to_string(testSpeed));
        const TestPattern* found = findPattern(name);
        if (found) {
            args.append(found->pattern);
            args.append("");
            args.append(found->colours);
        } else if (!name.empty()) {
            printf("Unknown test %s\n", name.c_str());
            return;
        }
    }
    // Written by hand so the keys keep the order the web interface documents.
    std::string body = "{\"command\":" + Json::valueToQuotedString(commandName.c_str()) +
                       ",\"args\":" + SaveJsonToString(args, "") +
                       ",\"multisyncCommand\":" + (multisync ? "true" : "false") + ",\"multisyncHosts\":\"\"}";
    doCurlPost(std::string(WEB_INTERFACE_URL) + "/api/command", body, COMMAND_TIMEOUT_MS);
}
