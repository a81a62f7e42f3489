/*
 * Owns the channel outputs and drives them from set-up to shutdown. InitializeChannelOutputs fills
 * one list, first with the legacy output if present, then with the plug-in outputs from the
 * configuration files, and collects the channel ranges they read. For a frame, PrepareChannelData
 * runs the processors before the outputs prepare, and SendChannelData hands each output the data
 * at its start channel. An entry holds either a legacy function table with its state or a
 * ChannelOutput object, and the functions that walk the list branch on that. CloseChannelOutputs
 * walks it backwards.
 */
#include "channeloutput/ChannelOutputSetup.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "OutputMonitor.h"
#include "PluginManager.h"
#include "SafeJson.h"
#include "Warnings.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/OutputTypes.h"
#include "channeloutput/ZUNOOutput.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

std::atomic<int> channelOutputFrame{0};
std::atomic<float> mediaElapsedSeconds{0.0f};

namespace {

// The legacy state is released with free, so the legacy open must hand out memory that came from
// malloc.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

// For the legacy output, legacyOutput points to a table the entry does not own and legacyState
// holds its state; for a plug-in output only output is set. The unique_ptr members make entries
// move-only.
struct QLXChannelOutputInstance {
    uint32_t startChannel = 0;
    uint32_t channelCount = 0;
    LegacyChannelOutput* legacyOutput = nullptr;
    std::unique_ptr<ChannelOutput> output;
    std::unique_ptr<void, FreeDeleter> legacyState;
};

std::vector<QLXChannelOutputInstance> channelOutputs;
// addRange fills both lists in the order of the reports, overlaps included; sortRanges orders and
// merges them at the end of initialization.
ChannelRanges outputRanges;
ChannelRanges preciseOutputRanges;

// The files are loaded in this order, which is also the order in which their outputs prepare and
// send.
const char* const CONFIG_FILES[] = {"/co-universes.json", "/co-other.json", "/co-pixelStrings.json",
                                    "/co-bbbStrings.json", "/channeloutputs.json"};

// Only a single range that holds first to last counts; two that cover it together do not. That
// merely leaves an extra entry for sortRanges to merge.
bool covers(const ChannelRanges& ranges, uint32_t first, uint32_t last) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const ChannelRange& r) { return r.first <= first && r.first + r.second - 1 >= last; });
}

// Ranges come from plug-ins and configuration files; the sequence reader and blanking use them on the channel
// buffer, so whatever lies outside the buffer is cut off here.
void addRange(const char* source, int first, int last) {
    LogInfo(QLXLogger::INSTANCE.ChannelOut, "%s:  Determined range needed %d - %d\n", source, first, last);
    int clippedFirst = std::max(first, 0);
    int clippedLast = std::min(last, QLXD_MAX_CHANNELS - 1);
    // This also drops empty reports: a legacy output at offset 0 with 0 channels gives 0 to -1.
    if (clippedFirst > clippedLast) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "%s:  Range %d - %d lies outside the channel buffer, ignored\n", source,
                first, last);
        return;
    }
    if (clippedFirst != first || clippedLast != last)
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "%s:  Range %d - %d clipped to the channel buffer: %d - %d\n", source,
                first, last, clippedFirst, clippedLast);
    uint32_t f = clippedFirst, l = clippedLast;
    // Leaving early suits both lists, since whatever a precise range covers is covered by its
    // widened range too.
    if (covers(preciseOutputRanges, f, l))
        return;
    preciseOutputRanges.emplace_back(f, l - f + 1);
    // Widened to whole groups of 8: channels 10 to 20 become 8 to 23, stored as start 8 and count
    // 16.
    uint32_t a = f & ~7u, b = l | 7u;
    if (!covers(outputRanges, a, b))
        outputRanges.emplace_back(a, b - a + 1);
}

