#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// Named one-shot and periodic timers, added from any thread and fired on the main loop. A timer either triggers a
// command preset by name or calls a function; functions run with the timer lock released, so they may add or stop
// timers, their own included.
class Timers {
public:
    using TimerCallback = std::function<void()>;
    using PresetTrigger = std::function<void(const std::string& presetName)>;

    struct TimerInfo {
        std::string name;
        int64_t fireTime = 0; // GetTimeMS() clock
        int64_t period = 0;   // 0 for a one-shot timer
        std::string preset;   // wins over the callback when set
        TimerCallback callback;
        uint64_t id = 0; // tells a periodic entry apart from a later one of the same name
        size_t slot = 0; // its place in the list
        // Its fire time in the ordered set of all fire times, once set.
        std::multiset<int64_t>::iterator timeEntry;
        bool timed = false;
    };

    // Timers can be added from the HTTP API, so the list is bounded; adding past this is refused and logged.
    static constexpr size_t MAX_TIMERS = 1000;

    static Timers INSTANCE;

    Timers();

    void addTimer(const std::string& name, int64_t fireTime, const TimerCallback& callback);
    void addTimer(const std::string& name, int64_t fireTime, const std::string& presetName);
    void addPeriodicTimer(const std::string& name, int64_t period, const TimerCallback& callback);
    void stopPeriodicTimer(const std::string& name);

    // Called by the main loop when hasTimers is set and nextFireTime has been reached.
    void fireTimersInternal(int64_t now);

    // How a preset is run by name: the command registry's presets unless replaced (tests record instead).
    void setPresetTrigger(PresetTrigger trigger);

    // Read by the main loop every turn without the lock.
    std::atomic<bool> hasTimers{false};
    std::atomic<int64_t> nextFireTime{0};

private:
    TimerInfo* findTimer(const std::string& name);
    // Null when the list is full.
    TimerInfo* findOrAppend(const std::string& name);
    void removeAt(size_t index);
    void forget(const TimerInfo& entry);
    void setFireTime(TimerInfo& entry, int64_t fireTime);
    bool snapshotPeriodic(uint64_t id, TimerInfo& out);
    void fireTimer(const TimerInfo& entry);
    void updateTimers();

    std::vector<std::unique_ptr<TimerInfo>> timers;
    // Lookups by non-empty name and by id, so many timers do not make every change walk the list.
    std::unordered_map<std::string, TimerInfo*> byName;
    std::unordered_map<uint64_t, TimerInfo*> byId;
    // Every entry's fire time, so the earliest is known without a walk over the list.
    std::multiset<int64_t> fireTimes;
    uint64_t nextId = 1;
    PresetTrigger presetTrigger;
    std::mutex lock;
};
