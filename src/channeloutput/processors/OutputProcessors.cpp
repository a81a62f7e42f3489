/*
 * Builds processors from JSON and runs them over each frame in list order. A configuration object
 * passes through create, which picks the class by its type name, and then addProcessor, which
 * checks it and takes ownership. The list is touched only under processorsLock, which each method
 * working on it takes for itself, so none of them may be called with that mutex held.
 */
#include "OutputProcessors.h"

#include <algorithm>

#include "BrightnessOutputProcessor.h"
#include "ColorOrderOutputProcessor.h"
#include "HoldValueOutputProcessor.h"
#include "OverrideZeroOutputProcessor.h"
#include "RemapOutputProcessor.h"
#include "SetValueOutputProcessor.h"
#include "ThreeToFourOutputProcessor.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

OutputProcessors outputProcessors;

namespace {

// Gives each constructor the same signature, so that a plain function pointer in TYPES can stand
// for a class.
template <class T> OutputProcessor* make(const Json::Value& config) {
    return new T(config);
}

struct ProcessorType {
    const char* name;
    OutputProcessor* (*make)(const Json::Value&);
};
// Names must match the configuration's "type" exactly, including case and spaces; a new processor
// class can be loaded once it has a row here.
const ProcessorType TYPES[] = {
    {"Remap", make<RemapOutputProcessor>},
    {"Set Value", make<SetValueOutputProcessor>},
    {"Brightness", make<BrightnessOutputProcessor>},
    {"Reorder Colors", make<ColorOrderOutputProcessor>},
    {"Hold Value", make<HoldValueOutputProcessor>},
    {"Three to Four", make<ThreeToFourOutputProcessor>},
    {"Override Zero", make<OverrideZeroOutputProcessor>},
};

std::string typeOf(const Json::Value& config) {
    // Indexing a JSON value that is neither object nor null by key is an error in JsonCpp, so
    // other kinds give the empty type, which matches no row.
    if (!config.isObject())
        return "";
    const Json::Value& t = config["type"];
    return t.isConvertibleTo(Json::stringValue) ? t.asString() : "";
}

} // namespace

OutputProcessors::OutputProcessors() = default;

OutputProcessors::~OutputProcessors() = default;

void OutputProcessors::loadFromJSON(const Json::Value& root, bool clear) {
    if (clear)
        removeAll();
    // Checked after the clearing, so with clear set a document without this key leaves the list
    // empty.
    if (!root.isObject() || !root.isMember("outputProcessors"))
        return;
    const Json::Value& list = root["outputProcessors"];
    // A value that is not an array is taken as a single processor's configuration.
    if (!list.isArray()) {
        addProcessor(create(list));
        return;
    }
    // An unknown type makes create return null, which addProcessor ignores, so one bad entry does
    // not stop the rest from loading.
    for (const auto& element : list)
        addProcessor(create(element));
}

bool OutputProcessors::loadFromConfigFile() {
    const std::string path = getQLXMediaDir("/config/outputprocessors.json");
    if (!FileExists(path))
        return true;
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Loading Output Processors.\n");
    Json::Value root;
    // The old list is cleared only in loadFromJSON, so a file that does not parse leaves the
    // present processors running.
    if (!LoadJsonFromFile(path, root)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error parsing %s\n", path.c_str());
        return false;
    }
    loadFromJSON(root, true);
    return true;
}

OutputProcessor* OutputProcessors::create(const Json::Value& config) {
    const std::string type = typeOf(config);
    for (const auto& t : TYPES) {
        if (type == t.name)
            return t.make(config);
    }
    LogErr(QLXLogger::INSTANCE.ChannelOut, "Unknown OutputProcessor type: %s\n", type.c_str());
    return nullptr;
}

bool OutputProcessors::addProcessor(OutputProcessor* p) {
    if (!p)
        return false;
    // Owned from here on, so each refusal below deletes p on return.
    std::unique_ptr<OutputProcessor> owned(p);
    std::string problem = owned->settingsProblem();
    if (!problem.empty()) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "OutputProcessor of type %d: %s; not added\n", owned->getType(),
               problem.c_str());
        return false;
    }
    // The range is checked once here, not per frame: ProcessData of the processors writes through
    // its indices without checking them again.
    if (!owned->fitsChannelBuffer()) {
        LogErr(QLXLogger::INSTANCE.ChannelOut,
               "OutputProcessor of type %d reaches outside the %d channels of the channel buffer; not added\n",
               owned->getType(), QLXD_MAX_CHANNELS);
        return false;
    }
    std::lock_guard<std::mutex> lock(processorsLock);
    for (const auto& q : processors) {
        if (q.get() == p) {
            // Already ours: a second entry would delete it twice.
            owned.release();
            return true;
        }
    }
    processors.push_back(std::move(owned));
    return true;
}

void OutputProcessors::removeProcessor(OutputProcessor* p) {
    std::lock_guard<std::mutex> lock(processorsLock);
    // Releasing the pointer before the entry is erased leaves a null unique_ptr to destroy, so p
    // itself survives for the caller.
    std::erase_if(processors, [p](std::unique_ptr<OutputProcessor>& q) {
        if (q.get() != p)
            return false;
        q.release();
        return true;
    });
}

void OutputProcessors::removeAll() {
    std::lock_guard<std::mutex> lock(processorsLock);
    processors.clear();
}

// Returns the first match in list order, or null. The processor stays owned by the list, so the
// caller must not delete it; the predicate runs under the mutex and must not call back into the
// list.
OutputProcessor* OutputProcessors::find(const std::function<bool(OutputProcessor*)>& predicate) const {
    std::lock_guard<std::mutex> lock(processorsLock);
    for (const auto& p : processors) {
        if (predicate(p.get()))
            return p.get();
    }
    return nullptr;
}

void OutputProcessors::ProcessData(unsigned char* channelData) const {
    std::lock_guard<std::mutex> lock(processorsLock);
    for (const auto& p : processors) {
        // Each processor sees the bytes the earlier ones left, so the list order affects the
        // result. An inactive one is skipped but keeps its place.
        if (p->active)
            p->ProcessData(channelData);
    }
}

void OutputProcessors::GetRequiredChannelRanges(const std::function<void(int, int)>& callback) {
    // Under the lock too: a playlist may add or remove a processor while the ranges are gathered.
    std::lock_guard<std::mutex> lock(processorsLock);
    for (const auto& p : processors)
        p->GetRequiredChannelRanges(callback);
}
