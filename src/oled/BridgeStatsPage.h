#pragma once

#include <json/json.h>

#include "OLEDPage.h"

// Packet and error counts of the universes the daemon receives, fetched on every page iteration.
class BridgeStatsPage : public ListOLEDPage {
public:
    explicit BridgeStatsPage(OLEDPage* parent);

    void displaying() override;
    bool doIteration(bool& flag) override;

    // The page's lines for a statistics reply: the heading, then one row per universe.
    static std::vector<std::string> StatsLines(const Json::Value& reply);
};