void sortRanges(ChannelRanges& ranges, uint32_t allowance) {
    // The map sorts by start channel and keeps the largest count reported for each start.
    std::map<uint32_t, uint32_t> byStart;
    for (const auto& [start, count] : ranges)
        byStart[start] = std::max(byStart[start], count);
    ranges.clear();
    for (const auto& [start, count] : byStart) {
        if (!ranges.empty()) {
            auto& [s, n] = ranges.back();
            // s + n is the first channel after the previous range, so even an allowance of 0 joins
            // ranges that touch: 0 to 7 and 8 to 15 become 0 to 15. The 64-bit sum cannot wrap.
            if (uint64_t(s) + n + allowance >= start) {
                // The later range may end inside the earlier one, so the larger of the two last
                // channels counts.
                n = std::max(s + n - 1, start + count - 1) - s + 1;
                continue;
            }
        }
        ranges.emplace_back(start, count);
    }
    // The lists must not end up empty, because SendChannelData takes the first range without a
    // check.
    if (ranges.empty())
        ranges.emplace_back(0, 8);
}

void setUpLegacyOutput() {
    if (!ZUNOOutput.isPresent())
        return;
    QLXChannelOutputInstance entry;
    int offset = getSettingInt("ZUNOStartChannelOffset", 0);
    if (offset < 0 || offset >= QLXD_MAX_CHANNELS) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut,
                "Skipping ZUNO Channel Output: start channel offset %d is outside "
                "the channel buffer\n",
                offset);
        return;
    }
    entry.startChannel = offset;
    entry.legacyOutput = &ZUNOOutput;
    void* state = nullptr;
    if (!ZUNOOutput.open("", &state)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "ERROR Opening ZUNO Channel Output\n");
        return;
    }
    // The entry takes over the state only once open has succeeded; countChannels then borrows the
    // raw pointer.
    entry.legacyState.reset(state);
    entry.channelCount = ZUNOOutput.countChannels(state);
    addRange("ZUNO", entry.startChannel, entry.startChannel + entry.channelCount - 1);
    channelOutputs.push_back(std::move(entry));
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Configured ZUNO Channel Output\n");
}

ChannelOutput* createOutput(const std::string& prefix, const std::string& type, uint32_t start, uint32_t count) {
    // The prefix goes into both names: a panel matrix of subType X is looked up as matrix-X and
    // qlx-co-matrix-X.
    QLXPlugins::Plugin* plugin = PluginManager::INSTANCE.findPlugin(prefix + type, "qlx-co-" + prefix + type);
    // A plug-in that was not found and one that makes no channel outputs both end as null, which
    // setUpOutput reports alike.
    auto* outputPlugin = dynamic_cast<QLXPlugins::ChannelOutputPlugin*>(plugin);
    return outputPlugin ? outputPlugin->createChannelOutput(start, count) : nullptr;
}

void setUpOutput(const Json::Value& element) {
    // Read ahead of the resolving, so a disabled entry is logged under its configured type.
    std::string type = textOf(memberOf(element, "type"));
    if (intOf(memberOf(element, "enabled"), 0) == 0) {
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Skipping Disabled Channel Output: %s\n", type.c_str());
        return;
    }
    std::string prefix;
    ResolveOutputType(element, prefix, type);
    QLXChannelOutputInstance entry;
    if (!ChannelOutput::EntryChannels(element, type, entry.startChannel, entry.channelCount))
        return;

    entry.output.reset(createOutput(prefix, type, entry.startChannel, entry.channelCount));
    if (!entry.output) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "ERROR Opening %s Channel Output\n", type.c_str());
        WarningHolder::AddWarning("Could not create output type " + type + ". Check logs for details.");
        return;
    }
    // An output that refuses to start is destroyed together with the entry, without a Close, and
    // its ranges are not collected.
    if (!entry.output->Init(element)) {
        WarningHolder::AddWarning("Could not initialize output type " + type + ". Check logs for details.");
        return;
    }
    // Asked only after Init, which can still change the channel count the ranges follow from.
    entry.output->GetRequiredChannelRanges([&](int first, int last) { addRange(type.c_str(), first, last); });
    channelOutputs.push_back(std::move(entry));
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Configured %s Channel Output\n", type.c_str());
}

