/*
 * Keeps a fixed table of running effect files and lays their frames over the channel buffer. A
 * start opens the file without the lock, registers it in the lowest free slot under effectsLock
 * and then sees that the output thread runs; OverlayEffects reads a frame per call from each entry
 * that is not paused. A stop frees the slot and queues its channels, which the next OverlayEffects
 * call zeroes before it draws what remains. Helpers that touch the table expect effectsLock to be
 * held, except startRegistered and blankWhenIdle, which take it themselves.
 */
#include "effects.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ChannelOutputThread.h"
#include "Events.h"
#include "Sequence.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

namespace {

// One running effect. It owns its file, so resetting the slot in the table also closes the file.
struct EffectEntry {
    std::string name;
    std::unique_ptr<VSEQFile> file;
    bool loop = false;
    // Matters only to OverlayEffects, which skips such effects while a sequence plays and
    // pauseBackgroundEffects is set.
    bool background = false;
    // The frame to read next, not the one last shown; it moves on only after a successful read.
    uint32_t currentFrame = 0;
    // Reused every frame, so that playing an effect allocates nothing per frame.
    UncompressedFrameData frame;
};

std::array<std::unique_ptr<EffectEntry>, MAX_EFFECTS> effects;
// Number of occupied slots in the table. registerLocked and stopEffectHelper must change it
// together with the slot.
int effectCount = 0;
// Channels of stopped effects still to be zeroed: (first channel, count).
std::vector<std::pair<uint32_t, uint32_t>> clearRanges;
// Guards the table, effectCount and clearRanges. It is not recursive, so code that holds it must
// not call IsEffectRunning or blankWhenIdle.
std::mutex effectsLock;
std::atomic<int> pauseBackgroundEffects{0};

// Names become paths below a media folder: none may climb out of it.
bool staysInFolder(const std::string& name) {
    if (name.empty() || name[0] == '/')
        return false;
    // Only a whole part equal to ".." is refused: "a/../b" fails, while "a/b" and "..a" pass.
    for (const auto& part : split(name, '/'))
        if (part == "..")
            return false;
    return true;
}

bool sequencePlaying() {
    return sequence && sequence->IsSequenceRunning();
}

// Returns the lowest free slot, so the id of a stopped effect is soon used again: with 0 and 2
// occupied, the next is 1.
int nextEffectId() {
    for (int i = 0; i < MAX_EFFECTS; i++)
        if (!effects[i])
            return i;
    return -1;
}

void queueClear(uint32_t first, uint32_t count) {
    if (first >= QLXD_MAX_CHANNELS || count == 0)
        return;
    // Cuts the range at the end of the channel buffer, which keeps the later memset inside it.
    // Subtracting first, already known to be below the limit, avoids the overflow that first +
    // count could cause.
    clearRanges.emplace_back(first, std::min<uint32_t>(count, QLXD_MAX_CHANNELS - first));
}

// Needs effectsLock and an occupied slot. The ranges are queued before the reset because they are
// read from the file that the reset destroys.
void stopEffectHelper(int id) {
    VSEQFile* file = effects[id]->file.get();
    auto* v2 = dynamic_cast<V2VSEQFile*>(file);
    if (v2 && !v2->sparseRanges.empty()) {
        for (const auto& [first, count] : v2->sparseRanges)
            queueClear(first, count);
        // Both lists are queued; where they overlap, a channel is merely zeroed twice.
        for (const auto& [first, count] : v2->readRanges)
            queueClear(first, count);
    } else {
        // Without sparse ranges the effect counts as covering every channel from 0 up to the
        // file's channel count.
        queueClear(0, file->seqChannelCount);
    }
    effects[id].reset();
    effectCount--;
}

void clearStoppedChannels(char* channelBuffer) {
    for (const auto& [first, count] : clearRanges)
        memset(channelBuffer + first, 0, count);
    clearRanges.clear();
}

// Returns false and leaves both the buffer and currentFrame alone when the frame cannot be read,
// which is how overlayEffect notices the end.
bool copyFrame(EffectEntry& e, uint32_t frame, char* channelBuffer) {
    if (!e.file->readFrame(frame, e.frame))
        return false;
    e.currentFrame = frame + 1;
    e.frame.readFrame(reinterpret_cast<uint8_t*>(channelBuffer), QLXD_MAX_CHANNELS);
    // The decoded block goes back to the reader, which decodes the next block into it.
    e.frame.releaseBlock();
    return true;
}

int overlayEffect(int id, char* channelBuffer) {
    if (!effects[id]) {
        LogErr(QLXLogger::INSTANCE.Effect, "Invalid Effect ID %d\n", id);
        return 0;
    }
    EffectEntry& e = *effects[id];
    if (copyFrame(e, e.currentFrame, channelBuffer))
        return 1;
    // A looping effect starts over at frame 0 in the same call, so no output frame is skipped: if
    // reading frame 3 of a three-frame file fails, frame 0 is shown and currentFrame becomes 1.
    if (e.loop && copyFrame(e, 0, channelBuffer))
        return 1;
    stopEffectHelper(id);
    // OverlayEffects has emptied the queue earlier under the same lock, so this zeroes just the
    // channels of the effect that ended now, without waiting for the next frame.
    clearStoppedChannels(channelBuffer);
    return 0;
}

// After a stop: when nothing is left to show, the outputs are blanked.
void blankWhenIdle() {
    // IsEffectRunning takes effectsLock, so the caller must have released it. Ranges still waiting
    // to be zeroed count as running and hold the blanking back.
    if (!IsEffectRunning() && !sequencePlaying() && sequence)
        sequence->SendBlankingData();
}

std::unique_ptr<VSEQFile> openEffectFile(const std::string& name, int startChannel) {
    std::string path = getQLXMediaDir("/effects") + "/" + name + ".eseq";
    if (!staysInFolder(name)) {
        LogErr(QLXLogger::INSTANCE.Effect, "Unable to open effect: %s\n", path.c_str());
        return nullptr;
    }
    auto file = VSEQFile::openVSEQFile(path);
    if (!file) {
        LogErr(QLXLogger::INSTANCE.Effect, "Unable to open effect: %s\n", path.c_str());
        return nullptr;
    }
    // Moving an effect and knowing its channels both need the sparse ranges, which are read here
    // from the V2 type, so other formats are refused.
    auto* v2 = dynamic_cast<V2VSEQFile*>(file.get());
    if (!v2) {
        LogErr(QLXLogger::INSTANCE.Effect, "Effect file not a correct eseq file: %s\n", path.c_str());
        return nullptr;
    }
    if (v2->sparseRanges.empty()) {
        LogErr(QLXLogger::INSTANCE.Effect, "eseq file must have at least one model range.\n");
        return nullptr;
    }
    if (startChannel != 0) {
        // The moved range must lie inside the channel buffer.
        int64_t first = (int64_t)startChannel - 1;
        // The sum is taken in 64 bits and so cannot wrap. Channel 1 becomes offset 0; a range of
        // 10 channels may start no later than QLXD_MAX_CHANNELS - 9.
        if (first < 0 || first + v2->sparseRanges[0].second > QLXD_MAX_CHANNELS) {
            LogErr(QLXLogger::INSTANCE.Effect, "Effect %s cannot start at channel %d\n", name.c_str(), startChannel);
            return nullptr;
        }
        // Only the first range moves; further ranges keep the position given in the file.
        v2->sparseRanges[0].first = (uint32_t)first;
    }
    return file;
}

bool runningLocked(const std::string& name) {
    for (const auto& e : effects)
        if (e && e->name == name)
            return true;
    return false;
}

// Registers under the lock; false (and the file released) when the table is full.
int registerLocked(std::unique_ptr<VSEQFile>& file, const std::string& name, int loop, bool background) {
    // On either failure the file has not been moved from, so it is freed when startRegistered,
    // which holds it by value, returns.
    if (effectCount >= MAX_EFFECTS) {
        LogErr(QLXLogger::INSTANCE.Effect, "Unable to start effect %s, maximum number of effects already running\n",
               name.c_str());
        return -1;
    }
    int id = nextEffectId();
    if (id < 0) {
        LogErr(QLXLogger::INSTANCE.Effect, "Unable to start effect %s, unable to determine next effect ID\n",
               name.c_str());
        return -1;
    }
    auto entry = std::make_unique<EffectEntry>();
    entry->name = name;
    entry->file = std::move(file);
    entry->loop = loop != 0;
    entry->background = background;
    effects[id] = std::move(entry);
    effectCount++;
    return id;
}

// Outside the lock: the output thread runs, at the effect's own rate when nothing else sets one.
void afterStart(int id, bool onlyEffect, int stepTime) {
    if (id < 0)
        return;
    StartChannelOutputThread();
    // The step time is in milliseconds, so 50 gives a rate of 20. A playing sequence or another
    // effect keeps the rate already set.
    if (onlyEffect && !sequencePlaying() && stepTime > 0)
        SetChannelOutputRefreshRate((float)(1000 / stepTime));
}

int startRegistered(std::unique_ptr<VSEQFile> file, const std::string& name, int loop, bool background,
                    bool ifNotRunning, bool& alreadyRunning) {
    // Read now because registerLocked moves the file into the table, after which this pointer is
    // empty.
    int stepTime = (int)file->seqStepTime;
    int id;
    bool onlyEffect;
    {
        std::lock_guard<std::mutex> lock(effectsLock);
        // The name check and the registration share one lock, so two threads starting the same
        // name cannot both find it absent.
        alreadyRunning = ifNotRunning && runningLocked(name);
        if (alreadyRunning)
            return -1;
        id = registerLocked(file, name, loop, background);
        onlyEffect = effectCount == 1;
    }
    afterStart(id, onlyEffect, stepTime);
    return id;
}

} // namespace

