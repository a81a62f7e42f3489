#include "SettingsProbe.h"

Json::Value SettingsProbeTest::Probe(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    lastRun = inst.Run(probe, args, env);
    EXPECT_EQ(lastRun.status, 0) << lastRun.err;
    // Lines logged during static initialisation, before the probe names its log file, come first.
    std::string out = lastRun.out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    size_t start = out.rfind('\n');
    Json::Value report;
    EXPECT_TRUE(LoadJsonFromString(out.substr(start == std::string::npos ? 0 : start + 1), report)) << lastRun.out;
    EXPECT_TRUE(report.isObject()) << lastRun.out;
    return report;
}