void loadOutputFile(const std::string& path, Json::Value& root) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Loading %s\n", path.c_str());
    if (!FileExists(path))
        return;
    if (!LoadJsonFromFile(path, root)) {
        WarningHolder::AddWarning("Could not parse " + path + ". Some outputs may not work.");
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error parsing %s\n", path.c_str());
    }
    const Json::Value& outputs = memberOf(root, "channelOutputs");
    if (!outputs.isArray())
        return;
    for (const auto& element : outputs)
        setUpOutput(element);
}

void loadOutputProcessors() {
    outputProcessors.loadFromConfigFile();
    outputProcessors.GetRequiredChannelRanges([](int first, int last) { addRange("OutputProcessor", first, last); });
}

// Every plug-in output, in list order.
template <class Call> void forEachOutput(Call call) {
    for (auto& entry : channelOutputs) {
        // The legacy entry has no output object and is passed over.
        if (entry.output)
            call(*entry.output);
    }
}

// Every entry in list order: the legacy table's hook when it has one, else the output's own.
using LegacyHook = void (*)(void*);
void notifyEntries(LegacyHook LegacyChannelOutput::*legacyHook, void (ChannelOutput::*outputHook)()) {
    for (auto& entry : channelOutputs) {
        if (entry.legacyOutput) {
            // A null hook leaves the legacy output out of this event; it does not fall through to
            // outputHook.
            if (LegacyHook hook = entry.legacyOutput->*legacyHook)
                hook(entry.legacyState.get());
        } else if (entry.output) {
            (entry.output.get()->*outputHook)();
        }
    }
}

} // namespace

void ResolveOutputType(const Json::Value& entry, std::string& prefix, std::string& type) {
    prefix.clear();
    type = textOf(memberOf(entry, "type"));
    if (type == "LEDPanelMatrix") {
        prefix = "matrix-";
        type = textOf(memberOf(entry, "subType"));
        return;
    }
    type = std::string(remappedOutputType(type));
}

int InitializeChannelOutputs() {
    Json::Value root;
    channelOutputFrame = 0;
    // Clearing destroys the entries without calling Close, so CloseChannelOutputs has to come
    // first if outputs are still open.
    channelOutputs.clear();
    outputRanges.clear();
    preciseOutputRanges.clear();

    setUpLegacyOutput();
    for (const char* file : CONFIG_FILES)
        loadOutputFile(getQLXMediaDir(std::string("/config") + file), root);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "%d Channel Outputs configured\n", (int)channelOutputs.size());

    // The processors add to the same range lists, so they must be loaded before the lists are
    // sorted and merged.
    loadOutputProcessors();
    sortRanges(outputRanges, 0);
    // Here gaps are bridged: 0 to 99 and 1000 to 1099 become 0 to 1099, as the 900 channels
    // between them are within 1025.
    sortRanges(preciseOutputRanges, 1025);
    for (const auto& [start, count] : preciseOutputRanges)
        LogInfo(QLXLogger::INSTANCE.ChannelOut, "Determined range needed %d - %d\n", (int)start,
                (int)(start + count - 1));
    return 1;
}

int PrepareChannelData(char* channelData) {
    auto* data = reinterpret_cast<unsigned char*>(channelData);
    outputProcessors.ProcessData(data);
    forEachOutput([&](ChannelOutput& o) { o.PrepData(data); });
    return 0;
}

