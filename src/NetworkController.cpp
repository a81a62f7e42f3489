/*
 * Identifies a network device from the HTML of its front page. DetectControllerViaHTML creates one
 * record and hands it to a chain of family detectors, stopping at the first that returns true. A
 * detector looks for a marker in the page, then fills in the record from the page itself or from a
 * further request made through the shared httpGet pointer. Model names and type numbers for QLX
 * and Vantor devices are translated by MultiSync, while the other families carry fixed type
 * numbers. Version texts are split into major and minor numbers, by rules that differ between
 * families.
 */
#include "NetworkController.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "MultiSync.h"
#include "RegExCache.h"
#include "SafeJson.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "urlutils.h"

namespace {

// One pointer for the whole process: a replacement serves each later fetch by any record until
// SetHTTPGet is called again.
NetworkController::HTTPGet httpGet = urlGet;

// Repetitions are bounded so that a page of endless digits cannot recurse the matcher off the stack.
const char* VANTOR_PAGE = "\"css/vantor.css\"|\"/kx9v2.js\"|\"js/cntrlr_(\\d{1,9}).js\"";
const char* SANDEVICES_MODEL = "Controller Model (E[0-9]{1,9})";
const char* SANDEVICES_FIRMWARE = "Firmware Version:</th></td><td></td><td>([0-9]{1,9}.[0-9]{1,9})</td>";
// The layout with the version in the next cell. A suffix such as "-W5" falls in the second group,
// so firstGroup returns only the number before it.
const char* SANDEVICES_FIRMWARE_W = "Firmware Version:</th></td><td>\\s?([0-9]{1,9}.[0-9]{1,9})(-W\\d{1,9})?</td>";
const char* ALPHAPIX_MODEL = "AlphaPix (\\d{1,9}|Flex|Evolution)";
const char* ALPHAPIX_PORTS = "(\\d{1,9}) Port Ethernet to SPI Controller";
const char* ALPHAPIX_FIRMWARE = "Currently Installed Firmware Version:  ([0-9]{1,9}.[0-9]{1,9})";
const char* DIYLEDEXPRESS_PAGE = "DIYLEDExpress E1.31 Bridge Configuration Page";
const char* DIYLEDEXPRESS_FIRMWARE = "Firmware Rev: ([0-9]{1,9}.[0-9]{1,9})";

// The decimal number at pos, 0 when there is none; out-of-range values are clamped.
int32_t numberAt(const std::string& text, size_t pos) {
    // Also catches npos from a failed find, but not npos + 1, which wraps to 0. Callers that add
    // to a position must check the find first.
    if (pos >= text.size())
        return 0;
    // strtol stops at the first character that is not a digit, so "4.031" gives 4 from position 0
    // and 31 from position 2. Where long is 64 bits wide, the clamp below keeps the cast from
    // cutting off high bits.
    long v = strtol(text.c_str() + pos, nullptr, 10);
    return static_cast<int32_t>(std::min<long>(std::max<long>(v, INT_MIN), INT_MAX));
}

// The first group of the first of the patterns that matches; false when none does.
bool firstGroup(const std::string& html, std::initializer_list<const char*> patterns, std::string& group) {
    // List order decides, not position in the page: a later pattern is tried only when the earlier
    // ones match nowhere. The group is left untouched when none matches.
    for (const char* pattern : patterns) {
        std::smatch match;
        if (RegExCache(pattern).search(html, match)) {
            group = match.size() > 1 && match[1].matched ? match[1].str() : "";
            return true;
        }
    }
    return false;
}

// The result reports only whether the request succeeded, not whether the body held the expected
// JSON. On failure the value is left as it was.
bool fetchJson(const std::string& url, Json::Value& value) {
    std::string body;
    if (!httpGet(url, body))
        return false;
    value = LoadJsonFromString(body);
    return true;
}

} // namespace

// The address doubles as the host name, so families whose page gives no name still show something
// usable.
NetworkController::NetworkController(const std::string& address) : ip(address), hostname(address) {}

void NetworkController::SetHTTPGet(HTTPGet get) {
    // Passing null puts urlGet back.
    httpGet = get ? get : urlGet;
}

