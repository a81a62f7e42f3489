#pragma once

#include <string>

#include <json/json.h>

#include "vseq/VSEQFile.h"

// Effect sequences: short sequence files laid over the channel buffer in every frame, on top of whatever plays.
// Up to 100 run at once; an effect's id is its slot, 0 to 99. Every call may come from any thread.

constexpr int MAX_EFFECTS = 100;

// Plays "<media>/effects/<name>.eseq"; startChannel counts from 1, 0 keeps the file's own. The id, or -1.
int StartEffect(const std::string& name, int startChannel, int loop, bool background);
// Plays "<media>/sequences/<name>.vseq" over its own channels. The id, or -1.
int StartVSEQAsEffect(const std::string& name, int loop, bool background);
// Registers an opened file, which it owns from then on. The id, or -1.
int StartEffect(std::unique_ptr<VSEQFile> file, const std::string& name, int loop, bool background);
// Starts the effect unless one of that name runs, in one step; false when one runs.
bool StartEffectIfNotRunning(const std::string& name, int startChannel, int loop, bool background);

int StopEffect(int id);
// Stops every effect whose name equals or matches (as a file-name glob) one of the comma-separated parts.
int StopEffect(const std::string& names);
void StopAllEffects();

// Applies one frame of every effect; once per prepared frame on the channel-output thread.
int OverlayEffects(char* channelBuffer);
// Running effects, plus 1 while stopped effects' channels wait to be zeroed.
int IsEffectRunning();

// prefix, then ";<id>,<name>" per effect in id order, then "\n", in a new buffer the caller frees.
int GetRunningEffects(const char* prefix, char** text);
Json::Value GetRunningEffectsJson();

void InitEffects();
void CloseEffects();