int SendChannelData(const char* channelData) {
    if (WillLog(LOG_DEBUG, QLXLogger::INSTANCE.ChannelData)) {
        uint32_t start = GetOutputRanges(false).front().first;
        char title[64];
        snprintf(title, sizeof(title), "Channel Data starting at channel %u", start);
        // The minimum keeps the dump inside the buffer when the first range starts among its last
        // 16 channels.
        HexDump(title, channelData + start, std::min<uint32_t>(16, QLXD_MAX_CHANNELS - start),
                QLXLogger::INSTANCE.ChannelData, 16);
    }
    for (auto& entry : channelOutputs) {
        if (entry.legacyOutput) {
            // The legacy output reports its own count, which has not been through EntryChannels,
            // so it is cut to the end of the buffer here.
            uint32_t available = entry.startChannel < QLXD_MAX_CHANNELS ? QLXD_MAX_CHANNELS - entry.startChannel : 0;
            entry.legacyOutput->send(entry.legacyState.get(), channelData + entry.startChannel,
                                     std::min(entry.channelCount, available));
        } else if (entry.output) {
            // SendData takes a pointer to non-const data, hence the cast. No count goes with it;
            // the output was given one when it was created.
            entry.output->SendData(
                const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(channelData + entry.startChannel)));
        }
    }
    return 0;
}

void StartingOutput() {
    // OutputMonitor is called before the hooks here and after them in StoppingOutput, so both sets
    // of hooks run between its two calls.
    OutputMonitor::INSTANCE.AutoEnableOutputs();
    notifyEntries(&LegacyChannelOutput::startingOutput, &ChannelOutput::StartingOutput);
}

void StoppingOutput() {
    notifyEntries(&LegacyChannelOutput::stoppingOutput, &ChannelOutput::StoppingOutput);
    OutputMonitor::INSTANCE.AutoDisableOutputs();
}

int CloseChannelOutputs() {
    for (auto it = channelOutputs.rbegin(); it != channelOutputs.rend(); ++it) {
        if (it->legacyOutput)
            it->legacyOutput->close(it->legacyState.get());
        else if (it->output)
            it->output->Close();
        // Freed only after close, which is still handed the state.
        it->legacyState.reset();
    }
    // A second pass, so that no output is destroyed before all of them have been closed. The
    // entries stay in the list, but forEachOutput skips those without an object.
    for (auto it = channelOutputs.rbegin(); it != channelOutputs.rend(); ++it)
        it->output.reset();
    return 0;
}

const ChannelRanges& GetOutputRanges(bool precise) {
    // The two lists are filled and defaulted together, so testing one is enough. This covers a
    // call made before initialization.
    if (outputRanges.empty()) {
        outputRanges.emplace_back(0, 8);
        preciseOutputRanges.emplace_back(0, 8);
    }
    return precise ? preciseOutputRanges : outputRanges;
}

std::string GetOutputRangesAsString(bool precise, bool oneBased) {
    uint32_t k = oneBased ? 1 : 0;
    std::string text;
    for (const auto& [start, count] : GetOutputRanges(precise)) {
        if (!text.empty())
            text += ",";
        // Start 0 and count 512 read as 0-511, or as 1-512 when oneBased is set.
        text += std::to_string(start + k) + "-" + std::to_string(start + count - 1 + k);
    }
    return text;
}

std::set<std::string> GetOutputTypes() {
    // A set, so several outputs of one type give a single name.
    std::set<std::string> types;
    forEachOutput([&](ChannelOutput& o) {
        if (o.SupportsTesting())
            types.insert(o.GetOutputType());
    });
    return types;
}

void OverlayOutputTestData(const std::set<std::string>& types, unsigned char* channelData, int stepCount,
                           float fractionOfCycle, int testType) {
    forEachOutput([&](ChannelOutput& o) {
        // An empty set of types selects every output that supports testing.
        if (o.SupportsTesting() && (types.empty() || types.count(o.GetOutputType())))
            o.OverlayTestData(channelData, stepCount, fractionOfCycle, testType);
    });
}

void SetChannelOutputFrameNumber(int frame) {
    channelOutputFrame = frame;
}

void ResetChannelOutputFrameNumber() {
    // The media time is reset along with the frame number, while SetChannelOutputFrameNumber
    // leaves it alone.
    channelOutputFrame = 0;
    mediaElapsedSeconds = 0.0f;
}

std::string ChannelOutputJSON2CSV(const Json::Value& config) {
    return ChannelOutput::CSVLine(config);
}
