/*
 * Passes events to every registered handler and routes messages coming from handlers to the
 * function bound to their topic. The handler list and the bindings share eventsLock; the status
 * sources and the thread's run flag share publishLock. Ready announces the daemon, hooks in the
 * warning listener and, if a frequency is set, starts a thread that publishes playlist and daemon
 * status periodically. PrepareForShutdown ends the thread, then the listener, and tells the
 * handlers last.
 */
#include "Events.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "qlx-version.h"
#include "settings.h"

namespace {

// Handlers and bound topics change on the main thread during start-up and shutdown while other threads publish
// and the MQTT thread delivers; publishing holds the lock shared so a handler is never removed mid-call.
std::shared_mutex eventsLock;
// Not owned: the bus never deletes a handler, so its owner must call RemoveEventHandler before
// destroying it.
std::vector<EventHandler*> EVENT_HANDLERS;
std::map<std::string, Events::CallbackFunction> EVENT_CALLBACKS;

std::unique_ptr<EventWarningListener> EVENT_WARNING_LISTENER;

std::mutex publishLock;
std::condition_variable publishCV;
bool EVENT_PUBLISH_THREAD_RUN = true; // guarded by publishLock
std::unique_ptr<std::thread> EVENT_PUBLISH_THREAD;
Events::PlaylistStatusSource playlistStatusSource; // guarded by publishLock
Events::QLXDStatusSource qlxdStatusSource;         // guarded by publishLock

constexpr int PUBLISH_START_DELAY_SECONDS = 3;

void stopPublishThread() {
    if (!EVENT_PUBLISH_THREAD)
        return;
    {
        // Setting the flag under the lock keeps the thread from missing the notification between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> l(publishLock);
        EVENT_PUBLISH_THREAD_RUN = false;
    }
    publishCV.notify_all();
    // Joined with publishLock released, because the waking thread needs that lock to leave its
    // wait. The join also lasts through a status report already under way.
    EVENT_PUBLISH_THREAD->join();
    // The empty pointer turns a second call, such as the exit handler after PrepareForShutdown,
    // into a no-op and lets Ready start a new thread.
    EVENT_PUBLISH_THREAD.reset();
}

// A program that exits without shutting the bus down must stop the thread before the statics it reads (settings,
// loggers) are destroyed; an exit handler registered after their construction runs before their destructors.
void stopPublishThreadAtExit() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(stopPublishThread); });
}

template <typename Value> bool publishToAll(const std::string& topic, const Value& value) {
    std::shared_lock<std::shared_mutex> l(eventsLock);
    bool ok = true;
    // Publish stands before "&& ok" so that one handler's failure does not keep later ones from
    // getting the event. With no handlers the result is true.
    for (EventHandler* handler : EVENT_HANDLERS)
        ok = handler->Publish(topic, value) && ok;
    return ok;
}

} // namespace

void Events::AddEventHandler(EventHandler* handler) {
    // One exclusive lock covers both steps, so a topic being bound on another thread is registered
    // with this handler either here or by AddCallback, and is not missed in between.
    std::unique_lock<std::shared_mutex> l(eventsLock);
    for (const auto& [topic, fn] : EVENT_CALLBACKS)
        handler->RegisterCallback(topic);
    EVENT_HANDLERS.push_back(handler);
}

void Events::RemoveEventHandler(EventHandler* handler) {
    std::unique_lock<std::shared_mutex> l(eventsLock);
    for (const auto& [topic, fn] : EVENT_CALLBACKS)
        handler->RemoveCallback(topic);
    EVENT_HANDLERS.erase(std::remove(EVENT_HANDLERS.begin(), EVENT_HANDLERS.end(), handler), EVENT_HANDLERS.end());
}

bool Events::HasEventHandlers() {
    std::shared_lock<std::shared_mutex> l(eventsLock);
    return !EVENT_HANDLERS.empty();
}

bool Events::Publish(const std::string& topic, const std::string& payload) {
    return publishToAll(topic, payload);
}

bool Events::Publish(const std::string& topic, int value) {
    return publishToAll(topic, value);
}

void Events::AddCallback(const std::string& topic, const CallbackFunction& fn) {
    std::unique_lock<std::shared_mutex> l(eventsLock);
    // Binding a topic again replaces its function, and the handlers get RegisterCallback for it
    // once more.
    EVENT_CALLBACKS[topic] = fn;
    for (EventHandler* handler : EVENT_HANDLERS)
        handler->RegisterCallback(topic);
}

void Events::RemoveCallback(const std::string& topic) {
    std::unique_lock<std::shared_mutex> l(eventsLock);
    for (EventHandler* handler : EVENT_HANDLERS)
        handler->RemoveCallback(topic);
    EVENT_CALLBACKS.erase(topic);
}

// callbackTopic is the key the function was bound under, while topic is only passed on, so the two
// may differ. A message whose key is no longer bound is dropped.
void Events::InvokeCallback(const std::string& callbackTopic, const std::string& topic, const std::string& payload) {
    CallbackFunction fn;
    {
        std::shared_lock<std::shared_mutex> l(eventsLock);
        auto it = EVENT_CALLBACKS.find(callbackTopic);
        if (it == EVENT_CALLBACKS.end())
            return;
        // The copy stays valid if the topic is rebound or removed during the call, so a function
        // can still be running after RemoveCallback has returned.
        fn = it->second;
    }
    // Outside the lock: a bound function may run commands that bind or publish themselves.
    fn(topic, payload);
}

void Events::SetPlaylistStatusSource(PlaylistStatusSource source) {
    std::lock_guard<std::mutex> l(publishLock);
    playlistStatusSource = std::move(source);
}

