/*
 * Implements a playlist entry that plays nothing itself but decides where the playlist goes next.
 * Init reads a true and a false destination together with the settings of a time, loop or MQTT
 * test. The test is evaluated in Process, not at the start; SetNext then copies the chosen
 * destination to m_next, and the entry finishes at once. The GetNext methods report from m_next,
 * so their answers belong to the latest Process call. A playlist destination is also queued with
 * the player's playlist during that call.
 */
#include "playlist/PlaylistEntryBranch.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "MosquittoClient.h"
#include "Player.h"
#include "SafeJson.h"
#include "WallClock.h"
#include "log.h"
#include "playlist/Playlist.h"

namespace {
PlaylistBranchType branchTypeOf(const std::string& word) {
    if (word == "None")
        return PlaylistBranchType::None;
    if (word == "Offset")
        return PlaylistBranchType::Offset;
    if (word == "Playlist")
        return PlaylistBranchType::Playlist;
    // "Index" has no check of its own: it shares this result with unknown words and an empty text.
    return PlaylistBranchType::Index;
}

// A number, or a text read as a decimal number; anything else is 0.
// Out-of-range numbers from the entry must not overflow.
int clampedInt(long long value) {
    return (int)std::clamp(value, (long long)INT_MIN, (long long)INT_MAX);
}

int itemOf(const Json::Value& value) {
    // Reading stops at the first character that is not part of the number, so "12abc" gives 12 and
    // "abc" gives 0. Values too large for strtoll saturate there and are then clamped to the int
    // range.
    if (value.isString())
        return clampedInt(strtoll(value.asCString(), nullptr, 10));
    return intOf(value, 0);
}
} // namespace

void PlaylistEntryBranch::TimeOfDay::update() {
    // The LL constants widen the sums before they are clamped. 18:30:15 gives hourSecond 30 * 60 +
    // 15 = 1815 and daySecond 18 * 3600 + 1815 = 66615.
    hourSecond = clampedInt(minute * 60LL + second);
    // A negative hour means that none is set; daySecond then keeps its value, and testTime relies
    // on a negative one to recognise this.
    if (hour >= 0)
        daySecond = clampedInt(hour * 3600LL + hourSecond);
}

std::string PlaylistEntryBranch::TimeOfDay::text() const {
    // An int takes up to 11 characters with its sign, so three of them, two colons and the
    // terminator need 36.
    char buffer[40]; // room for any three ints
    snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d", hour, minute, second);
    return buffer;
}

PlaylistEntryBranch::PlaylistEntryBranch(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBranch::PlaylistEntryBranch()\n");
    m_type = "branch";
}

PlaylistEntryBranch::~PlaylistEntryBranch() = default;

// The prefix selects the key set: "true" reads trueNextBranchType, trueNextSection and so on. The
// fields are read whatever the type is, and the type decides later which of them matter.
PlaylistEntryBranch::Destination PlaylistEntryBranch::readDestination(const Json::Value& config, const char* prefix) {
    std::string p = prefix;
    Destination d;
    d.type = branchTypeOf(textOf(memberOf(config, (p + "NextBranchType").c_str())));
    d.section = textOf(memberOf(config, (p + "NextSection").c_str()));
    d.item = itemOf(memberOf(config, (p + "NextItem").c_str()));
    // Item 3 becomes index 2, and 0 becomes -1. An Offset is a signed distance and must not be
    // shifted.
    if (d.type == PlaylistBranchType::Index)
        d.item = clampedInt(d.item - 1LL); // counted from 1 in the entry
    d.playlist = textOf(memberOf(config, (p + "BranchPlaylist").c_str()));
    return d;
}

// "H:M:S"; parts left out read as 0, so "18" is 18:00:00. An empty text leaves the numbers as they are.
void PlaylistEntryBranch::readTimeText(const Json::Value& config, const char* key, std::string& text, TimeOfDay& time) {
    text = textOf(memberOf(config, key));
    if (text.empty())
        return;
    int* parts[3] = {&time.hour, &time.minute, &time.second};
    const char* p = text.c_str();
    // For "18:30" the passes store 18 and 30. No colon is left after that, so p becomes an empty
    // string and the seconds read as 0.
    for (int* part : parts) {
        *part = (int)strtol(p, nullptr, 10);
        const char* colon = strchr(p, ':');
        p = colon ? colon + 1 : "";
    }
}

void PlaylistEntryBranch::readCompInfo(const Json::Value& compInfo) {
    struct Field {
        const char* key;
        int& member;
    };
    // Each row refers to the member itself, so the assignment writes straight into m_start or
    // m_end. The current value is passed as the fallback, which lets numbers taken from the time
    // texts survive where compInfo has none.
    for (const Field& f :
         {Field{"startHour", m_start.hour}, Field{"startMinute", m_start.minute}, Field{"startSecond", m_start.second},
          Field{"endHour", m_end.hour}, Field{"endMinute", m_end.minute}, Field{"endSecond", m_end.second}})
        f.member = intOf(memberOf(compInfo, f.key), f.member);
}

