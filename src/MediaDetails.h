#pragma once

#include <string>

// Tags and audio properties of the media file being played; texts are empty and numbers 0 when missing.
// Media output fills it when it opens a file and empties it when it closes one.
class MediaDetails {
public:
    std::string title;
    std::string artist;
    std::string album;
    int year = 0;
    std::string comment;
    int track = 0;
    std::string genre;
    int length = 0;  // whole seconds
    int seconds = 0; // length modulo 60
    int minutes = 0; // length divided by 60
    int bitrate = 0;
    int sampleRate = 0;
    int channels = 0;
};
