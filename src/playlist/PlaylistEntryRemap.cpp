/*
 * Adds a channel remap to the shared outputProcessors list, or takes a matching one out, and
 * finishes at once. Init checks and converts the settings, and StartPlaying acts on them. An added
 * remap stays in the list after the entry has finished, until an entry with action "remove" and
 * the same values takes it out.
 */
#include "playlist/PlaylistEntryRemap.h"

#include "SafeJson.h"
#include "channeloutput/processors/OutputProcessors.h"
#include "channeloutput/processors/RemapOutputProcessor.h"
#include "log.h"

namespace {
// Channel numbers in the entry count from 1; 0 stays 0.
int toIndex(int channel) {
    // Channel 513 becomes index 512; 0 and 1 both give index 0.
    return channel ? channel - 1 : 0;
}
} // namespace

PlaylistEntryRemap::PlaylistEntryRemap(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryRemap::PlaylistEntryRemap()\n");
    m_type = "remap";
}

PlaylistEntryRemap::~PlaylistEntryRemap() = default;

int PlaylistEntryRemap::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryRemap::Init()\n");
    // These five are required, and the check runs before any field is set; "reverse" may be left
    // out and is then 0.
    for (const char* key : {"action", "source", "destination", "count", "loops"}) {
        if (memberOf(config, key).isNull()) {
            LogErr(QLXLogger::INSTANCE.Playlist, "Missing %s entry\n", key);
            return 0;
        }
    }
    m_action = textOf(config["action"]);
    m_source = toIndex(intOf(config["source"], 0));
    m_destination = toIndex(intOf(config["destination"], 0));
    m_count = intOf(config["count"], 0);
    m_loops = intOf(config["loops"], 0);
    m_reverse = intOf(memberOf(config, "reverse"), 0);
    return PlaylistEntryBase::Init(config);
}

int PlaylistEntryRemap::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryRemap::StartPlaying()\n");
    if (!CanPlay()) {
        FinishPlay();
        return 0;
    }
    // Started and finished within one call, so the entry takes no playing time. An action other
    // than the two below changes nothing but still finishes normally.
    PlaylistEntryBase::StartPlaying();
    if (m_action == "add")
        addRemap();
    else if (m_action == "remove")
        removeRemap();
    FinishPlay();
    return 1;
}

void PlaylistEntryRemap::addRemap() {
    // The list refuses (and logs) a remap reaching outside the channel buffer.
    outputProcessors.addProcessor(new RemapOutputProcessor(m_source, m_destination, m_count, m_loops, m_reverse));
}

void PlaylistEntryRemap::removeRemap() {
    // The entry keeps no pointer to what it added, so a remap is recognised by its values: all
    // five must be equal.
    OutputProcessor* found = outputProcessors.find([this](OutputProcessor* p) {
        // Has to come before the static_cast, which checks nothing itself and would misread a
        // processor of another kind.
        if (p->getType() != 1)
            return false;
        auto* remap = static_cast<RemapOutputProcessor*>(p);
        return remap->getSource() == m_source && remap->getDestination() == m_destination &&
               remap->getCount() == m_count && remap->getLoops() == m_loops && remap->getReverse() == m_reverse;
    });
    // Nothing matching is not an error; the entry simply finishes.
    if (!found)
        return;
    // Out of the list first, then deleted, so the list never holds a pointer to freed memory.
    outputProcessors.removeProcessor(found);
    delete found;
}

void PlaylistEntryRemap::Dump() {
    PlaylistEntryBase::Dump();
    LogDebug(QLXLogger::INSTANCE.Playlist, "Source Channel     : %d\n", m_source);
    LogDebug(QLXLogger::INSTANCE.Playlist, "Destination Channel: %d\n", m_destination);
    LogDebug(QLXLogger::INSTANCE.Playlist, "Channel Count      : %d\n", m_count);
    LogDebug(QLXLogger::INSTANCE.Playlist, "Loop Count         : %d\n", m_loops);
}

Json::Value PlaylistEntryRemap::GetConfig() {
    Json::Value result = PlaylistEntryBase::GetConfig();
    // Back to counting from 1, the reverse of toIndex: index 512 is reported as channel 513.
    result["source"] = m_source + 1;
    result["destination"] = m_destination + 1;
    result["count"] = m_count;
    result["loops"] = m_loops;
    return result;
}
