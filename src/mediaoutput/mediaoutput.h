#pragma once

#include <mutex>
#include <string>

#include "mediaoutput/MediaOutputBase.h"

// The process-wide media output (remote mode follows its leader's media with it), owned here; null when none.
extern MediaOutputBase* mediaOutput;
// Guards replacing mediaOutput and the calls made on it; never held while a command preset runs.
extern std::mutex mediaOutputLock;
// The leader's last reported media position in seconds.
extern float masterMediaPosition;

int getVolume();
// Clamps to 0..100, keeps it, sets the sound card's mixer and tells the current output.
void setVolume(int volume);

void InitMediaOutput();
void CleanupMediaOutput();

bool IsExtensionAudio(const std::string& ext);
bool IsExtensionVideo(const std::string& ext);

// A new output for the file, owned by the caller; null when its extension names no output.
MediaOutputBase* CreateMediaOutput(const std::string& mediaFilename, const std::string& videoOut);

// Find the audio or video file that belongs to a media name; on success the argument becomes what was found.
bool HasAudioForMedia(std::string& mediaFilename);
bool HasVideoForMedia(std::string& mediaFilename);
std::string GetVideoFilenameForMedia(const std::string& mediaFilename, std::string& videoExt);

bool MatchesRunningMediaFilename(const char* mediaFilename);
bool OpenMediaOutput(const char* mediaFilename);
bool StartMediaOutput(const char* mediaFilename);
void CloseMediaOutput();
// The media file name of the process-wide output; empty when there is none.
std::string GetMediaOutputFilename();
// Runs the process-wide output's Process; false when there is none or it no longer plays.
bool ProcessMediaOutput();

// A media position report from the leading player (remote mode only).
void UpdateMasterMediaPosition(const char* mediaFilename, float seconds);

// The mixer command line setVolume runs for this volume, from the audio settings.
std::string MixerCommandLine(int volume);
