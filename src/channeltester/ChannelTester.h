#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <json/json.h>

#include "channeltester/TestPatternBase.h"
#include "httpserver.hpp"

// Runs at most one test pattern over every prepared frame, so channels can be lit without a sequence. Reached over
// HTTP at "/qlxd/testing", through the "Test Start" and "Test Stop" commands and the legacy command socket.
class ChannelTester : public httpserver::http_resource {
public:
    static ChannelTester INSTANCE;

    ChannelTester();
    ~ChannelTester() override;

    // Non-zero when a test runs with this configuration afterwards.
    int SetupTest(const Json::Value& config);
    int SetupTest(std::string configText);
    void StopTest();
    void OverlayTestData(char* channelData);
    bool Testing() const { return testing; }
    std::string GetConfig();
    void RegisterCommands();

    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override;
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& req) override;

private:
    // SetupTest that reports a value the JSON library cannot convert instead of throwing.
    bool trySetupTest(const Json::Value& config, int& result, std::string& error);
    int stopLocked(std::unique_lock<std::mutex>& lock);
    int startLocked(const Json::Value& config);
    void setTest(std::unique_ptr<TestPatternBase> test);

    std::unique_ptr<TestPatternBase> testPattern;
    std::atomic<bool> testing{false};
    // Counts the tests created, so a stop that waited can tell whether its test is still the one running.
    uint64_t testSerial = 0;
    std::mutex testLock;
    std::string configText;
};
