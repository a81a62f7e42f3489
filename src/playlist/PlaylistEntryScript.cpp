/*
 * Runs a script named in the playlist as a child process. A non-blocking entry hands the child to
 * a detached reaping thread and finishes within StartPlaying. A blocking one keeps the pid in
 * m_childPID, and Process polls it until the child has ended. Wherever the entry lets go of the
 * child, it sets m_childPID back to 0.
 */
#include "playlist/PlaylistEntryScript.h"

#include <sys/wait.h>

#include <csignal>
#include <thread>

#include "common.h"
#include "log.h"
#include "playlist/Playlist.h"
#include "scripts.h"

namespace {

// A script nobody waits for is still reaped when it ends, so it never lingers as a zombie.
void reapInBackground(int pid) {
    // Callers pass only a pid above 0: waitpid takes 0 or a negative value as a wait for other
    // children of the daemon.
    std::thread([pid]() {
        SetThreadName("qlx-reap");
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
}

} // namespace

PlaylistEntryScript::PlaylistEntryScript(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryScript::PlaylistEntryScript()\n");
    m_type = "script";
}

PlaylistEntryScript::~PlaylistEntryScript() = default;

int PlaylistEntryScript::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryScript::Init()\n");
    if (!config["scriptName"].isString()) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Missing scriptName entry\n");
        return 0;
    }
    m_scriptFilename = config["scriptName"].asString();
    if (!Playlist::IsSafeName(m_scriptFilename)) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Invalid scriptName '%s': it must name a file inside the scripts folder\n",
               m_scriptFilename.c_str());
        return 0;
    }
    m_scriptArgs = config["scriptArgs"].isString() ? config["scriptArgs"].asString() : "";
    // Only a JSON true makes the entry wait; the number 1 or the text "true" counts as false.
    m_blocking = config["blocking"].isBool() && config["blocking"].asBool();
    return PlaylistEntryBase::Init(config);
}

int PlaylistEntryScript::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryScript::StartPlaying()\n");
    if (!CanPlay()) {
        FinishPlay();
        return 0;
    }
    m_startTime = GetTime();
    PlaylistEntryBase::StartPlaying();
    m_childPID = RunScript(m_scriptFilename, m_scriptArgs);
    // From here Process finishes the entry, so m_childPID has to stay set.
    if (m_blocking)
        return 1;
    if (m_childPID > 0)
        reapInBackground(m_childPID);
    m_childPID = 0;
    FinishPlay();
    return 0;
}

bool PlaylistEntryScript::isChildRunning() {
    if (m_childPID <= 0)
        return false;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs. The call that sees it ended also reaps
    // it, after which the pid may go to another process.
    return waitpid(m_childPID, &status, WNOHANG) == 0;
}

int PlaylistEntryScript::Process() {
    if (m_childPID && !isChildRunning()) {
        // The child is already reaped; with the pid cleared, a later Stop cannot signal a process
        // that has since been given the same number.
        m_childPID = 0;
        FinishPlay();
    }
    return 1;
}

int PlaylistEntryScript::Stop() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryScript::Stop()\n");
    if (m_childPID > 0) {
        kill(m_childPID, SIGTERM);
        // Stopping does not wait; the ended script is still reaped.
        reapInBackground(m_childPID);
        // Process skips a pid of 0, so it does not finish the entry a second time.
        m_childPID = 0;
        FinishPlay();
    }
    return PlaylistEntryBase::Stop();
}

void PlaylistEntryScript::Dump() {
    PlaylistEntryBase::Dump();
    LogDebug(QLXLogger::INSTANCE.Playlist, "Script Filename: %s\n", m_scriptFilename.c_str());
    LogDebug(QLXLogger::INSTANCE.Playlist, "Blocking       : %d\n", m_blocking);
}

void PlaylistEntryScript::addScriptMembers(Json::Value& result) {
    result["scriptFilename"] = m_scriptFilename;
    result["blocking"] = m_blocking;
    result["secondsElapsed"] = Json::UInt64(GetElapsedMS() / 1000);
}

Json::Value PlaylistEntryScript::GetConfig() {
    Json::Value result = PlaylistEntryBase::GetConfig();
    addScriptMembers(result);
    return result;
}

Json::Value PlaylistEntryScript::GetMqttStatus() {
    Json::Value result = PlaylistEntryBase::GetMqttStatus();
    addScriptMembers(result);
    return result;
}

uint64_t PlaylistEntryScript::GetElapsedMS() {
    // GetTime counts microseconds: a difference of 2,500,000 gives 2500 ms, reported as 2 in
    // secondsElapsed.
    return (uint64_t)(GetTime() - m_startTime) / 1000;
}
