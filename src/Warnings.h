#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>

// Receives the current warnings on the notify thread after every change. It must not add or remove warnings or
// listeners from handleWarnings: the notify thread holds the locks those take.
class WarningListener {
public:
    virtual void handleWarnings(std::list<std::string>& warnings) = 0;
    virtual ~WarningListener() = default;
};

// User-visible warnings, each a line of text with an optional expiry, mirrored into the installation's warnings file
// and handed to the listeners by one notify thread.
class WarningHolder {
public:
    static void AddWarning(const std::string& text);
    static void AddWarningTimeout(const std::string& text, int seconds);
    static void RemoveWarning(const std::string& text);

    static std::list<std::string> GetWarnings();
    static std::list<std::string> GetWarningsAndNotify(bool notify);

    static void AddWarningListener(WarningListener* listener);
    static void RemoveWarningListener(WarningListener* listener);

    static void StartNotifyThread();
    static void StopNotifyThread();

    static void writeWarningsFile(const std::list<std::string>& warnings);
    static void writeWarningsFile(const std::string& text);
    static void clearWarningsFile();
    static std::string warningsFileName();

private:
    static constexpr int32_t NO_EXPIRY = -1;

    static void setWarning(const std::string& text, int32_t expiry);
    static void NotifyListenersMain();

    // text -> expiry in whole seconds of the monotonic clock, or NO_EXPIRY
    static std::map<std::string, int32_t> warnings;
    static std::shared_mutex warningsLock;
    // Drops the warnings whose time is up; true when there were any.
    static bool removeExpired(int32_t now);

    static std::set<WarningListener*> listenerList;
    static std::mutex listenerListLock;

    // Lock order: notifyLock before warningsLock.
    static std::mutex notifyLock;
    static void signalChange();
    static std::condition_variable notifyCV;
    static bool runNotifyThread; // guarded by notifyLock
    static bool warningsChanged; // guarded by notifyLock
    static std::thread notifyThread;
};
