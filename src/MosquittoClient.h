#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Events.h"

struct mosquitto;
struct mosquitto_message;

// Connects the daemon to an MQTT broker: the event bus's transport. Events go out retained under the base topic,
// bound topics are subscribed and their messages reach the bound functions, and the last payload of every topic
// received is cached for playlist branch entries.
class MosquittoClient : public EventHandler {
public:
    MosquittoClient(const std::string& host, int port, const std::string& prefix);
    ~MosquittoClient() override;
    MosquittoClient(const MosquittoClient&) = delete;
    MosquittoClient& operator=(const MosquittoClient&) = delete;

    // Creates the library client and starts connecting; false means MQTT did not start. On success the caller
    // registers the "MQTT" command.
    bool Init(const std::string& username, const std::string& password, const std::string& caFile);
    bool IsConnected() const { return connected; }
    const std::string& GetBaseTopic() const { return baseTopic; }

    bool Publish(const std::string& topic, const std::string& payload) override;
    bool Publish(const std::string& topic, int value) override;
    bool Publish(const std::string& topic, const std::string& payload, bool qosOne, int retain);
    bool Publish(const std::string& topic, int value, bool qosOne, int retain);
    // Publishes on the exact topic given, not under the base topic.
    bool PublishRaw(const std::string& topic, const std::string& payload, bool retain, int qos);

    void RegisterCallback(const std::string& topic) override;
    void RemoveCallback(const std::string& topic) override;
    void PrepareForShutdown() override;

    void SetReady();
    void HandleConnect();
    void HandleDisconnect();
    void MessageCallback(const std::string& topic, const std::string& payload);
    void LogCallback(int level, const char* text);

    void CacheSetMessage(const std::string& topic, const std::string& payload);
    bool CacheCheckMessage(const std::string& topic, const std::string& payload);

private:
    void subscribe(const std::string& filter);
    void unsubscribe(const std::string& filter);
    std::vector<std::string> subscriptionFilters();
    bool findCallback(const std::string& topic, std::string& callbackTopic);
    void announceReadyAgain();

    std::atomic<bool> ready{false};
    std::atomic<bool> connected{false};
    std::string host;
    int port;
    int keepAlive = 60;
    std::string topicPrefix;
    std::string baseTopic;
    std::string extraSubscription; // guarded by topicsLock
    struct mosquitto* client = nullptr;
    bool libraryInitialised = false;
    std::mutex publishLock;
    std::mutex readyLock;
    bool announcedReady = false; // guarded by readyLock: the last "ready" published was not 0
    std::mutex topicsLock;
    std::vector<std::string> callbackTopics; // guarded by topicsLock
    std::mutex cacheLock;
    std::map<std::string, std::string> messageCache; // guarded by cacheLock
};

// The daemon's client, null when MQTT is not configured. The daemon owns it; everything else borrows it.
extern MosquittoClient* mqtt;