void Events::SetQLXDStatusSource(QLXDStatusSource source) {
    std::lock_guard<std::mutex> l(publishLock);
    qlxdStatusSource = std::move(source);
}

void Events::Ready() {
    if (!EVENT_WARNING_LISTENER) {
        EVENT_WARNING_LISTENER = std::make_unique<EventWarningListener>();
        WarningHolder::AddWarningListener(EVENT_WARNING_LISTENER.get());
    }
    Publish("ready", 1);
    Publish("version", getQLXVersion());
    Publish("branch", getQLXBranch());

    // These values only decide whether a thread is needed; the thread reads them again after its
    // start delay.
    int playlistFrequency = getSettingInt("MQTTFrequency", 0);
    int statusFrequency = getSettingInt("MQTTStatusFrequency", 0);
    if (!EVENT_PUBLISH_THREAD && (playlistFrequency > 0 || statusFrequency > 0)) {
        {
            std::lock_guard<std::mutex> l(publishLock);
            // An earlier stopPublishThread leaves the flag false, which would end the new thread
            // at its first wait.
            EVENT_PUBLISH_THREAD_RUN = true;
        }
        stopPublishThreadAtExit();
        EVENT_PUBLISH_THREAD = std::make_unique<std::thread>(RunPublishThread);
    }
}

void Events::PrepareForShutdown() {
    // Stopped first so that no periodic status follows the "ready" 0 below.
    stopPublishThread();
    if (EVENT_WARNING_LISTENER) {
        WarningHolder::RemoveWarningListener(EVENT_WARNING_LISTENER.get());
        EVENT_WARNING_LISTENER.reset();
    }
    Publish("ready", 0);
    // Taken only after Publish has returned, since Publish locks eventsLock too and one thread
    // must not lock a std::shared_mutex twice.
    std::shared_lock<std::shared_mutex> l(eventsLock);
    for (EventHandler* handler : EVENT_HANDLERS)
        handler->PrepareForShutdown();
}

// Sleeps up to the given seconds; false when shutdown asked the thread to end.
bool Events::waitForPublishTurn(int seconds) {
    std::unique_lock<std::mutex> l(publishLock);
    // The predicate is tested before sleeping and after each wake-up, so an earlier stop request
    // returns at once and a spurious wake-up does not cut the wait short.
    publishCV.wait_for(l, std::chrono::seconds(seconds), [] { return !EVENT_PUBLISH_THREAD_RUN; });
    return EVENT_PUBLISH_THREAD_RUN;
}

void Events::RunPublishThread() {
    SetThreadName("qlx-events");
    if (!waitForPublishTurn(PUBLISH_START_DELAY_SECONDS))
        return;
    const int playlistPeriod = std::max(0, getSettingInt("MQTTFrequency", 0));
    const int statusPeriod = std::max(0, getSettingInt("MQTTStatusFrequency", 0));
    LogInfo(QLXLogger::INSTANCE.Control,
            "Starting Publish Thread with Playlist Frequency: %d and Status Frequency %d\n", playlistPeriod,
            statusPeriod);
    if (playlistPeriod == 0 && statusPeriod == 0) {
        LogInfo(QLXLogger::INSTANCE.Control, "Stopping Publish Thread as frequency is zero.\n");
        return;
    }

    // Counting from now puts the first report a full period after the start delay: a period of 10
    // gives about 13 seconds after the thread starts.
    time_t lastPlaylist = time(nullptr);
    time_t lastStatus = lastPlaylist;
    // A period of 0 never becomes due; the wait is the time to the nearer of the enabled kinds.
    auto untilDue = [](int period, time_t now, time_t last) {
        return period > 0 ? (int)(period - (now - last)) : INT32_MAX;
    };
    for (;;) {
        time_t now = time(nullptr);
        if (playlistPeriod > 0 && now - lastPlaylist >= playlistPeriod) {
            PublishPlaylistStatus();
            lastPlaylist = now;
        }
        if (statusPeriod > 0 && now - lastStatus >= statusPeriod) {
            PublishQLXDStatus();
            lastStatus = now;
        }
        // With periods of 10 and 15, the wake-up at second 10 publishes the playlist and then
        // waits min(10, 15 - 10) = 5 seconds for the status.
        int wait = std::min(untilDue(playlistPeriod, now, lastPlaylist), untilDue(statusPeriod, now, lastStatus));
        if (!waitForPublishTurn(wait))
            return;
    }
}

std::string Events::statusPayload(const Json::Value& value) {
    std::ostringstream out;
    out << value << "\n";
    return out.str();
}

void Events::PublishPlaylistStatus() {
    PlaylistStatusSource source;
    {
        std::lock_guard<std::mutex> l(publishLock);
        // Copied so that the source runs without publishLock; a slow report then does not block
        // the setters or the setting of the stop flag.
        source = playlistStatusSource;
    }
    Json::Value status = source ? source() : Json::Value();
    Publish("playlist_details", statusPayload(status));
}

void Events::PublishQLXDStatus() {
    QLXDStatusSource source;
    {
        std::lock_guard<std::mutex> l(publishLock);
        source = qlxdStatusSource;
    }
    // The source fills this in by reference; without a source it stays null and is sent as the
    // text null.
    Json::Value status;
    if (source)
        source(status);
    Publish("qlxd_status", statusPayload(status));
}

void EventWarningListener::handleWarnings(std::list<std::string>& warnings) {
    if (!Events::HasEventHandlers())
        return;
    // Created as an array so that an empty warning list is sent as an empty array, not as null.
    Json::Value list(Json::arrayValue);
    for (const std::string& text : warnings)
        list.append(text);
    std::string message = SaveJsonToString(list, "");
    LogDebug(QLXLogger::INSTANCE.Control, "Sending warning message: %s\n", message.c_str());
    Events::Publish("warnings", message);
}
