#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "OutputProcessor.h"

// The ordered list of output processors run over every frame. The channel-output thread runs it while the
// playlist thread may add and remove processors, so both go through one mutex. Processors must not call back
// into the list: the mutex is not recursive.
class OutputProcessors {
public:
    OutputProcessors();
    ~OutputProcessors();
    OutputProcessors(const OutputProcessors&) = delete;
    OutputProcessors& operator=(const OutputProcessors&) = delete;

    // Adds the processors of an "outputprocessors.json" document, after removing every processor when clear is set.
    void loadFromJSON(const Json::Value& root, bool clear);
    // Loads the media directory's "/config/outputprocessors.json" in place of every processor, when it exists.
    // False when it exists but does not parse.
    bool loadFromConfigFile();
    // A new processor for a configuration object, null (logged) for an unknown type.
    OutputProcessor* create(const Json::Value& config);

    // Takes ownership and appends p. A processor reaching outside the channel buffer is refused (logged) and
    // deleted; false then. Null, and a processor already in the list, change nothing.
    bool addProcessor(OutputProcessor* p);
    // Unlinks p and hands ownership back to the caller; nothing happens when p is not in the list.
    void removeProcessor(OutputProcessor* p);
    void removeAll();
    OutputProcessor* find(const std::function<bool(OutputProcessor*)>& predicate) const;

    // Runs every active processor over the channel buffer, in list order.
    void ProcessData(unsigned char* channelData) const;
    // Asks every processor, active or not, for the channels it reads or writes.
    void GetRequiredChannelRanges(const std::function<void(int, int)>& callback);

private:
    mutable std::mutex processorsLock;
    std::vector<std::unique_ptr<OutputProcessor>> processors;
};

extern OutputProcessors outputProcessors;
