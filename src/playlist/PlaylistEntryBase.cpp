/*
 * Supplies the default life cycle that concrete playlist entry types build on. Init reads the
 * shared settings and clears the state, StartPlaying marks the entry as playing, and FinishPlay or
 * Stop marks it as finished. The started, playing and finished flags carry that state, and the
 * query methods combine them. The remaining virtual methods answer neutrally: no length, no
 * branch, nothing to pause.
 */
#include "playlist/PlaylistEntryBase.h"

#include "log.h"

PlaylistEntryBase::PlaylistEntryBase(Playlist* playlist, PlaylistEntryBase* parent)
    : m_parent(parent), m_parentPlaylist(playlist) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBase::PlaylistEntryBase()\n");
}

PlaylistEntryBase::~PlaylistEntryBase() = default;

int PlaylistEntryBase::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBase::Init(): '%s'\n",
             config.isObject() && config["type"].isString() ? config["type"].asCString() : "");
    // Booleans and null convert as well as numbers, so true gives 1 and null gives 0, which
    // disables the entry. A string does not convert and leaves m_enabled as it was.
    if (config.isMember("enabled") && config["enabled"].isConvertibleTo(Json::intValue))
        m_enabled = config["enabled"].asInt();
    if (config.isMember("note") && config["note"].isString())
        m_note = config["note"].asString();
    // m_playCount is not reset here, so a play-once entry that has played stays used up after
    // another Init.
    m_isStarted = 0;
    m_isPlaying = 0;
    m_isFinished = 0;
    m_config = config;
    return 1;
}

int PlaylistEntryBase::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBase::StartPlaying()\n");
    m_isStarted = 1;
    m_isPlaying = 1;
    m_isFinished = 0;
    m_playCount++;
    // Dump is virtual and runs the derived version, so a subclass that holds a lock across this
    // call must be able to take it again.
    if (WillLog(LOG_DEBUG, QLXLogger::INSTANCE.Playlist))
        Dump();
    return 1;
}

int PlaylistEntryBase::IsStarted() {
    return m_isStarted;
}

int PlaylistEntryBase::IsPlaying() {
    return m_isStarted && m_isPlaying;
}

int PlaylistEntryBase::IsFinished() {
    return m_isStarted && !m_isPlaying && m_isFinished;
}

int PlaylistEntryBase::Prep() {
    m_isPrepped = 1;
    return 1;
}

int PlaylistEntryBase::Process() {
    return 1;
}

int PlaylistEntryBase::MsUntilProcess() {
    return POLL_MS;
}

int PlaylistEntryBase::Stop() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBase::Stop()\n");
    FinishPlay();
    return 1;
}

void PlaylistEntryBase::Pause() {}

int PlaylistEntryBase::IsPaused() {
    return 0;
}

void PlaylistEntryBase::Resume() {}

int PlaylistEntryBase::HandleSigChild(int) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBase::HandleSigChild()\n");
    return 0;
}

void PlaylistEntryBase::Dump() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "---- Playlist Entry ----\n");
    LogDebug(QLXLogger::INSTANCE.Playlist, "Entry Type: %s\n", m_type.c_str());
    LogDebug(QLXLogger::INSTANCE.Playlist, "Entry Note: %s\n", m_note.c_str());
}

Json::Value PlaylistEntryBase::GetConfig() {
    // Before Init, m_config is null, so an empty object is used. The live values below replace
    // configured members of the same name.
    Json::Value result = m_config.isObject() ? m_config : Json::Value(Json::objectValue);
    result["type"] = m_type;
    result["note"] = m_note;
    result["enabled"] = m_enabled;
    result["isStarted"] = m_isStarted;
    result["isPlaying"] = m_isPlaying;
    result["isFinished"] = m_isFinished;
    result["playOnce"] = m_playOnce;
    result["playCount"] = m_playCount;
    result["deprecated"] = m_deprecated;
    return result;
}

Json::Value PlaylistEntryBase::GetMqttStatus() {
    Json::Value result(Json::objectValue);
    result["type"] = m_type;
    result["playOnce"] = m_playOnce;
    return result;
}

std::string PlaylistEntryBase::ReplaceMatches(std::string text) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "In: '%s'\n", text.c_str());
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // "%t" becomes the type name, and other characters, including a final '%', are copied.
        // There is no escape: for type "both", "%%t" gives "%both".
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 't') {
            out += m_type;
            i++;
        } else {
            out += text[i];
        }
    }
    LogDebug(QLXLogger::INSTANCE.Playlist, "Out: '%s'\n", out.c_str());
    return out;
}

uint64_t PlaylistEntryBase::GetLengthInMS() {
    return 0;
}

uint64_t PlaylistEntryBase::GetElapsedMS() {
    return 0;
}

int PlaylistEntryBase::GetNextBranchType() {
    return (int)PlaylistBranchType::None;
}

std::string PlaylistEntryBase::GetNextSection() {
    return "";
}

int PlaylistEntryBase::GetNextItem() {
    return 0;
}

std::string PlaylistEntryBase::GetNextData() {
    return "";
}

int PlaylistEntryBase::CanPlay() {
    // The count rises only in StartPlaying, so an attempt that ended before reaching it does not
    // use up the single play.
    if (m_playOnce && m_playCount > 0) {
        LogDebug(QLXLogger::INSTANCE.Playlist, "%s item exceeds play count\n", m_type.c_str());
        return 0;
    }
    if (!m_enabled) {
        LogDebug(QLXLogger::INSTANCE.Playlist, "%s item disabled\n", m_type.c_str());
        return 0;
    }
    return 1;
}

int PlaylistEntryBase::FinishPlay() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBase::FinishPlay()\n");
    // IsFinished requires the started flag, so setting it here lets an entry that was refused or
    // failed to start still report itself finished.
    m_isStarted = 1;
    m_isPlaying = 0;
    m_isFinished = 1;
    return 1;
}
