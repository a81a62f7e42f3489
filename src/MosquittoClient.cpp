/*
 * Connects the daemon to an MQTT broker: publishes its values below a base topic and hands
 * incoming messages to the functions bound in Events. The library's own network thread reports
 * connections, losses and messages through the free callbacks, which forward them to the client
 * object, while other threads may publish and register topics. Subscribing needs both a connection
 * and readiness, which can come in either order, so HandleConnect serves both cases. The expected
 * order is construction, Init, readiness through SetReady or a nonzero "ready", then "ready" 0 and
 * PrepareForShutdown before destruction.
 */
#include "MosquittoClient.h"

#include <mosquitto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Timers.h"
#include "Warnings.h"
#include "common.h"
#include "log.h"
#include "settings.h"

MosquittoClient* mqtt = nullptr;

namespace {

const char* const DISCONNECTED_WARNING = "MQTT Disconnected";
const char* const SET_TOPICS = "/set/";
const int DISCONNECT_WARNING_DELAY_MS = 10000;
// The broker may send on any number of topics; past this many, new topics are no longer cached.
const size_t MAX_CACHED_TOPICS = 10000;

std::string hostName() {
    std::string name = getSetting("HostName");
    return name.empty() ? "QLX" : name;
}

// Topics below "/set/" are covered by the one wildcard subscription to baseTopic + "/set/#", so
// they are neither subscribed nor unsubscribed singly.
bool isSetTopic(const std::string& topic) {
    return startsWith(topic, SET_TOPICS);
}

// A broker drops an older connection when a second client arrives with the same id, so the
// fallback adds four random digits to the host name, as in "QLX_4821". The id is made once per
// Init, and the library's reconnections keep it.
std::string makeClientId() {
    std::string id = getSetting("MQTTClientId");
    if (!id.empty())
        return id;
    id = hostName() + "_";
    for (int i = 0; i < 4; i++)
        id += (char)('0' + rand() % 10);
    return id;
}

// The user data is the pointer that Init gave to mosquitto_new.
MosquittoClient* clientOf(void* userData) {
    return static_cast<MosquittoClient*>(userData);
}

void mosq_connect_callback(struct mosquitto*, void* userData, int result) {
    // Only the library's network thread reports connections; it has no name of its own.
    SetThreadName("qlx-mqtt");
    // A broker that refuses the connection (bad credentials, say) answers too; that is no connection, and the
    // library reconnects by itself.
    if (result != 0) {
        LogWarn(QLXLogger::INSTANCE.Control, "MQTT connection refused by the broker: %s\n",
                mosquitto_connack_string(result));
        return;
    }
    clientOf(userData)->HandleConnect();
}

void mosq_disc_callback(struct mosquitto*, void* userData, int) {
    clientOf(userData)->HandleDisconnect();
}

void mosq_msg_callback(struct mosquitto*, void* userData, const struct mosquitto_message* message) {
    // The payload is read as text: it ends at its first zero byte.
    const char* payload = static_cast<const char*>(message->payload);
    // The library passes a length, and an empty message may have a null payload. The scan is
    // therefore bounded by payloadlen: the five bytes "ab\0cd" give "ab", and a null payload gives
    // empty text.
    size_t length = payload ? strnlen(payload, (size_t)message->payloadlen) : 0;
    clientOf(userData)->MessageCallback(message->topic, std::string(payload ? payload : "", length));
}

void mosq_log_callback(struct mosquitto*, void* userData, int level, const char* text) {
    clientOf(userData)->LogCallback(level, text);
}

} // namespace

MosquittoClient::MosquittoClient(const std::string& h, int p, const std::string& prefix)
    : host(h), port(p), topicPrefix(prefix) {
    LogDebug(QLXLogger::INSTANCE.Control, "MosquittoClient::MosquittoClient('%s', %d, '%s')\n", h.c_str(), p,
             prefix.c_str());
    // The warning stands from the start and goes away in HandleConnect, once the client is both
    // connected and ready.
    WarningHolder::AddWarning(DISCONNECTED_WARNING);
    if (!topicPrefix.empty())
        topicPrefix += "/";
    // Without a prefix the base is "vantor/player/QLX" for a host named QLX; the prefix "show"
    // makes it "show/vantor/player/QLX". It is built once, so a later change of the host name
    // setting does not move the topics.
    baseTopic = topicPrefix + "vantor/player/" + hostName();
}