NetworkController* NetworkController::DetectControllerViaHTML(const std::string& ip, const std::string& html) {
    auto* nc = new NetworkController(ip);
    // The detectors share one record, and one may fill in vendor fields and still return false.
    // That does no harm to a later match, because the families after Vantor call bridge, which
    // overwrites those fields. A new detector placed in the chain has to do the same.
    if (nc->DetectQLX(ip, html) || nc->DetectVantorController(ip, html) || nc->DetectSanDevicesController(ip, html) ||
        nc->DetectESPixelStickController(ip, html) || nc->DetectAlphaPixController(ip, html) ||
        nc->DetectHinksPixController(ip, html) || nc->DetectDIYLEDExpressController(ip, html) ||
        nc->DetectWLEDController(ip, html))
        return nc;
    delete nc;
    return nullptr;
}

void NetworkController::splitVersion() {
    if (version.empty())
        return;
    // "4.031" becomes 4 and 31. Without a dot, as in "7", only the major number is set and the
    // minor keeps its value.
    majorVersion = numberAt(version, 0);
    size_t dot = version.find('.');
    if (dot != std::string::npos)
        minorVersion = numberAt(version, dot + 1);
}

bool NetworkController::versionFromPage(const std::string& html, std::initializer_list<const char*> patterns) {
    // A page without a recognisable firmware line fails the whole detection, even when the model
    // was found. The version changes only on a match.
    if (!firstGroup(html, patterns, version))
        return false;
    splitVersion();
    DumpControllerInfo();
    return true;
}

// Replaces the vendor, type and mode fields together, so nothing left by a detector that gave up
// earlier survives in them. The host name and version are not touched.
void NetworkController::bridge(const std::string& vendorName, const std::string& url, int type,
                               const std::string& model) {
    vendor = vendorName;
    vendorURL = url;
    typeId = type;
    typeStr = model;
    systemMode = BRIDGE_MODE;
}

bool NetworkController::DetectQLX(const std::string& address, const std::string& html) {
    Json::Value j;
    // The page text is tested first, so devices without it are not sent the extra request.
    if (!contains(html, "Vantor Player - QLX") || !fetchJson("http://" + address + "/api/system/info?simple=1", j))
        return false;
    hostname = textOf(memberOf(j, "HostName"));
    vendor = "QLX";
    vendorURL = "https://vantor.example/qlx";
    // The ranges and UUID are guarded by isMember so that a reply without them keeps the defaults
    // "0-0" and "Unknown".
    if (j.isObject() && j.isMember("channelRanges"))
        ranges = textOf(j["channelRanges"]);
    if (j.isObject() && j.isMember("uuid"))
        uuid = textOf(j["uuid"]);
    version = textOf(memberOf(j, "Version"));
    typeStr = textOf(memberOf(j, "Variant"));
    typeId = multiSync->ModelStringToType(typeStr);
    // Type 1 means the model text is not in the table. A variant "Pi 4 Model B" fails the first
    // lookup, then matches as "Raspberry Pi 4 Model B" and gets type 4 with the longer text. If
    // both lookups fail, the device's own text stays with type 1.
    if (typeId == 1) {
        typeId = multiSync->ModelStringToType("Raspberry " + typeStr);
        if (typeId != 1)
            typeStr = "Raspberry " + typeStr;
    }
    // A mode text other than these four leaves the record's default, PLAYER_MODE.
    std::string mode = textOf(memberOf(j, "Mode"));
    if (mode == "bridge") {
        systemMode = BRIDGE_MODE;
    } else if (mode == "player") {
        systemMode = PLAYER_MODE;
    } else if (mode == "remote") {
        systemMode = REMOTE_MODE;
    } else if (mode == "master") {
        // There is no separate mode for a master: it is recorded as a player with multisync on.
        systemMode = PLAYER_MODE;
        multiSyncEnabled = true;
    }
    const Json::Value& sync = memberOf(j, "multisync");
    // An explicit member, either a boolean or a number, overrides what the mode implied. It must
    // therefore be read after the mode.
    if (!sync.isNull())
        multiSyncEnabled = sync.isBool() ? sync.asBool() : intOf(sync, 0) != 0;
    // These numbers come from their own members of the reply, so the version text is not split
    // here.
    majorVersion = intOf(memberOf(j, "majorVersion"), 0);
    minorVersion = intOf(memberOf(j, "minorVersion"), 0);
    return true;
}

