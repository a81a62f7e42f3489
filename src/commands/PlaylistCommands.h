/*
 * Declares one Command subclass for each playlist action, so that each can be created and run
 * through the Command interface alone. A constructor hands the base the text name of its command,
 * and run takes the call's values as strings and returns a Result that the caller owns. None of
 * the classes adds a data member, so nothing is kept here between two runs.
 */
#pragma once

#include "commands/Command.h"

// Commands that start, insert, stop, step, pause and resume the player's playlist.

class StartPlaylistCommand : public Command {
public:
    StartPlaylistCommand();
    // An implementation that calls its parameter args hides the inherited args list, to which
    // command constructors add their argument descriptions. Inside run the plain name then means
    // the values of this call, which may be fewer than the descriptions.
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class TogglePlaylistCommand : public Command {
public:
    TogglePlaylistCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class StartPlaylistAtCommand : public Command {
public:
    StartPlaylistAtCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class StartPlaylistAtRandomCommand : public Command {
public:
    StartPlaylistAtRandomCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class InsertPlaylistCommand : public Command {
public:
    InsertPlaylistCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class InsertPlaylistImmediate : public Command {
public:
    InsertPlaylistImmediate();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class InsertRandomItemFromPlaylistCommand : public Command {
public:
    InsertRandomItemFromPlaylistCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class StopPlaylistCommand : public Command {
public:
    // The base receives "Stop Now", not a text derived from the class name, so a search for the
    // command's text has to look at these constructor calls. No argument description is added
    // here.
    StopPlaylistCommand() : Command("Stop Now") {}
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class StopGracefullyPlaylistCommand : public Command {
public:
    StopGracefullyPlaylistCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class RestartPlaylistCommand : public Command {
public:
    RestartPlaylistCommand() : Command("Restart Playlist Item") {}
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class NextPlaylistCommand : public Command {
public:
    NextPlaylistCommand() : Command("Next Playlist Item") {}
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class PrevPlaylistCommand : public Command {
public:
    PrevPlaylistCommand() : Command("Prev Playlist Item") {}
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class PlaylistPauseCommand : public Command {
public:
    PlaylistPauseCommand() : Command("Pause Playlist") {}
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

class PlaylistResumeCommand : public Command {
public:
    PlaylistResumeCommand() : Command("Resume Playlist") {}
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};