int PlaylistEntryBranch::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBranch::Init()\n");
    m_true = readDestination(config, "true");
    m_false = readDestination(config, "false");
    const Json::Value& typeWord = memberOf(config, "branchType");
    // "branchType" takes precedence; "branchTest" is consulted only when the former is null.
    m_branchTest = textOf(typeWord.isNull() ? memberOf(config, "branchTest") : typeWord);
    readTimeText(config, "startTime", m_startTimeText, m_start);
    readTimeText(config, "endTime", m_endTimeText, m_end);
    m_iterationStart = intOf(memberOf(config, "iterationStart"), m_iterationStart);
    m_iterationCount = intOf(memberOf(config, "iterationCount"), m_iterationCount);
    m_mqttTopic = textOf(memberOf(config, "mqttTopic"));
    m_mqttMessage = textOf(memberOf(config, "mqttMessage"));
    if (m_branchTest == "Time")
        readCompInfo(memberOf(config, "compInfo"));
    // The derived seconds must be computed after both the time texts and compInfo have been read,
    // or the test would compare outdated values.
    m_start.update();
    m_end.update();
    return PlaylistEntryBase::Init(config);
}

int PlaylistEntryBranch::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryBranch::StartPlaying()\n");
    // An entry that may not play is marked finished right away without its test being evaluated.
    if (!CanPlay()) {
        FinishPlay();
        return 0;
    }
    PlaylistEntryBase::StartPlaying();
    return 1;
}

int PlaylistEntryBranch::Process() {
    // The destination is set before the entry counts as finished, so whoever sees IsFinished turn
    // true finds the new m_next. There is no guard against repeated calls: another one would test
    // again and insert a playlist destination again.
    SetNext(test());
    FinishPlay();
    return 1;
}

// Any other test word selects the false destination.
bool PlaylistEntryBranch::test() {
    if (m_branchTest == "Time")
        return testTime();
    if (m_branchTest == "Loop")
        return testLoop();
    if (m_branchTest == "MQTT")
        return testMQTT();
    return false;
}

// Compares the local wall-clock time with a window that includes its start and excludes its end.
bool PlaylistEntryBranch::testTime() {
    time_t clock = WallClock::Now();
    struct tm now;
    localtime_r(&clock, &now);
    int hourSecond = now.tm_min * 60 + now.tm_sec;
    int daySecond = now.tm_hour * 3600 + hourSecond;
    bool result;
    // With no start hour, a window from minute 15 to minute 30 covers seconds 900 to 1799 of every
    // hour, so 20:20:05, which is second 1205, is inside. With a start hour but no end hour, the
    // window stays open until midnight.
    if (m_start.daySecond < 0) // no start hour: the window repeats every hour
        result = m_start.hourSecond <= hourSecond && hourSecond < m_end.hourSecond;
    else // a window passing midnight never holds
        result = daySecond >= m_start.daySecond && (m_end.daySecond < 0 || daySecond < m_end.daySecond);
    // Used only for the log line; SetNext makes the actual choice from the returned result.
    const Destination& chosen = result ? m_true : m_false;
    LogDebug(QLXLogger::INSTANCE.Playlist,
             "Now: %02d:%02d:%02d, Start: %02d:%02d:%02d, End: %02d:%02d:%02d, NS: %s, NI: %d\n", now.tm_hour,
             now.tm_min, now.tm_sec, m_start.hour, m_start.minute, m_start.second, m_end.hour, m_end.minute,
             m_end.second, chosen.section.c_str(), chosen.item);
    return result;
}

bool PlaylistEntryBranch::testLoop() {
    // The playlist counts completed passes from 0, so adding 1 gives the number of the pass now
    // running. Without a parent playlist it is taken as the first.
    int loop = (m_parentPlaylist ? m_parentPlaylist->loop : 0) + 1;
    LogDebug(QLXLogger::INSTANCE.Playlist, "Current Loop is %d, we want every %d iteration(s) starting at %d\n", loop,
             m_iterationCount, m_iterationStart);
    // Also protects the remainder below from a division by zero.
    if (m_iterationCount <= 0) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Loop branch needs an iterationCount of 1 or more, not %d\n",
               m_iterationCount);
        return false;
    }
    // Start 2 and count 3 select passes 2, 5 and 8. The first comparison is needed because a
    // negative difference can also leave no remainder: with start 4 and count 3, pass 1 gives -3 %
    // 3 == 0.
    return loop >= m_iterationStart && (loop - m_iterationStart) % m_iterationCount == 0;
}

bool PlaylistEntryBranch::testMQTT() {
    // The cache is only read: the same message holds every time the entry is reached until another arrives.
    return mqtt && !m_mqttTopic.empty() && mqtt->CacheCheckMessage(m_mqttTopic, m_mqttMessage);
}