int StartEffect(std::unique_ptr<VSEQFile> file, const std::string& name, int loop, bool background) {
    bool alreadyRunning = false;
    return startRegistered(std::move(file), name, loop, background, false, alreadyRunning);
}

int StartEffect(const std::string& name, int startChannel, int loop, bool background) {
    LogInfo(QLXLogger::INSTANCE.Effect, "Starting effect %s at channel %d\n", name.c_str(), startChannel);
    auto file = openEffectFile(name, startChannel);
    if (!file)
        return -1;
    return StartEffect(std::move(file), name, loop, background);
}

// The result tells whether the name was already running, not whether the start worked: it is also
// true when the file cannot be opened or the table is full, provided no effect of that name runs.
bool StartEffectIfNotRunning(const std::string& name, int startChannel, int loop, bool background) {
    LogInfo(QLXLogger::INSTANCE.Effect, "Starting effect %s at channel %d\n", name.c_str(), startChannel);
    auto file = openEffectFile(name, startChannel);
    if (!file) {
        std::lock_guard<std::mutex> lock(effectsLock);
        return !runningLocked(name);
    }
    bool alreadyRunning = false;
    startRegistered(std::move(file), name, loop, background, true, alreadyRunning);
    return !alreadyRunning;
}

int StartVSEQAsEffect(const std::string& name, int loop, bool background) {
    LogInfo(QLXLogger::INSTANCE.Effect, "Starting VSEQ %s as effect\n", name.c_str());
    std::string path = getQLXMediaDir("/sequences") + "/" + name + ".vseq";
    std::unique_ptr<VSEQFile> file;
    // A refused name leaves the file pointer empty and so takes the same error path as a file that
    // cannot be opened.
    if (staysInFolder(name))
        file = VSEQFile::openVSEQFile(path);
    if (!file) {
        LogErr(QLXLogger::INSTANCE.Effect, "Unable to open effect: %s\n", path.c_str());
        return -1;
    }
    return StartEffect(std::move(file), name, loop, background);
}