MosquittoClient::~MosquittoClient() {
    if (client) {
        // A clean disconnect lets the network thread end by itself between callbacks; cancelling it could leave
        // one of our locks held. The broker then keeps the last will unsent, as "ready" 0 went out already.
        mosquitto_disconnect(client);
        // Waits for the network thread to end, so no library callback is still running on this
        // object when the client is destroyed. Without the disconnect above, this unforced stop
        // could wait forever.
        mosquitto_loop_stop(client, false);
        mosquitto_destroy(client);
    }
    if (mqtt == this)
        mqtt = nullptr;
    // Balances the mosquitto_lib_init in Init, including an Init that failed later, and comes
    // after the client is destroyed because that still uses the library.
    if (libraryInitialised)
        mosquitto_lib_cleanup();
}

// Returns false as soon as a step fails and leaves what was made so far to the destructor.
// Credentials, TLS and the last will must be set before connecting, as they take part in the
// connection's handshake.
bool MosquittoClient::Init(const std::string& username, const std::string& password, const std::string& caFile) {
    mosquitto_lib_init();
    libraryInitialised = true;
    std::string clientId = makeClientId();
    LogInfo(QLXLogger::INSTANCE.Control, "Using MQTT client id of %s \n", clientId.c_str());
    // The true asks for a clean session: the broker forgets the subscriptions when the connection
    // ends, which is why HandleConnect subscribes anew.
    client = mosquitto_new(clientId.c_str(), true, this);
    if (!client) {
        LogErr(QLXLogger::INSTANCE.Control, "Error, unable to create new Mosquitto instance.\n");
        return false;
    }
    mosquitto_log_callback_set(client, mosq_log_callback);
    mosquitto_disconnect_callback_set(client, mosq_disc_callback);
    mosquitto_connect_callback_set(client, mosq_connect_callback);
    if (!username.empty())
        mosquitto_username_pw_set(client, username.c_str(), password.c_str());
    if (!caFile.empty()) {
        LogInfo(QLXLogger::INSTANCE.Control, "Using CA File: %s for MQTT\n", caFile.c_str());
        int rc = mosquitto_tls_set(client, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            LogErr(QLXLogger::INSTANCE.Control, "Error, unable to set MQTT_Ca_file. RC=  %d\n", rc);
            return false;
        }
    } else {
        LogInfo(QLXLogger::INSTANCE.Control, "No CA File specified for MQTT\n");
    }
    // Should the daemon die without saying so, the broker tells everyone it is no longer ready.
    std::string willTopic = baseTopic + "/ready";
    mosquitto_will_set(client, willTopic.c_str(), 1, "0", 1, true);

    LogDebug(QLXLogger::INSTANCE.Control, "About to call MQTT Connect (%s, %d, %d)\n", host.c_str(), port, keepAlive);
    // Success here does not yet mean a connection; the broker's answer arrives in
    // mosq_connect_callback on the network thread started below.
    int rc = mosquitto_connect_async(client, host.c_str(), port, keepAlive);
    if (rc != MOSQ_ERR_SUCCESS) {
        LogErr(QLXLogger::INSTANCE.Control, "Error, unable to connect to Mosquitto Broker at %s: %d\n", host.c_str(),
               rc);
        LogErr(QLXLogger::INSTANCE.Control, "MQTT Error: %s\n", mosquitto_strerror(rc));
        return false;
    }
    rc = mosquitto_loop_start(client);
    if (rc != MOSQ_ERR_SUCCESS) {
        LogErr(QLXLogger::INSTANCE.Control, "Error, unable to start Mosquitto loop: %d\n", rc);
        return false;
    }
    return true;
}

