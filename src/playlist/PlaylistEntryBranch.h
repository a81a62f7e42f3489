#pragma once

#include <string>

#include "playlist/PlaylistEntryBase.h"

// Chooses where the playlist goes next: tests a time-of-day window, the loop count or the last MQTT message on a
// topic, selects its true or false destination and finishes at once.
class PlaylistEntryBranch : public PlaylistEntryBase {
public:
    PlaylistEntryBranch(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryBranch() override;

    int Init(Json::Value& config) override;
    int StartPlaying() override;
    int Process() override;
    void Dump() override;
    Json::Value GetConfig() override;
    int GetNextBranchType() override;
    std::string GetNextSection() override;
    int GetNextItem() override;
    std::string GetNextData() override;

private:
    struct Destination {
        PlaylistBranchType type = PlaylistBranchType::None;
        std::string section;
        int item = 0;
        std::string playlist;
    };
    struct TimeOfDay {
        int hour = 0;
        int minute = 0;
        int second = 0;
        int daySecond = -1;  // seconds since midnight; -1 when the hour is below 0
        int hourSecond = -1; // seconds since the full hour
        void update();
        std::string text() const;
    };

    static Destination readDestination(const Json::Value& config, const char* prefix);
    static void readTimeText(const Json::Value& config, const char* key, std::string& text, TimeOfDay& time);
    void readCompInfo(const Json::Value& compInfo);
    // The tests only evaluate; Process alone acts on the result, through SetNext.
    bool test();
    bool testTime();
    bool testLoop();
    bool testMQTT();
    // Selects the destination and queues its playlist when it names one.
    void SetNext(int result);
    // labels: the offset, playlist, section and item line labels of that side.
    static void dumpDestination(const Destination& d, const char* const labels[4]);

    std::string m_branchTest;
    std::string m_startTimeText;
    std::string m_endTimeText;
    TimeOfDay m_start;
    TimeOfDay m_end;
    int m_iterationStart = -1;
    int m_iterationCount = -1;
    std::string m_mqttTopic;
    std::string m_mqttMessage;
    Destination m_true;
    Destination m_false;
    Destination m_next;
};
