// Follows the controller monitoring of the UDP output for the integration tests: udp_ping_passes CONFIG_JSON
// After Init (and its three passes) it reports, then after each line read from standard input it runs one ping pass
// and reports again, per destination,
// "<address> valid <0|1> failed <count> warnings <Cannot Ping warnings>".
#include <cstdio>
#include <iostream>
#include <string>

#include "UDPOutput.h"
#include "Warnings.h"
#include "common.h"
#include "jsonutils.h"
#include "settings.h"

namespace {

void report(const UDPOutput& output) {
    int warnings = 0;
    for (const auto& w : WarningHolder::GetWarnings())
        warnings += startsWith(w, "Cannot Ping ") ? 1 : 0;
    for (const auto& d : output.destinations())
        printf("%s valid %d failed %d warnings %d\n", d->address.c_str(), d->valid ? 1 : 0, d->failedCount.load(),
               warnings);
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    Json::Value config;
    if (argc < 2 || !LoadJsonFromFile(argv[1], config))
        return 2;
    SetSetting("DisableFakeNetworkBridges", 1);
    UDPOutput output(1, 1);
    if (!output.Init(config))
        return 1;
    // Closing stops the output's own ping thread, whose passes would fall between the ones asked for here.
    output.Close();
    report(output);
    std::string line;
    while (std::getline(std::cin, line)) {
        output.PingControllers(line == "failed");
        report(output);
    }
    return 0;
}