bool MosquittoClient::Publish(const std::string& topic, const std::string& payload) {
    // These topics go out with QoS 1, which the broker must acknowledge; other text topics use QoS
    // 0 and may be lost with the connection. Both kinds are retained, so a later subscriber gets
    // the last value at once.
    bool qosOne = topic == "version" || topic == "branch" || topic == "warnings";
    return Publish(topic, payload, qosOne, 1);
}

bool MosquittoClient::Publish(const std::string& topic, int value) {
    if (topic != "ready")
        return Publish(topic, value, false, 1);
    // Must run before readyLock is taken: on a live connection SetReady leads through
    // HandleConnect to announceReadyAgain, which takes the same non-recursive lock.
    if (value != 0)
        SetReady();
    // Under the lock, so a reconnection cannot announce readiness again after it was withdrawn.
    std::lock_guard<std::mutex> l(readyLock);
    announcedReady = value != 0;
    return Publish(topic, value, true, 1);
}

bool MosquittoClient::Publish(const std::string& topic, const std::string& payload, bool qosOne, int retain) {
    // For the host QLX without a prefix, "version" becomes "vantor/player/QLX/version". PublishRaw
    // itself takes the topic as it is, without the base.
    return PublishRaw(baseTopic + "/" + topic, payload, retain != 0, qosOne ? 1 : 0);
}

bool MosquittoClient::Publish(const std::string& topic, int value, bool qosOne, int retain) {
    return Publish(topic, std::to_string(value), qosOne, retain);
}

bool MosquittoClient::PublishRaw(const std::string& topic, const std::string& payload, bool retain, int qos) {
    LogDebug(QLXLogger::INSTANCE.Control, "Publishing message '%s' on topic '%s'\n", payload.c_str(), topic.c_str());
    // There is no client before Init, or after an Init that could not create one.
    if (!client)
        return false;
    int rc;
    {
        std::lock_guard<std::mutex> l(publishLock);
        rc = mosquitto_publish(client, nullptr, topic.c_str(), (int)payload.size(), payload.data(), qos, retain);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        LogErr(QLXLogger::INSTANCE.Control, "Error running mosquitto_publish: %d\n", rc);
        return false;
    }
    // True means that the library accepted the message, not that the broker has received it.
    return true;
}

void MosquittoClient::SetReady() {
    LogInfo(QLXLogger::INSTANCE.Control, "Mosquitto SetReady()\n");
    // The message callback is installed on the change to ready, not on repeated calls.
    if (!ready.exchange(true) && client)
        mosquitto_message_callback_set(client, mosq_msg_callback);
    // The connection may have come before readiness; HandleConnect then returned early, and its
    // subscriptions are made up for here.
    if (connected)
        HandleConnect();
}

std::vector<std::string> MosquittoClient::subscriptionFilters() {
    std::lock_guard<std::mutex> l(topicsLock);
    // Read again for each round of subscriptions, so a changed setting takes effect at the next
    // connection. This filter is used as written, without the base topic.
    extraSubscription = getSetting("MQTTSubscribe");
    std::vector<std::string> filters = {baseTopic + "/set/#"};
    if (!extraSubscription.empty()) {
        LogDebug(QLXLogger::INSTANCE.Control, "MQTT Subscribing to topic: '%s'\n", extraSubscription.c_str());
        filters.push_back(extraSubscription);
    }
    // For the host QLX without a prefix, "/event/#" adds "vantor/player/QLX/event/#", while
    // "/set/volume" adds nothing.
    for (const std::string& topic : callbackTopics) {
        if (!isSetTopic(topic))
            filters.push_back(baseTopic + topic);
    }
    return filters;
}

