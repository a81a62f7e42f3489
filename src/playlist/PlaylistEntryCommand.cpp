/*
 * Hands the whole entry configuration to CommandManager and keeps the entry open until the
 * command's result is done. Init stores the JSON, StartPlaying runs it and keeps the result
 * object, and Process polls that object without blocking. A command that has already failed when
 * run returns ends the entry at once, while one that fails later ends it like a success.
 */
#include "playlist/PlaylistEntryCommand.h"

#include "commands/CommandManager.h"
#include "log.h"

PlaylistEntryCommand::PlaylistEntryCommand(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryCommand::PlaylistEntryCommand()\n");
    m_type = "command";
}

PlaylistEntryCommand::~PlaylistEntryCommand() = default;

int PlaylistEntryCommand::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryCommand::Init()\n");
    m_command = config;
    return PlaylistEntryBase::Init(config);
}

int PlaylistEntryCommand::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryCommand::StartPlaying()\n");
    if (!CanPlay()) {
        FinishPlay();
        return 0;
    }
    m_result = CommandManager::INSTANCE.run(m_command);
    // Only a failure known at once is reported with 0. A command that is already done without
    // error still goes through the base start, and the first Process call finishes it.
    if (m_result->isDone() && m_result->isError()) {
        FinishPlay();
        return 0;
    }
    return PlaylistEntryBase::StartPlaying();
}

int PlaylistEntryCommand::Process() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "Process()\n");
    if (m_result && m_result->isDone())
        FinishPlay();
    return 1;
}

int PlaylistEntryCommand::Stop() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryCommand::Stop()\n");
    FinishPlay();
    return PlaylistEntryBase::Stop();
}

void PlaylistEntryCommand::Dump() {
    PlaylistEntryBase::Dump();
    const Json::Value& name = m_command["command"];
    LogDebug(QLXLogger::INSTANCE.Playlist, "Command: %s\n", name.isString() ? name.asCString() : "");
    const Json::Value& args = m_command["args"];
    if (!args.isArray())
        return;
    for (const auto& arg : args)
        LogDebug(QLXLogger::INSTANCE.Playlist, "  \"%s\"\n",
                 arg.isString() ? arg.asCString() : arg.toStyledString().c_str());
}

Json::Value PlaylistEntryCommand::GetConfig() {
    return m_command;
}
