/*
 * Turns handler calls into text entries, appended under a lock to a list that the caller owns and
 * must keep alive as long as the handler.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Events.h"

// Records every call in order; Publish answers with the configured result.
class RecordingHandler : public EventHandler {
public:
    explicit RecordingHandler(std::vector<std::string>& l, bool ok = true) : log(l), result(ok) {}
    bool Publish(const std::string& topic, const std::string& payload) override {
        add(topic + "=" + payload);
        return result;
    }
    bool Publish(const std::string& topic, int value) override {
        // The # marks an integer: value 5 on topic "a" gives "a=#5", while the string "5" gives
        // "a=5".
        add(topic + "=#" + std::to_string(value));
        return result;
    }
    void RegisterCallback(const std::string& topic) override { add("register " + topic); }
    void RemoveCallback(const std::string& topic) override { add("remove " + topic); }
    void PrepareForShutdown() override { add("prepare"); }

    size_t count(const std::string& prefix) {
        std::lock_guard<std::mutex> l(lock);
        size_t n = 0;
        // Adds 1 for an entry that starts with the prefix; a match further in does not count.
        for (const std::string& e : log)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }

private:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> l(lock);
        log.push_back(entry);
    }
    std::mutex lock;
    std::vector<std::string>& log;
    bool result;
};
