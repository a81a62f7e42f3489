/*
 * Answers GET requests for the ports with JSON. "list" returns just the names; other requests
 * return one entry per port, after "pixelCount" or "stop" has started or stopped the test.
 */
#include "OutputMonitor.h"

#include <cmath>

#include "Sensors.h"
#include "jsonutils.h"
#include "pins/PinCapabilities.h"

// The HTTP report "/qlxd/ports".

namespace {

std::shared_ptr<httpserver::http_response> reply(const std::string& body, int code, const std::string& type) {
    return std::make_shared<httpserver::string_response>(body, code, type);
}

} // namespace

Json::Value OutputMonitor::portReport(const PortPinInfo& port) {
    Json::Value entry;
    entry["name"] = port.name;
    // Read from the pin and not from port.enabled, so a port that a fuse handler has switched off
    // shows as off.
    if (port.enablePin)
        entry["enabled"] = port.enablePin->getValue() == port.enableActiveHigh;
    // A port that is off or has no fuse pin counts as healthy, since its fuse level is not looked
    // at.
    bool healthy = true;
    if (port.enabled && port.eFusePin)
        healthy = (port.eFusePin->getValue() ? 1 : 0) == port.eFuseOkValue;
    entry["status"] = healthy;
    if (port.currentMonitor)
        entry["ma"] = (Json::Int64)std::llround(portCurrent(port));
    if (port.config.isMember("row"))
        entry["row"] = port.config["row"];
    if (port.config.isMember("col"))
        entry["col"] = port.config["col"];
    // -1 means not measured and is left out; a measured 0 is reported.
    if (port.pixelCount >= 0)
        entry["pixelCount"] = port.pixelCount.load();
    return entry;
}

bool OutputMonitor::changes_state(const httpserver::http_request& req) const {
    std::string what = req.get_path_piece(2);
    return http_resource::changes_state(req) || what == "pixelCount" || what == "stop";
}

std::shared_ptr<httpserver::http_response> OutputMonitor::render_GET(const httpserver::http_request& req) {
    std::vector<std::string> pieces = req.get_path_pieces();
    if (pieces.size() < 2 || pieces[1] != "ports")
        return reply("Not Found", 404, "text/plain");
    std::string what = pieces.size() > 2 ? pieces[2] : "";
    if (what == "list") {
        Json::Value names(Json::arrayValue);
        names.append(ALL_PORTS);
        for (auto& port : ports)
            names.append(port->name);
        return reply(SaveJsonToString(names, ""), 200, "application/json");
    }
    // Placed before the test commands, so without ports no test is started or stopped.
    if (ports.empty())
        return reply("[]", 200, "application/json");
    if (what == "pixelCount")
        startPixelCountTest();
    else if (what == "stop")
        stopPixelCountTest();
    sensors.updateSensorSources(false);
    Json::Value report(Json::arrayValue);
    for (auto& port : ports)
        report.append(portReport(*port));
    return reply(SaveJsonToString(report, ""), 200, "application/json");
}