int StopEffect(int id) {
    LogDebug(QLXLogger::INSTANCE.Effect, "StopEffect(%d)\n", id);
    {
        std::lock_guard<std::mutex> lock(effectsLock);
        // An id outside the table or an empty slot returns 0, so stopping an effect twice does no
        // harm.
        if (id < 0 || id >= MAX_EFFECTS || !effects[id])
            return 0;
        stopEffectHelper(id);
    }
    blankWhenIdle();
    return 1;
}

int StopEffect(const std::string& names) {
    LogDebug(QLXLogger::INSTANCE.Effect, "StopEffect(%s)\n", names.c_str());
    {
        std::lock_guard<std::mutex> lock(effectsLock);
        // The slot is tested again for each piece because an earlier one may have emptied it. The
        // plain comparison lets a name with wildcard characters match itself: as a pattern
        // "Fire[1]" matches only "Fire1". The result is 1 even when nothing matched.
        for (const auto& piece : split(names, ',')) {
            for (int id = 0; id < MAX_EFFECTS; id++) {
                // A shell wildcard over the whole name: "*" crosses a slash too, a backslash stands for itself.
                if (effects[id] && (effects[id]->name == piece ||
                                    fnmatch(piece.c_str(), effects[id]->name.c_str(), FNM_NOESCAPE) == 0))
                    stopEffectHelper(id);
            }
        }
    }
    blankWhenIdle();
    return 1;
}

void StopAllEffects() {
    LogDebug(QLXLogger::INSTANCE.Effect, "Stopping all effects\n");
    {
        std::lock_guard<std::mutex> lock(effectsLock);
        for (int id = 0; id < MAX_EFFECTS; id++)
            if (effects[id])
                stopEffectHelper(id);
    }
    blankWhenIdle();
}

