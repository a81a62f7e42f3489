#pragma once

#include <memory>

#include "commands/Command.h"
#include "playlist/PlaylistEntryBase.h"

// Runs one command and waits until it reports that it is done.
class PlaylistEntryCommand : public PlaylistEntryBase {
public:
    PlaylistEntryCommand(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryCommand() override;

    int Init(Json::Value& config) override;
    int StartPlaying() override;
    int Process() override;
    int Stop() override;
    void Dump() override;
    Json::Value GetConfig() override;

private:
    Json::Value m_command;
    std::unique_ptr<Command::Result> m_result;
};
