/*
 * Sends frames to a Twinkly device as UDP packets and manages the login over its HTTP interface.
 * The constructor lays out one header and one data slice per packet; PrepareData points the slices
 * at the current frame and queues them. authenticate fetches a token and stores it under
 * tokenLock, and applyNewToken copies it into the headers at the next frame. A periodic timer has
 * verifyToken check the token and log in again when the device rejects it.
 */
#include "TwinklyOutput.h"

#include <algorithm>
#include <cstring>

#include "CurlManager.h"
#include "CurlTransfer.h"
#include "SafeJson.h"
#include "Timers.h"
#include "UDPOutputMessages.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"

namespace {

constexpr unsigned int REST_TIMEOUT_SECONDS = 5;
const uint8_t CHALLENGE[32] = {0x51, 0x4c, 0x58, 0x20, 0x74, 0x77, 0x69, 0x6e, 0x6b, 0x6c, 0x79,
                               0x20, 0x63, 0x68, 0x61, 0x6c, 0x6c, 0x65, 0x6e, 0x67, 0x65, 0x20,
                               0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};

// The reply as it may be logged: a login token never appears in the log.
std::string maskedReply(const std::string& body) {
    Json::Value reply;
    // A body that is not a JSON object, or has no token, is logged unchanged; otherwise it is
    // written out anew, so its spacing may differ from what was received.
    if (!LoadJsonFromString(body, reply) || !reply.isObject() || !reply.isMember("authentication_token"))
        return body;
    reply["authentication_token"] = "********";
    return SaveJsonToString(reply, "");
}

} // namespace

void TwinklyFillHeader(uint8_t* h, int fragment) {
    // Clears the whole header, including a token set earlier, so TwinklySetToken has to run after
    // this.
    memset(h, 0, TWINKLY_HEADER_LEN);
    h[0] = 3;
    // Only the low byte is kept: fragment 257 would be numbered 1.
    h[11] = fragment & 0xFF;
}

void TwinklySetToken(uint8_t* h, const uint8_t* token, size_t count) {
    // The token starts at byte 1, after the leading 3; bytes beyond TWINKLY_TOKEN_LEN are dropped.
    memcpy(h + 1, token, std::min<size_t>(count, TWINKLY_TOKEN_LEN));
}

std::string TwinklyLoginBody() {
    return "{\"challenge\": \"" + base64Encode(CHALLENGE, sizeof(CHALLENGE)) + "\"}";
}

TwinklyOutputData::TwinklyOutputData(const Json::Value& config) : UDPOutputData(config) {
    if (!channelsInBuffer())
        return;
    destination = socketAddress(resolveAddress(), TWINKLY_PORT);
    int count = std::max(channelCount, 0);
    // Rounds up: if the limit were 900, 2000 channels would need 3 packets, of 900, 900 and 200
    // bytes.
    packetCount = count / TWINKLY_MAX_DATA + (count % TWINKLY_MAX_DATA ? 1 : 0);
    iovecs.resize(packetCount);
    headers.resize(packetCount);
    for (int k = 0; k < packetCount; k++) {
        int length = std::min(TWINKLY_MAX_DATA, count - TWINKLY_MAX_DATA * k);
        TwinklyFillHeader(headers[k].data(), k);
        // The iovec points into headers, which must not be resized from here on. The data pointer
        // stays null until PrepareData fills it in for each frame.
        iovecs[k] = {iovec{headers[k].data(), TWINKLY_HEADER_LEN}, iovec{nullptr, static_cast<size_t>(length)}};
    }
}

TwinklyOutputData::~TwinklyOutputData() {
    // The timer's callback uses this object, so it is stopped before the members go.
    Timers::INSTANCE.stopPeriodicTimer(timerName());
}

void TwinklyOutputData::GetRequiredChannelRange(int& first, int& last) {
    first = startChannel - 1;
    last = startChannel + channelCount * packetCount - 1;
}

void TwinklyOutputData::PrepareData(unsigned char* channelData, UDPOutputMessages& messages) {
    if (!takesPart())
        return;
    // A successful login resets the frame count. After a failed one the count stays above the
    // limit, and lastFailedLogin spaces the retries; without it each frame would try again and
    // wait for the blocking HTTP call.
    if (++framesSinceLogin > LOGIN_FRAMES && GetTimeMS() - lastFailedLogin >= LOGIN_RETRY_MS)
        StartingOutput();
    // Has to come before the packets are queued, so that they carry the newest token.
    applyNewToken();
    bool skipped = false;
    bool queued = false;
    // startChannel counts from 1: channel 1 is the first byte of the buffer.
    unsigned char* first = channelData + startChannel - 1;
    for (int k = 0; k < packetCount; k++) {
        int position = TWINKLY_MAX_DATA * k;
        int length = static_cast<int>(iovecs[k][1].iov_len);
        // Decided per packet. Those that remain keep their own fragment number, since the
        // constructor fixed it in the header.
        if (!NeedToOutputFrame(channelData, startChannel - 1, position, length)) {
            skipped = true;
            continue;
        }
        iovecs[k][1].iov_base = first + position;
        messages.Add(destination.sin_addr.s_addr, &destination, iovecs[k].data(), 2, length + TWINKLY_HEADER_LEN);
        queued = true;
    }
    // Counts at most one per frame, however many of its packets were left out.
    if (skipped)
        skippedFrames++;
    if (queued)
        SaveFrame(first, channelCount);
}