bool NetworkController::DetectVantorController(const std::string& address, const std::string& html) {
    LogExcess(QLXLogger::INSTANCE.Sync, "Checking if %s is a Vantor controller\n", address.c_str());
    std::smatch match;
    // Any one of the three markers is enough to go on, but only status.xml settles the matter.
    if (!RegExCache(VANTOR_PAGE).search(html, match))
        return false;
    LogExcess(QLXLogger::INSTANCE.Sync, "%s is potentially a Vantor controller, checking further\n", address.c_str());
    vendor = "Vantor";
    vendorURL = "https://vantor.example/controllers";
    std::string status;
    // The type is read from the <p> element, so a reply without one is no match. This check also
    // guarantees that the find of "<p>" further down succeeds.
    if (!httpGet("http://" + address + "/status.xml", status) || status.size() < 3 || !contains(status, "<p>"))
        return false;
    int n = numberAt(getSimpleXMLTag(status, "p"), 0);
    // Two numbering schemes meet here. With 128 in <p>, the model is told by <np>: "16" gives 136,
    // "48" or "32" gives 137, and anything else gives 128. Any other number is an offset from 128,
    // so 2 gives 130, the "Vantor K8".
    if (n == 128) {
        std::string np = getSimpleXMLTag(status, "np");
        typeId = np == "16" ? 136 : (np == "48" || np == "32") ? 137 : 128;
    } else {
        // A device may report any number: the sum is kept within the type's range.
        typeId =
            static_cast<int32_t>(std::min<int64_t>(128 + int64_t(numberAt(status, status.find("<p>") + 3)), INT_MAX));
    }
    typeStr = multiSync->GetTypeString(typeId, false);
    version = getSimpleXMLTag(status, "fv");
    systemMode = BRIDGE_MODE;
    // Must come after the type and version are set: the type selects where the name is read from,
    // and the version may be replaced or split.
    setVantorNameAndVersion(status, html);
    DumpControllerInfo();
    return true;
}

void NetworkController::setVantorNameAndVersion(const std::string& status, const std::string& html) {
    // Types 129 to 132 take name and version from the front page, replacing the version from
    // status.xml. The version cell may begin with the name: for a device called "Barn", "Barn -
    // 4.31" is cut to " - 4.31", trimmed, and ends as "4.31". The major and minor numbers stay 0
    // for these types.
    if (typeId >= 129 && typeId <= 132) {
        hostname = getSimpleHTMLTTag(html, "Name:</td>", "\">", "</td>");
        version = getSimpleHTMLTTag(html, "SW Version:</td>", "\">", "</td>");
        if (!hostname.empty() && startsWith(version, hostname)) {
            version.erase(0, hostname.size());
            TrimWhiteSpace(version);
            if (startsWith(version, "- "))
                version.erase(0, 2);
        }
        return;
    }
    hostname = getSimpleXMLTag(status, "n");
    // For these two types the major number follows the first space, so "ZUNO 3" gives 3. The minor
    // number is not set, and a version without a space sets neither.
    if (typeId == 136 || typeId == 137) {
        size_t space = version.find(' ');
        if (space != std::string::npos)
            majorVersion = numberAt(version, space + 1);
        return;
    }
    splitVersion();
}

bool NetworkController::DetectSanDevicesController(const std::string& address, const std::string& html) {
    LogExcess(QLXLogger::INSTANCE.Sync, "Checking if %s is a SanDevices controller\n", address.c_str());
    std::string model;
    if (!firstGroup(html, {SANDEVICES_MODEL}, model))
        return false;
    LogExcess(QLXLogger::INSTANCE.Sync, "%s is potentially a SanDevices controller, checking further\n",
              address.c_str());
    // The matched text, such as "E682", becomes the model.
    bridge("SanDevices", "https://www.sandevices.com", 255, model);
    return versionFromPage(html, {SANDEVICES_FIRMWARE, SANDEVICES_FIRMWARE_W});
}

bool NetworkController::DetectESPixelStickController(const std::string& address, const std::string& html) {
    LogExcess(QLXLogger::INSTANCE.Sync, "Checking if %s is running ESPixelStick firmware\n", address.c_str());
    if (!contains(html, "\"esps.js\""))
        return false;
    LogExcess(QLXLogger::INSTANCE.Sync, "%s is potentially an ESPixelStick, checking further\n", address.c_str());
    bridge("ESPixelStick", "https://forkineye.com/espixelstick", 194, "ESPixelStick");
    Json::Value j;
    if (!fetchJson(address + "/conf", j))
        return false;
    // The type checks matter because the reply comes from the device and may have any shape.
    const Json::Value& network = memberOf(j, "network");
    if (network.isObject() && network.isMember("hostname"))
        hostname = textOf(network["hostname"]);
    // The host name still holds the address when the reply names none, so this fails only when the
    // device gives a name that reads as empty.
    if (hostname.empty())
        return false;
    DumpControllerInfo();
    return true;
}