void PlaylistEntryBranch::SetNext(int result) {
    // This is a copy, so m_true and m_false stay unchanged for the next time the entry is reached.
    m_next = result ? m_true : m_false;
    // Queued now, so that it plays after this entry and the current playlist resumes afterwards.
    if (m_next.type == PlaylistBranchType::Playlist && !m_next.playlist.empty() && playlist)
        playlist->InsertPlaylistAsNext(m_next.playlist, 0, -1);
}

int PlaylistEntryBranch::GetNextBranchType() {
    return (int)m_next.type;
}

std::string PlaylistEntryBranch::GetNextSection() {
    return m_next.section;
}

int PlaylistEntryBranch::GetNextItem() {
    return m_next.item;
}

std::string PlaylistEntryBranch::GetNextData() {
    return m_next.playlist;
}

// The labels must come in the order offset, playlist, section, item, because the cases pick them
// by index. A None destination prints nothing.
void PlaylistEntryBranch::dumpDestination(const Destination& d, const char* const labels[4]) {
    switch (d.type) {
    case PlaylistBranchType::None:
        break;
    case PlaylistBranchType::Offset:
        LogDebug(QLXLogger::INSTANCE.Playlist, "%s: %d\n", labels[0], d.item);
        break;
    case PlaylistBranchType::Playlist:
        LogDebug(QLXLogger::INSTANCE.Playlist, "%s: %s\n", labels[1], d.playlist.c_str());
        break;
    case PlaylistBranchType::Index:
        LogDebug(QLXLogger::INSTANCE.Playlist, "%s: %s\n", labels[2], d.section.c_str());
        LogDebug(QLXLogger::INSTANCE.Playlist, "%s: %d\n", labels[3], d.item);
        break;
    }
}

void PlaylistEntryBranch::Dump() {
    PlaylistEntryBase::Dump();
    LogDebug(QLXLogger::INSTANCE.Playlist, "Branch Test       : %s\n", m_branchTest.c_str());
    if (m_branchTest == "Time") {
        LogDebug(QLXLogger::INSTANCE.Playlist, "Start Time        : %s\n", m_startTimeText.c_str());
        LogDebug(QLXLogger::INSTANCE.Playlist, "End Time          : %s\n", m_endTimeText.c_str());
        LogDebug(QLXLogger::INSTANCE.Playlist, "Start Hour        : %d\n", m_start.hour);
        LogDebug(QLXLogger::INSTANCE.Playlist, "Start Minute      : %d\n", m_start.minute);
        LogDebug(QLXLogger::INSTANCE.Playlist, "Start Second      : %d\n", m_start.second);
        LogDebug(QLXLogger::INSTANCE.Playlist, "Start Day Second  : %d\n", m_start.daySecond);
        LogDebug(QLXLogger::INSTANCE.Playlist, "Start Hour Second : %d\n", m_start.hourSecond);
        LogDebug(QLXLogger::INSTANCE.Playlist, "End Hour          : %d\n", m_end.hour);
        LogDebug(QLXLogger::INSTANCE.Playlist, "End Minute        : %d\n", m_end.minute);
        LogDebug(QLXLogger::INSTANCE.Playlist, "End Second        : %d\n", m_end.second);
        LogDebug(QLXLogger::INSTANCE.Playlist, "End Day Second    : %d\n", m_end.daySecond);
        LogDebug(QLXLogger::INSTANCE.Playlist, "End Hour Second   : %d\n", m_end.hourSecond);
    } else if (m_branchTest == "Loop") {
        LogDebug(QLXLogger::INSTANCE.Playlist, "Iteration Start   : %d\n", m_iterationStart);
        LogDebug(QLXLogger::INSTANCE.Playlist, "Iteration Count   : %d\n", m_iterationCount);
    } else if (m_branchTest == "MQTT") {
        LogDebug(QLXLogger::INSTANCE.Playlist, "MQTT Topic        : %s\n", m_mqttTopic.c_str());
        LogDebug(QLXLogger::INSTANCE.Playlist, "MQTT Message      : %s\n", m_mqttMessage.c_str());
    }
    static const char* const trueLabels[4] = {"True Item Offset  ", "True Branch PList ", "True Next Section ",
                                              "True Next Item    "};
    static const char* const falseLabels[4] = {"False Item Offset ", "False Branch PList", "False Next Section",
                                               "False Next Item   "};
    dumpDestination(m_true, trueLabels);
    dumpDestination(m_false, falseLabels);
}

Json::Value PlaylistEntryBranch::GetConfig() {
    Json::Value result = PlaylistEntryBase::GetConfig();
    result["branchTest"] = m_branchTest;
    // The configured text is returned as written, so "18" stays "18". Without one, the text is
    // built from the numbers: 18, 30 and 0 give "18:30:00".
    result["startTime"] = m_startTimeText.empty() ? m_start.text() : m_startTimeText;
    result["endTime"] = m_endTimeText.empty() ? m_end.text() : m_endTimeText;
    return result;
}
