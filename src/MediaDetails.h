#pragma once

#include <string>

// SEAM: the media-details record as far as the plug-in callbacks read it; media output, which fills it, is built
// elsewhere and brings the full record in its place.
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