void TwinklyOutputData::applyNewToken() {
    // The flag is taken down before the token is read: a token stored in between raises it again
    // and is picked up at the next frame, at worst copied twice.
    if (!tokenChanged.exchange(false))
        return;
    std::lock_guard<std::mutex> lock(tokenLock);
    for (auto& h : headers)
        TwinklySetToken(h.data(), tokenBytes.data(), tokenByteCount);
}

std::string TwinklyOutputData::token() {
    std::lock_guard<std::mutex> lock(tokenLock);
    return tokenText;
}

void TwinklyOutputData::StartingOutput() {
    authenticate();
    Timers::INSTANCE.addPeriodicTimer(timerName(), TOKEN_CHECK_MS, [this]() { verifyToken(); });
}

void TwinklyOutputData::StoppingOutput() {
    // Sent while the token is still stored, because callRestAPI adds it to the request; once the
    // token is cleared, requests go out without one.
    callRestAPI(true, "xled/v1/led/mode", R"({"mode": "off"})");
    {
        std::lock_guard<std::mutex> lock(tokenLock);
        tokenText.clear();
    }
    Timers::INSTANCE.stopPeriodicTimer(timerName());
}

void TwinklyOutputData::authenticate() {
    Json::Value reply = callRestAPI(true, "xled/v1/login", TwinklyLoginBody());
    // Members are looked up only in an object, as jsoncpp does not allow it on an array or a
    // string. A failed request yields null and so ends as an empty token.
    const Json::Value& answer = reply.isObject() ? reply["authentication_token"] : Json::Value::nullSingleton();
    std::string newToken = answer.isString() ? answer.asString() : "";
    if (newToken.empty()) {
        // Starts the retry delay used by PrepareData; the previous token, if there is one, stays
        // in place.
        lastFailedLogin = GetTimeMS();
        return;
    }
    lastFailedLogin = 0;
    std::vector<uint8_t> decoded = base64Decode(newToken);
    {
        // The text form goes into HTTP headers and the decoded bytes into the UDP headers. The
        // lock must end with this block: callRestAPI below calls token(), which locks the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(tokenLock);
        tokenText = newToken;
        tokenByteCount = std::min<size_t>(decoded.size(), TWINKLY_TOKEN_LEN);
        std::copy_n(decoded.begin(), tokenByteCount, tokenBytes.begin());
    }
    // Raised only after the new bytes are stored, so applyNewToken never takes the flag for a
    // token that is not there yet.
    tokenChanged = true;
    framesSinceLogin = 0;
    callRestAPI(true, "xled/v1/verify", "");
    callRestAPI(true, "xled/v1/led/mode", R"({"mode": "rt"})");
}

void TwinklyOutputData::verifyToken() {
    CurlManager::INSTANCE.add("http://" + address + "/xled/v1/verify", "GET", "", {"X-Auth-Token: " + token()},
                              [this, alive = std::weak_ptr<bool>(alive)](int status, const std::string& body) {
                                  Json::Value reply;
                                  if (alive.expired() || status != 200 || !LoadJsonFromString(body, reply))
                                      return;
                                  // Only code 1000 is accepted. A reply without a code counts as 0
                                  // and leads to a new login, whereas a failed or unreadable reply
                                  // is left for the next check.
                                  if (intOf(memberOf(reply, "code"), 0) != 1000)
                                      authenticate();
                              });
}

Json::Value TwinklyOutputData::callRestAPI(bool post, const std::string& path, const std::string& body) {
    std::vector<std::string> extra;
    std::string current = token();
    if (!current.empty())
        extra.push_back("X-Auth-Token: " + current);
    const char* method = post ? "POST" : "GET";
    auto transfer = CurlTransfer::Create(method, "http://" + address + "/" + path, body, extra, REST_TIMEOUT_SECONDS);
    if (!transfer)
        return Json::Value();
    // Blocks the calling thread until the device answers or the transfer fails. Failures come back
    // as a null value, so callers must check the type before reading members.
    CURLcode status = curl_easy_perform(transfer->handle());
    if (status != CURLE_OK) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "curl_easy_perform() failed: %s\n", curl_easy_strerror(status));
        return Json::Value();
    }
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "%s %s resp: %s\n", method, transfer->logURL().c_str(),
             maskedReply(transfer->response()).c_str());
    return LoadJsonFromString(transfer->response());
}

void TwinklyOutputData::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Twinkly: %s   %d:%d:%d:%d  %s\n", description.c_str(), active,
             startChannel, channelCount, type, address.c_str());
}