void MosquittoClient::HandleConnect() {
    // Set before ready is tested, while SetReady sets ready before it tests connected, so
    // whichever comes second does the subscribing.
    connected = true;
    LogWarn(QLXLogger::INSTANCE.Control, "Mosquitto Connected\n");
    if (!ready) {
        LogWarn(QLXLogger::INSTANCE.Control,
                "HandleConnect() called before can process messages.  Won't Register topics yet.\n");
        return;
    }
    LogInfo(QLXLogger::INSTANCE.Control, "Mosquitto Connected.... Will Subscribe to Topics\n");
    for (const std::string& filter : subscriptionFilters())
        subscribe(filter);
    WarningHolder::RemoveWarning(DISCONNECTED_WARNING);
    announceReadyAgain();
    LogInfo(QLXLogger::INSTANCE.Control, "MQTT HandleConnect Complete\n");
}

void MosquittoClient::announceReadyAgain() {
    // A connection lost uncleanly made the broker publish the last will "0", and a broker restarted without
    // persistence has forgotten the retained "1": every new connection says it again.
    std::lock_guard<std::mutex> l(readyLock);
    // The overload with explicit QoS is needed here: the short Publish("ready", 1) would call
    // SetReady and take readyLock a second time.
    if (announcedReady)
        Publish("ready", 1, true, 1);
}

void MosquittoClient::HandleDisconnect() {
    LogWarn(QLXLogger::INSTANCE.Control, "Mosquitto Disconnected. Will try reconnect %lld\n", (long long)GetTimeMS());
    connected = false;
    // The state is looked at when the timer fires, not now: a connection back after 3 seconds
    // raises no warning, one still missing after 10 seconds does.
    Timers::INSTANCE.addTimer("MosquittoDisconnect", GetTimeMS() + DISCONNECT_WARNING_DELAY_MS, [this]() {
        if (!connected)
            WarningHolder::AddWarning(DISCONNECTED_WARNING);
    });
}

void MosquittoClient::subscribe(const std::string& filter) {
    LogDebug(QLXLogger::INSTANCE.Control, "MQTT: Preparing to Subscribe to %s\n", filter.c_str());
    int rc = mosquitto_subscribe(client, nullptr, filter.c_str(), 0);
    if (rc != MOSQ_ERR_SUCCESS)
        LogErr(QLXLogger::INSTANCE.Control, "Error, unable to subscribe to %s: %d\n", filter.c_str(), rc);
}

void MosquittoClient::unsubscribe(const std::string& filter) {
    LogDebug(QLXLogger::INSTANCE.Control, "MQTT: Preparing to Unsubscribe to %s\n", filter.c_str());
    int rc = mosquitto_unsubscribe(client, nullptr, filter.c_str());
    if (rc != MOSQ_ERR_SUCCESS)
        LogErr(QLXLogger::INSTANCE.Control, "Error, unable to Unsubscribe to %s: %d\n", filter.c_str(), rc);
}

void MosquittoClient::RegisterCallback(const std::string& topic) {
    LogDebug(QLXLogger::INSTANCE.Control, "MQTT: In AddCallback with %s\n", topic.c_str());
    {
        std::lock_guard<std::mutex> l(topicsLock);
        callbackTopics.push_back(topic);
    }
    // When this does not hold, the topic waits in the list and HandleConnect subscribes to it
    // later.
    if (ready && connected && !isSetTopic(topic))
        subscribe(baseTopic + topic);
}

void MosquittoClient::RemoveCallback(const std::string& topic) {
    if (ready && connected && !isSetTopic(topic))
        unsubscribe(baseTopic + topic);
    std::lock_guard<std::mutex> l(topicsLock);
    // Removes all entries equal to the topic, so one call undoes repeated registrations.
    callbackTopics.erase(std::remove(callbackTopics.begin(), callbackTopics.end(), topic), callbackTopics.end());
}

