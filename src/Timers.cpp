/*
 * Keeps the pending timers in a list with indexes by name, id and fire time, and runs those that
 * are due. Changes are made under the lock and end in updateTimers, which publishes the earliest
 * fire time and wakes the main loop. fireTimersInternal first collects what is due under the lock,
 * then runs it unlocked. The indexes hold plain pointers into entries owned by the list, so an
 * entry must be forgotten before it is destroyed.
 */
#include "Timers.h"

#include "MainLoopWake.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "log.h"

Timers Timers::INSTANCE;

// CommandManager is reached only when a preset fires, so building this static object does not
// depend on it.
Timers::Timers()
    : presetTrigger([](const std::string& presetName) { CommandManager::INSTANCE.TriggerPreset(presetName); }) {}

Timers::TimerInfo* Timers::findTimer(const std::string& name) {
    if (name.empty())
        return nullptr;
    auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

// A known name gives back its entry, even when the list is full. An empty name is never indexed,
// so each such call appends a new timer.
Timers::TimerInfo* Timers::findOrAppend(const std::string& name) {
    if (TimerInfo* existing = findTimer(name))
        return existing;
    if (timers.size() >= MAX_TIMERS) {
        LogWarn(QLXLogger::INSTANCE.Command, "Not adding timer '%s': %zu timers are pending already\n", name.c_str(),
                timers.size());
        return nullptr;
    }
    auto entry = std::make_unique<TimerInfo>();
    entry->name = name;
    entry->id = nextId++;
    entry->slot = timers.size();
    if (!name.empty())
        byName[name] = entry.get();
    byId[entry->id] = entry.get();
    timers.push_back(std::move(entry));
    return timers.back().get();
}

// Erasing by iterator takes out this entry's fire time alone; by value it would also drop other
// timers due at the same moment.
void Timers::forget(const TimerInfo& entry) {
    if (!entry.name.empty())
        byName.erase(entry.name);
    byId.erase(entry.id);
    if (entry.timed)
        fireTimes.erase(entry.timeEntry);
}

void Timers::setFireTime(TimerInfo& entry, int64_t fireTime) {
    if (entry.timed)
        fireTimes.erase(entry.timeEntry);
    entry.fireTime = fireTime;
    entry.timeEntry = fireTimes.insert(fireTime);
    entry.timed = true;
}

// The last entry moves into the freed place. An entry already taken out of its place has been forgotten.
void Timers::removeAt(size_t index) {
    if (timers[index])
        forget(*timers[index]);
    // Removing B from A, B, C, D leaves A, D, C with D's slot now 1. The moved entry can be null
    // while fireTimersInternal sweeps, hence the check before its slot is set.
    if (index + 1 != timers.size()) {
        timers[index] = std::move(timers.back());
        if (timers[index])
            timers[index]->slot = index;
    }
    timers.pop_back();
}

void Timers::addTimer(const std::string& name, int64_t fireTime, const TimerCallback& callback) {
    std::lock_guard<std::mutex> l(lock);
    TimerInfo* t = findOrAppend(name);
    if (!t)
        return;
    setFireTime(*t, fireTime);
    t->callback = callback;
    t->preset.clear();
    updateTimers();
}

void Timers::addTimer(const std::string& name, int64_t fireTime, const std::string& presetName) {
    if (presetName.empty())
        return;
    std::lock_guard<std::mutex> l(lock);
    TimerInfo* t = findOrAppend(name);
    if (!t)
        return;
    setFireTime(*t, fireTime);
    t->preset = presetName;
    updateTimers();
}

void Timers::addPeriodicTimer(const std::string& name, int64_t period, const TimerCallback& callback) {
    std::lock_guard<std::mutex> l(lock);
    TimerInfo* t = findOrAppend(name);
    if (!t)
        return;
    t->period = period;
    setFireTime(*t, GetTimeMS() + period);
    t->callback = callback;
    t->preset.clear();
    updateTimers();
}

void Timers::stopPeriodicTimer(const std::string& name) {
    std::lock_guard<std::mutex> l(lock);
    if (TimerInfo* t = findTimer(name)) {
        removeAt(t->slot);
        updateTimers();
    }
}

void Timers::setPresetTrigger(PresetTrigger trigger) {
    std::lock_guard<std::mutex> l(lock);
    presetTrigger = std::move(trigger);
}

// Copies a periodic entry that is still in the list. A callback earlier in the same pass may have stopped it, and
// a running callback may stop or replace its own entry, so nothing fires from the list's storage.
bool Timers::snapshotPeriodic(uint64_t id, TimerInfo& out) {
    std::lock_guard<std::mutex> l(lock);
    auto found = byId.find(id);
    if (found == byId.end())
        return false;
    out = *found->second;
    return true;
}

void Timers::fireTimersInternal(int64_t now) {
    // One-shot entries leave the list and are owned here; periodic ones stay and are found again by id.
    struct Due {
        std::unique_ptr<TimerInfo> oneShot;
        uint64_t periodicId = 0;
    };
    std::vector<Due> due;
    {
        std::lock_guard<std::mutex> l(lock);
        for (auto& t : timers) {
            // A timer due exactly at now waits for a later pass: with now at 1000, 999 fires and
            // 1000 does not.
            if (t->fireTime >= now)
                continue;
            if (t->period) {
                // Counted from the present, so missed periods are not made up: a 100 ms timer due
                // at 1000 but handled at 1350 is next due at 1450.
                setFireTime(*t, GetTimeMS() + t->period);
                due.push_back({nullptr, t->id});
            } else {
                forget(*t);
                // Moving the entry out leaves a null in the list. Removing it here would shift
                // entries under the running loop, so the sweep below does that.
                due.push_back({std::move(t), 0});
            }
        }
        for (size_t i = 0; i < timers.size();) {
            if (timers[i])
                i++;
            else
                removeAt(i);
        }
    }
    if (due.empty())
        return;

    for (Due& d : due) {
        if (d.oneShot) {
            fireTimer(*d.oneShot);
            continue;
        }
        TimerInfo snapshot;
        if (snapshotPeriodic(d.periodicId, snapshot))
            fireTimer(snapshot);
    }
    // Destroys the one-shot callbacks before the lock is taken: whatever they captured may call
    // back into Timers on destruction, and the mutex is not recursive.
    due.clear();

    std::lock_guard<std::mutex> l(lock);
    updateTimers();
}

// Call without the lock held. The trigger is copied under the lock and run outside it, so a preset
// may change timers.
void Timers::fireTimer(const TimerInfo& entry) {
    if (!entry.preset.empty()) {
        PresetTrigger trigger;
        {
            std::lock_guard<std::mutex> l(lock);
            trigger = presetTrigger;
        }
        if (trigger)
            trigger(std::string(entry.preset));
        return;
    }
    if (entry.callback)
        entry.callback();
}

// Call with the lock held. With no timers left nextFireTime keeps its old value, and hasTimers
// tells the loop to disregard it.
void Timers::updateTimers() {
    hasTimers = !timers.empty();
    if (!fireTimes.empty())
        nextFireTime = *fireTimes.begin();
    // The loop sleeps until the earliest fire time it knew of.
    MainLoopWake::INSTANCE.Wake();
}
