#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UDPOutputData.h"

constexpr int TWINKLY_PORT = 7777;
constexpr int TWINKLY_HEADER_LEN = 12;
constexpr int TWINKLY_MAX_DATA = 900;
constexpr int TWINKLY_TOKEN_LEN = 8;

// Fills the header of real-time fragment k: protocol 3, a zero token, fragment number k.
void TwinklyFillHeader(uint8_t* header, int fragment);
// Puts up to eight token bytes at offsets 1 to 8 of a header; bytes beyond count keep their contents.
void TwinklySetToken(uint8_t* header, const uint8_t* token, size_t count);
// The login request body: the fixed challenge as base64 in a one-member JSON object.
std::string TwinklyLoginBody();

// One Twinkly controller: logged in over its REST interface and switched to real-time mode, it takes frames on UDP
// port 7777 in fragments of at most 900 channels, each carrying the login token.
class TwinklyOutputData : public UDPOutputData {
public:
    explicit TwinklyOutputData(const Json::Value& config);
    ~TwinklyOutputData() override;

    bool IsPingable() override { return true; }
    void PrepareData(unsigned char* channelData, UDPOutputMessages& messages) override;
    void DumpConfig() override;
    void GetRequiredChannelRange(int& first, int& last) override;
    void StartingOutput() override;
    void StoppingOutput() override;
    std::string GetOutputTypeString() const override { return "Twinkly"; }

    void authenticate();
    void verifyToken();
    Json::Value callRestAPI(bool post, const std::string& path, const std::string& body);

    // A login every four hours at 40 frames per second.
    static constexpr uint32_t LOGIN_FRAMES = 576000;
    // The period of the token check.
    static constexpr int64_t TOKEN_CHECK_MS = 120000;
    // While logins fail, they are retried no more often than the token is checked.
    static constexpr int64_t LOGIN_RETRY_MS = TOKEN_CHECK_MS;

    int packetCount = 0;
    std::atomic<uint32_t> framesSinceLogin{0};

private:
    std::string timerName() const { return "Twinkly" + address; }
    std::string token();
    // Copies a token that a login stored into the headers; on the channel-output thread, before packets are queued.
    void applyNewToken();

    sockaddr_in destination{};
    std::vector<std::array<iovec, 2>> iovecs;
    std::vector<std::array<uint8_t, TWINKLY_HEADER_LEN>> headers;

    // A login may run on the main thread (token checks) while the channel-output thread sends.
    std::mutex tokenLock;
    std::string tokenText;                               // guarded by tokenLock
    std::array<uint8_t, TWINKLY_TOKEN_LEN> tokenBytes{}; // guarded by tokenLock
    size_t tokenByteCount = 0;                           // guarded by tokenLock
    std::atomic<bool> tokenChanged{false};
    // 0 once a login succeeded.
    std::atomic<int64_t> lastFailedLogin{0};
    // Token checks still in flight when the destination goes answer into nothing (both on the main thread).
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
