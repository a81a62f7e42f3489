#pragma once

#include <mutex>
#include <string>

// Tags and audio properties of a media file; texts are empty and numbers 0 when missing. The shared INSTANCE holds
// the media being opened or played: the media front fills and clears it while other threads report it, so every
// copy and every update takes the record's lock, and readers work on a copy.
class MediaDetails {
public:
    static MediaDetails INSTANCE;

    MediaDetails() = default;
    MediaDetails(const MediaDetails& other);
    MediaDetails& operator=(const MediaDetails& other);

    void Clear();
    void ParseMedia(const char* mediaFilename);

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
    int lengthMS = 0;
    int bitrate = 0; // kb/s
    int sampleRate = 0;
    int channels = 0;

private:
    void copyFieldsFrom(const MediaDetails& other);
    void logDetails() const;

    mutable std::mutex m_lock;
};
