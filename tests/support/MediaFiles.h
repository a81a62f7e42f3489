#pragma once

#include <string>

// Writes a media file made by ffmpeg from lavfi sources into a folder of the media directory ("/music",
// "/videos") and returns its path. inputs are ffmpeg input arguments ("-f lavfi -i sine=..."), outputs the
// arguments before the file name (codecs, tags).
std::string MakeMedia(const std::string& folder, const std::string& name, const std::string& inputs,
                      const std::string& outputs = "");

// Points libvlc's audio at a wav file and its video nowhere, before the process's libvlc instance is made; the
// path of that wav file (each play rewrites it).
std::string UseVLCFileOutputs();

// ffprobe's duration of a file in seconds; negative when it cannot tell.
double ProbeDuration(const std::string& path);
