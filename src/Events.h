#pragma once

#include <functional>
#include <list>
#include <string>

#include <json/json.h>

#include "Warnings.h"

// A transport for events (the MQTT client): publishes every event and receives messages for bound topics.
class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual bool Publish(const std::string& topic, const std::string& payload) = 0;
    virtual bool Publish(const std::string& topic, int value) = 0;
    virtual void RegisterCallback(const std::string& topic) = 0;
    virtual void RemoveCallback(const std::string& topic) = 0;
    virtual void PrepareForShutdown() = 0;

protected:
    EventHandler() = default;
};

// Publishes the user-visible warnings on "warnings" whenever they change.
class EventWarningListener : public WarningListener {
public:
    void handleWarnings(std::list<std::string>& warnings) override;
    ~EventWarningListener() override = default;
};

// Connects the daemon to outside messaging without knowing the transport: events go to every handler, and
// messages that handlers receive on bound topics reach the bound functions.
class Events {
public:
    using CallbackFunction = std::function<void(const std::string& topic, const std::string& payload)>;
    using PlaylistStatusSource = std::function<Json::Value()>;
    using QLXDStatusSource = std::function<void(Json::Value& status)>;

    static void AddEventHandler(EventHandler* handler);
    static void RemoveEventHandler(EventHandler* handler);
    static bool HasEventHandlers();

    static bool Publish(const std::string& topic, const std::string& payload);
    static bool Publish(const std::string& topic, int value);

    static void AddCallback(const std::string& topic, const CallbackFunction& fn);
    static void RemoveCallback(const std::string& topic);
    static void InvokeCallback(const std::string& callbackTopic, const std::string& topic, const std::string& payload);

    static void Ready();
    static void PrepareForShutdown();

    static void RunPublishThread();
    static void PublishPlaylistStatus();
    static void PublishQLXDStatus();

    // The player and the daemon hand in their status reports at start-up; until they do, both publish null.
    static void SetPlaylistStatusSource(PlaylistStatusSource source);
    static void SetQLXDStatusSource(QLXDStatusSource source);

private:
    static bool waitForPublishTurn(int seconds);
    static std::string statusPayload(const Json::Value& value);
};
