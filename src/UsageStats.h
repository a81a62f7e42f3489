#pragma once

#include <string>

// The usage-statistics report to the local web interface, at most once in 10 days.
void PublishStatsBackground(std::string reason);
void PublishStatsForce(std::string reason);