int OverlayEffects(char* channelBuffer) {
    bool shown = false;
    {
        std::lock_guard<std::mutex> lock(effectsLock);
        // Must come before the drawing, or the zeroing would wipe channels that a running effect
        // has just written.
        clearStoppedChannels(channelBuffer);
        if (effectCount == 0)
            return 0;
        bool skipBackground = pauseBackgroundEffects && sequencePlaying();
        // Slots are drawn in ascending order, so where effects write the same channel the higher
        // id wins. A skipped background effect keeps its currentFrame and later resumes from
        // there.
        for (int id = 0; id < MAX_EFFECTS; id++) {
            if (effects[id] && !(skipBackground && effects[id]->background))
                shown |= overlayEffect(id, channelBuffer) != 0;
        }
    }
    // Reached with the lock released, as blankWhenIdle needs. Paused effects still count as
    // running and prevent the blanking.
    if (!shown)
        blankWhenIdle();
    return 1;
}

int IsEffectRunning() {
    std::lock_guard<std::mutex> lock(effectsLock);
    return effectCount + (clearRanges.empty() ? 0 : 1);
}

// With prefix "x" and effect "fire" in slot 0 the text is "x;0,fire" and a newline; the returned
// length, 9, leaves out the closing NUL. A null prefix counts as empty.
int GetRunningEffects(const char* prefix, char** text) {
    std::string list = prefix ? prefix : "";
    {
        std::lock_guard<std::mutex> lock(effectsLock);
        for (int id = 0; id < MAX_EFFECTS; id++)
            if (effects[id])
                list += ";" + std::to_string(id) + "," + effects[id]->name;
    }
    list += "\n";
    *text = static_cast<char*>(malloc(list.size() + 1));
    memcpy(*text, list.c_str(), list.size() + 1);
    return (int)list.size();
}

Json::Value GetRunningEffectsJson() {
    // Created as an array so that the result is [] and not null when nothing runs.
    Json::Value result(Json::arrayValue);
    std::lock_guard<std::mutex> lock(effectsLock);
    for (int id = 0; id < MAX_EFFECTS; id++) {
        if (!effects[id])
            continue;
        Json::Value e;
        e["id"] = id;
        e["name"] = effects[id]->name;
        result.append(e);
    }
    return result;
}

namespace {

void startBackgroundEffect() {
    std::string background = getQLXMediaDir("/effects") + "/background.eseq";
    if (getQLXmode() == REMOTE_MODE) {
        std::string name = background;
        if (CheckForHostSpecificFile(getSetting("HostName", ""), name)) {
            std::string effect = name.substr(name.rfind('/') + 1);
            // Drops the five characters of ".eseq", since StartEffect adds the folder and the
            // extension again: "background-porch.eseq" becomes "background-porch".
            effect = effect.substr(0, effect.size() - 5);
            LogInfo(QLXLogger::INSTANCE.Effect, "Automatically starting background effect sequence %s\n",
                    effect.c_str());
            StartEffect(effect, 0, 1, true);
            return;
        }
    }
    if (FileExists(background)) {
        LogInfo(QLXLogger::INSTANCE.Effect, "Automatically starting background effect sequence background.eseq\n");
        StartEffect("background", 0, 1, true);
    }
}

// The end of the topic picks the action and the payload names the effect. An empty stop payload
// stops everything; started effects play once from the file's own channels.
void effectTopic(const std::string& topic, const std::string& payload) {
    LogDebug(QLXLogger::INSTANCE.Control, "System Callback for %s\n", topic.c_str());
    if (endsWith(topic, "/stop")) {
        if (payload.empty())
            StopAllEffects();
        else
            StopEffect(payload);
    } else if (endsWith(topic, "/start")) {
        StartEffect(payload, 0, 0, false);
    } else if (endsWith(topic, "/startbg")) {
        StartEffect(payload, 0, 0, true);
    }
}

} // namespace

void InitEffects() {
    startBackgroundEffect();
    pauseBackgroundEffects = getSettingInt("pauseBackgroundEffects", 0);
    Events::AddCallback("/set/effect/#", effectTopic);
}

// Running effects are stopped and their files closed before the outputs go.
void CloseEffects() {
    // Empties the slots directly instead of through stopEffectHelper, so no ranges are queued and
    // IsEffectRunning returns 0 afterwards.
    std::lock_guard<std::mutex> lock(effectsLock);
    for (auto& e : effects)
        e.reset();
    effectCount = 0;
    clearRanges.clear();
}
