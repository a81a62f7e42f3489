/*
 * Shows the daemon's per-universe packet and error counts as a text list. Opening the page and
 * each iteration run the same fetch, which turns the JSON reply into lines and redraws.
 */
#include "BridgeStatsPage.h"

#include "OLEDHttp.h"
#include "jsonutils.h"

namespace {

// Short, so a silent daemon never holds the loop past the daemon's own hand-over wait.
constexpr int STATS_TIMEOUT_MS = 500;

std::string padded(std::string text, size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// JsonCpp's asString throws on objects and arrays, so those become empty text; null does so by
// itself.
std::string valueText(const Json::Value& value) {
    return value.isObject() || value.isArray() ? "" : value.asString();
}

} // namespace

BridgeStatsPage::BridgeStatsPage(OLEDPage* parent) : ListOLEDPage("Bridge Stats", {}, parent) {}

void BridgeStatsPage::displaying() {
    bool flag = true;
    doIteration(flag);
}

bool BridgeStatsPage::doIteration(bool&) {
    Json::Value reply;
    // A failed fetch or parse keeps the previous lines on screen.
    if (!LoadJsonFromString(doCurlGet(std::string(DAEMON_API_URL) + "/qlxd/e131stats", STATS_TIMEOUT_MS), reply))
        return false;
    items = StatsLines(reply);
    display();
    return false;
}

std::vector<std::string> BridgeStatsPage::StatsLines(const Json::Value& reply) {
    std::vector<std::string> lines = {"Univ    Pckts  Err"};
    const Json::Value& universes = reply.isObject() ? reply["universes"] : Json::Value::nullSingleton();
    if (!universes.isArray())
        return lines;
    for (const Json::Value& u : universes) {
        if (!u.isObject())
            continue;
        // Columns start at 0, 8 and 15, matching the heading. Longer text is not cut and pushes
        // the rest right.
        std::string line = padded(valueText(u["id"]) + ":", 8);
        line = padded(line + valueText(u["packetsReceived"]), 15);
        lines.push_back(line + valueText(u["errors"]));
    }
    return lines;
}
