#include "Warnings.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <json/json.h>

#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

std::map<std::string, int32_t> WarningHolder::warnings;
std::shared_mutex WarningHolder::warningsLock;
std::set<WarningListener*> WarningHolder::listenerList;
std::mutex WarningHolder::listenerListLock;
std::mutex WarningHolder::notifyLock;
std::condition_variable WarningHolder::notifyCV;
bool WarningHolder::runNotifyThread = false;
bool WarningHolder::warningsChanged = false;
std::thread WarningHolder::notifyThread;

namespace {

thread_local bool onNotifyThread = false;

// A program that exits without stopping the notify thread (an early exit during start-up) must stop it before the
// statics it uses (settings, loggers) are destroyed; an exit handler registered after their construction runs
// before their destructors.
void stopNotifyThreadAtExit() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit([] { WarningHolder::StopNotifyThread(); }); });
}

int32_t monotonicSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int32_t)ts.tv_sec;
}

} // namespace

std::string WarningHolder::warningsFileName() {
    return getQLXDDir("/www/warnings.json");
}

void WarningHolder::setWarning(const std::string& text, int32_t expiry) {
    std::lock_guard<std::mutex> notify(notifyLock);
    std::lock_guard<std::shared_mutex> lock(warningsLock);
    warnings[text] = expiry;
    signalChange();
}

void WarningHolder::AddWarning(const std::string& text) {
    LogDebug(QLXLogger::INSTANCE.General, "Adding Warning: %s\n", text.c_str());
    setWarning(text, NO_EXPIRY);
}

void WarningHolder::AddWarningTimeout(const std::string& text, int seconds) {
    LogDebug(QLXLogger::INSTANCE.General, "Adding Warning with Timeout: %s\n", text.c_str());
    setWarning(text, monotonicSeconds() + seconds);
}

void WarningHolder::RemoveWarning(const std::string& text) {
    LogDebug(QLXLogger::INSTANCE.General, "Removing Warning: %s\n", text.c_str());
    std::lock_guard<std::mutex> notify(notifyLock);
    std::lock_guard<std::shared_mutex> lock(warningsLock);
    warnings.erase(text);
    signalChange();
}

std::list<std::string> WarningHolder::GetWarnings() {
    return GetWarningsAndNotify(true);
}

std::list<std::string> WarningHolder::GetWarningsAndNotify(bool notify) {
    const int32_t now = monotonicSeconds();
    std::list<std::string> result;
    bool expired = false;
    {
        // Shared: the status report reads the warnings on every request, from every HTTP worker.
        std::shared_lock<std::shared_mutex> lock(warningsLock);
        for (const auto& [text, expiry] : warnings) {
            if (expiry == NO_EXPIRY || expiry > now)
                result.push_back(text);
            else
                expired = true;
        }
    }
    bool removed = expired && removeExpired(now);
    // Signalled only after warningsLock is released, so this never waits for notifyLock while holding it.
    if (removed && notify) {
        std::lock_guard<std::mutex> lock(notifyLock);
        signalChange();
    }
    return result;
}

bool WarningHolder::removeExpired(int32_t now) {
    std::lock_guard<std::shared_mutex> lock(warningsLock);
    size_t before = warnings.size();
    std::erase_if(warnings,
                  [now](const auto& warning) { return warning.second != NO_EXPIRY && warning.second <= now; });
    return warnings.size() != before;
}

void WarningHolder::AddWarningListener(WarningListener* listener) {
    LogDebug(QLXLogger::INSTANCE.General, "About to add listner\n");
    {
        std::lock_guard<std::mutex> lock(listenerListLock);
        listenerList.insert(listener);
    }
    LogDebug(QLXLogger::INSTANCE.General, "Adding Listner Done\n");
}

void WarningHolder::RemoveWarningListener(WarningListener* listener) {
    std::lock_guard<std::mutex> lock(listenerListLock);
    if (listenerList.erase(listener)) {
        LogDebug(QLXLogger::INSTANCE.General, "Removing Warning Listner Complete\n");
    } else {
        LogWarn(QLXLogger::INSTANCE.General, "Requested to remove Listener, but it wasn't found\n");
    }
}

// Called with notifyLock held. The flag keeps a change made before the thread waits from being lost.
void WarningHolder::signalChange() {
    warningsChanged = true;
    notifyCV.notify_all();
}

void WarningHolder::StartNotifyThread() {
    {
        std::lock_guard<std::mutex> lock(notifyLock);
        runNotifyThread = true;
        // Earlier changes are in the thread's first write; later ones, even before it waits, reach the listeners.
        warningsChanged = false;
    }
    stopNotifyThreadAtExit();
    notifyThread = std::thread(NotifyListenersMain);
}

void WarningHolder::StopNotifyThread() {
    // The fatal path and the exit handlers after it may run on the notify thread itself, which holds notifyLock
    // and cannot join itself.
    if (onNotifyThread) {
        runNotifyThread = false;
        if (notifyThread.joinable())
            notifyThread.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(notifyLock);
        runNotifyThread = false;
        notifyCV.notify_all();
    }
    if (notifyThread.joinable())
        notifyThread.join();
}

void WarningHolder::NotifyListenersMain() {
    onNotifyThread = true;
    SetThreadName("qlx-warnings");
    std::unique_lock<std::mutex> lock(notifyLock);
    writeWarningsFile(GetWarningsAndNotify(false));
    while (runNotifyThread) {
        notifyCV.wait(lock, [] { return !runNotifyThread || warningsChanged; });
        if (!runNotifyThread)
            break;
        warningsChanged = false;
        std::list<std::string> current = GetWarningsAndNotify(false);
        writeWarningsFile(current);
        LogDebug(QLXLogger::INSTANCE.General, "Warning has changed, notifying other threads of %d Warnings\n",
                 (int)current.size());
        std::lock_guard<std::mutex> listeners(listenerListLock);
        for (WarningListener* listener : listenerList)
            listener->handleWarnings(current);
    }
}

void WarningHolder::writeWarningsFile(const std::list<std::string>& warningTexts) {
    Json::Value list(Json::arrayValue);
    for (const std::string& text : warningTexts)
        list.append(text);
    SaveJsonToFile(list, warningsFileName(), "\t");
}

void WarningHolder::writeWarningsFile(const std::string& text) {
    PutFileContents(warningsFileName(), text);
}

void WarningHolder::clearWarningsFile() {
    unlink(warningsFileName().c_str());
}