bool NetworkController::DetectAlphaPixController(const std::string& address, const std::string& html) {
    LogExcess(QLXLogger::INSTANCE.Sync, "Checking if %s is a AlphaPix controller\n", address.c_str());
    std::string model;
    // Either wording supplies the model: "AlphaPix Flex" gives "Flex", and "16 Port Ethernet to
    // SPI Controller" gives "16".
    if (!firstGroup(html, {ALPHAPIX_MODEL, ALPHAPIX_PORTS}, model))
        return false;
    LogExcess(QLXLogger::INSTANCE.Sync, "%s is potentially a AlphaPix controller, checking further\n", address.c_str());
    bridge("HolidayCoro", "https://www.holidaycoro.com", 254, model);
    return versionFromPage(html, {ALPHAPIX_FIRMWARE});
}

bool NetworkController::DetectHinksPixController(const std::string& address, const std::string& html) {
    LogExcess(QLXLogger::INSTANCE.Sync, "Checking if %s is a HinksPix controller\n", address.c_str());
    // The page marker is the only evidence needed, and no firmware is read, so the version stays
    // "Unknown".
    if (!contains(html, "HinksPix Config"))
        return false;
    LogExcess(QLXLogger::INSTANCE.Sync, "%s is potentially a HinksPix controller, checking further\n", address.c_str());
    bridge("HolidayCoro", "https://www.holidaycoro.com", 253, "HinksPix");
    DumpControllerInfo();
    return true;
}

bool NetworkController::DetectDIYLEDExpressController(const std::string& address, const std::string& html) {
    LogExcess(QLXLogger::INSTANCE.Sync, "Checking if %s is a DIYLEDExpress controller\n", address.c_str());
    std::smatch match;
    // The pattern has no group; only its presence counts, and the model text is fixed.
    if (!RegExCache(DIYLEDEXPRESS_PAGE).search(html, match))
        return false;
    LogExcess(QLXLogger::INSTANCE.Sync, "%s is potentially a DIYLEDExpress controller, checking further\n",
              address.c_str());
    bridge("DIYLEDExpress", "https://www.diyledexpress.com", 252, "E1.31 Bridge");
    return versionFromPage(html, {DIYLEDEXPRESS_FIRMWARE});
}

bool NetworkController::DetectWLEDController(const std::string& address, const std::string& html) {
    Json::Value j;
    if (!contains(html, "WLED UI") || !fetchJson("http://" + address + "/json/info", j))
        return false;
    bridge("WLED", "https://kno.wled.ge", 251, textOf(memberOf(j, "arch")));
    version = textOf(memberOf(j, "ver"));
    // Takes the first two of three parts: "0.13.3" gives 0 and 13. With a single dot only the
    // major number is set, and with none both stay 0.
    size_t dot = version.find('.');
    if (dot != std::string::npos) {
        majorVersion = numberAt(version, 0);
        size_t second = version.find('.', dot + 1);
        if (second != std::string::npos)
            minorVersion = numberAt(version.substr(dot + 1, second - dot - 1), 0);
    }
    return true;
}

void NetworkController::DumpControllerInfo() {
    LogDebug(
        QLXLogger::INSTANCE.Sync,
        "Network Controller Info:\nIP              : %s\nUUID            : %s\nHostname        : %s\nVendor      "
        "    : %s\nVendor URL      : %s\nTypeID          : %d\nTypeStr         : %s\nChannel Ranges  : %s\nFirmware "
        "Version: %s\nFirmware MajorV : %u\nFirmware MinorV : %u\nSystem Mode     : %s\n",
        ip.c_str(), uuid.c_str(), hostname.c_str(), vendor.c_str(), vendorURL.c_str(), typeId, typeStr.c_str(),
        ranges.c_str(), version.c_str(), majorVersion, minorVersion, getQLXmodeStr(systemMode).c_str());
}