void MosquittoClient::PrepareForShutdown() {
    for (;;) {
        std::string first;
        {
            // The lock covers just the look at the front entry, because RemoveCallback takes it
            // itself. Each pass removes at least that entry, so the list runs empty unless topics
            // are still being added.
            std::lock_guard<std::mutex> l(topicsLock);
            if (callbackTopics.empty())
                break;
            first = callbackTopics.front();
        }
        RemoveCallback(first);
    }
    if (ready && connected)
        mosquitto_unsubscribe(client, nullptr, (baseTopic + "/set/#").c_str());
    // Cleared last, since the unsubscribing above depends on it. From here on MessageCallback
    // drops what still arrives.
    ready = false;
}

// The first registered topic that matches wins, so registration order decides between overlapping
// wildcards. The result is the topic as registered, wildcards included, because that is what
// InvokeCallback is given.
bool MosquittoClient::findCallback(const std::string& topic, std::string& callbackTopic) {
    std::lock_guard<std::mutex> l(topicsLock);
    for (const std::string& candidate : callbackTopics) {
        std::string filter = baseTopic + candidate;
        LogDebug(QLXLogger::INSTANCE.Control, "Testing Callback '%s'\n", filter.c_str());
        bool matches = false;
        if (mosquitto_topic_matches_sub(filter.c_str(), topic.c_str(), &matches) == MOSQ_ERR_SUCCESS && matches) {
            callbackTopic = candidate;
            return true;
        }
    }
    return false;
}

void MosquittoClient::MessageCallback(const std::string& topic, const std::string& payload) {
    if (!ready)
        return;
    LogDebug(QLXLogger::INSTANCE.Control, "Received Mosquitto message: '%s' on topic '%s'\n", payload.c_str(),
             topic.c_str());
    // Cached before the dispatch, so the bound function already finds this message through
    // CacheCheckMessage. Messages outside the base topic are cached too.
    CacheSetMessage(topic, payload);
    if (startsWith(topic, baseTopic)) {
        std::string callbackTopic;
        // The lock is released before the bound function runs: it may bind further topics.
        if (findCallback(topic, callbackTopic)) {
            // The cut keeps the leading slash: "vantor/player/QLX/set/volume" is passed on as
            // "/set/volume".
            Events::InvokeCallback(callbackTopic, topic.substr(baseTopic.size()), payload);
            LogDebug(QLXLogger::INSTANCE.Control, "Found and Completed Callback for '%s'\n",
                     (baseTopic + callbackTopic).c_str());
        } else {
            LogWarn(QLXLogger::INSTANCE.Control, "No match found for Mosquitto topic '%s'\n", topic.c_str());
        }
        return;
    }
    // Outside the base topic, messages are expected when an extra subscription is set, and they
    // end in the cache.
    bool noExtra;
    {
        std::lock_guard<std::mutex> l(topicsLock);
        noExtra = extraSubscription.empty();
    }
    if (noExtra)
        LogWarn(QLXLogger::INSTANCE.Control, "Topic '%s' doesn't match base. How is that possible?\n", topic.c_str());
}

void MosquittoClient::LogCallback(int level, const char* text) {
    if (level == MOSQ_LOG_WARNING || level == MOSQ_LOG_ERR)
        LogDebug(QLXLogger::INSTANCE.Control, "Mosquitto Log: %d:%s\n", level, text);
}

void MosquittoClient::CacheSetMessage(const std::string& topic, const std::string& payload) {
    std::lock_guard<std::mutex> l(cacheLock);
    LogDebug(QLXLogger::INSTANCE.Control, "MosquittoClient::CacheSetMessage('%s', '%s')\n", topic.c_str(),
             payload.c_str());
    // A known topic is updated even when the cache is full; the limit stops new topics alone.
    auto found = messageCache.find(topic);
    if (found != messageCache.end())
        found->second = payload;
    else if (messageCache.size() < MAX_CACHED_TOPICS)
        messageCache.emplace(topic, payload);
}

// False also for a topic that was not cached, so false does not prove that a different payload
// arrived.
bool MosquittoClient::CacheCheckMessage(const std::string& topic, const std::string& payload) {
    std::lock_guard<std::mutex> l(cacheLock);
    auto found = messageCache.find(topic);
    return found != messageCache.end() && found->second == payload;
}
