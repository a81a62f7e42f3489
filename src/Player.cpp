/*
 * Puts one playlist engine behind a recursive timed lock. Calls that change it hold a Change,
 * which raises m_changes at its end so that earlier snapshots count as out of date. Readers need
 * not sit out a long engine call: reports fall back on a kept copy, GetSnapshot on the last
 * published snapshot, and PeekStatus takes no lock. Process does one turn: it applies the stop
 * time, then steps the engine. Init has to come first, since the engine calls use m_playlist
 * without a check.
 */
#include "Player.h"

#include <chrono>
#include <cstdlib>

#include "ChannelOutputThread.h"
#include "Events.h"
#include "MainLoopWake.h"
#include "Sequence.h"
#include "WallClock.h"
#include "log.h"

Player Player::INSTANCE;
// Borrowed from m_playlist, which owns the engine: set in Init and cleared in the destructor
// before the engine is freed.
Playlist* playlist = nullptr;

namespace {

const size_t PLAYLIST_TOPIC_LEN = 14; // "/set/playlist/"
// How long a report waits for a lock that an engine call holds; engine steps without a command take far less.
const auto REPORT_LOCK_WAIT = std::chrono::milliseconds(20);
// A snapshot of a running playlist is remade after this long even when no engine call ended: the main loop's
// turn while playing, so the elapsed times move on as they do between its Process calls.
const auto SNAPSHOT_MAX_AGE = std::chrono::milliseconds(10);
// These limits hold for a single AdjustPlaylistStopTime call; several calls can add up to more.
const int MAX_SHORTEN_SECONDS = 3 * 60 * 60;
const int MAX_EXTEND_SECONDS = 12 * 60 * 60;

const char* stopMethodText(int method) {
    switch (method) {
    case 0:
        return "Graceful Stop";
    case 1:
        return "Hard Stop";
    case 2:
        return "Graceful Stop After Loop";
    default:
        return "";
    }
}

const char* countdownText(int method) {
    switch (method) {
    case 0:
        return "Stopping Gracefully";
    case 1:
        return "Hard Stop";
    case 2:
        return "Stopping Gracefully After Loop";
    default:
        return "";
    }
}

// Thins the countdown out: every 5 minutes above 300 seconds, every minute above 60, every 10
// seconds above 10, then each second down to 1. So 600, 120 and 7 are due, while 301, 45 and 0 are
// not.
bool countdownDue(int remaining) {
    if (remaining > 300)
        return remaining % 300 == 0;
    if (remaining > 60)
        return remaining % 60 == 0;
    if (remaining > 10)
        return remaining % 10 == 0;
    return remaining >= 1;
}

std::shared_ptr<httpserver::http_response> notFound() {
    return std::make_shared<httpserver::string_response>("Not Found", 404, "text/plain");
}

} // namespace

// Holds the player lock for an engine call that may change what the reports show; snapshots made before it ends
// are out of date once it has.
class Player::Change {
public:
    explicit Change(Player& player) : player(player), lock(player.m_lock) {}
    ~Change() { // still under the lock
        // The lock member is released after this body, so the next thread to get the lock already
        // sees the raised count.
        player.m_changes++;
        MainLoopWake::INSTANCE.Wake();
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

private:
    Player& player;
    // Recursive because calls nest on one thread: Process calls StopNow, which makes its own
    // Change, and the entry start hook builds reports through getters that lock again.
    std::lock_guard<std::recursive_timed_mutex> lock;
};

Player::Player() : lastProcessTime(WallClock::Now()) {}

Player::~Player() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    playlist = nullptr;
    // Cleared before the engine is freed, so a later PeekStatus finds null and answers idle.
    m_playlistForPeek = nullptr;
    m_playlist.reset();
}

void Player::Init() {
    Events::AddCallback("/set/playlist/#", [this](const std::string& topic, const std::string& payload) {
        playlistCallback(topic, payload);
    });
    Change change(*this);
    // Has to exist before keepReports reads it. That first call also publishes a snapshot for
    // GetSnapshot to hand out.
    m_playlist = std::make_unique<Playlist>(nullptr);
    playlist = m_playlist.get();
    m_playlistForPeek = m_playlist.get();
    // The reports kept for reads that find the lock busy start as the idle player's and follow every entry start,
    // so that they show the entry whose command holds the lock.
    keepReports();
    m_playlist->SetEntryStartHook([this]() { keepReports(); });
    Events::SetPlaylistStatusSource([this]() { return GetMqttStatusJSON(); });
}

int Player::StartPlaylist(const std::string& name, int repeat, int startPosition, int endPosition, int prio) {
    Change change(*this);
    // Starting the playlist that is already running keeps its priority, start time and stop time;
    // an idle engine or another name resets them.
    if (m_playlist->getPlaylistStatus() == PLAYLIST_IDLE || name != playlistName) {
        playlistName = name;
        priority = prio;
        stopTime = 0;
        origStopTime = 0;
        stopMethod = 0;
        startTime = WallClock::Now();
    }
    forceStopped = false;
    forceStoppedPlaylist.clear();
    // Serves the log line alone; Play gets repeat unchanged, including -1.
    int effectiveRepeat = repeat == -1 ? m_playlist->repeat : repeat;
    LogDebug(QLXLogger::INSTANCE.Playlist, "Manually starting %srepeating playlist '%s'\n",
             effectiveRepeat ? "" : "non-", playlistName.c_str());
    // The -1 before endPosition takes the place of the schedule entry, and WasScheduled reads -1
    // as started by hand.
    return m_playlist->Play(playlistName.c_str(), startPosition, repeat, -1, endPosition);
}

int Player::StartScheduledPlaylist(const std::string& name, int position, int repeat, int scheduleEntry, int prio,
                                   time_t schedStartTime, time_t endTime, int method) {
    Change change(*this);
    playlistName = name;
    origStartTime = schedStartTime;
    // Both stop times start equal. AdjustPlaylistStopTime moves just stopTime, which lets Process
    // see later that the end was pulled forward.
    origStopTime = endTime;
    stopTime = endTime;
    stopMethod = method;
    priority = prio;
    forceStopped = false;
    forceStoppedPlaylist.clear();
    startTime = WallClock::Now();
    LogDebug(QLXLogger::INSTANCE.Playlist, "Starting %srepeating playlist '%s' with scheduled '%s' in %d seconds\n",
             repeat ? "" : "non-", name.c_str(), stopMethodText(stopMethod), (int)(stopTime - WallClock::Now()));
    return m_playlist->Play(name.c_str(), position, repeat, scheduleEntry, -1);
}

// An unforced stop also clears the name left by an earlier forced one. The callers hold the player
// lock.
void Player::recordStop(int force) {
    forceStopped = force != 0;
    forceStoppedPlaylist = force ? playlistName : "";
}

void Player::StopNow(int force) {
    Change change(*this);
    recordStop(force);
    m_playlist->StopNow(force);
}

void Player::StopGracefully(int force, int afterCurrentLoop) {
    Change change(*this);
    recordStop(force);
    m_playlist->StopGracefully(force, afterCurrentLoop);
}

bool Player::AdjustPlaylistStopTime(int seconds) {
    Change change(*this);
    int status = m_playlist->getPlaylistStatus();
    // Depends on the numeric order of the PLAYLIST_ values: a new state placed between these two
    // would be accepted here.
    if (status < PLAYLIST_PLAYING || status > PLAYLIST_STOPPING_GRACEFULLY_AFTER_LOOP) {
        LogInfo(QLXLogger::INSTANCE.Schedule,
                "Tried to extend a running playlist, but there is no playlist running.\n");
        return false;
    }
    if (!WasScheduled()) {
        LogInfo(QLXLogger::INSTANCE.Schedule, "Tried to extend running playlist, but it was manually started.\n");
        return false;
    }
    // Values out of range are refused, not clamped: -10800 and 43200 pass, -10801 and 43201 do
    // not.
    if (seconds < -MAX_SHORTEN_SECONDS || seconds > MAX_EXTEND_SECONDS)
        return false;
    LogDebug(QLXLogger::INSTANCE.Playlist,
             seconds < 0 ? "Shortening scheduled playlist '%s' by %d seconds\n"
                         : "Extending scheduled playlist '%s' by %d seconds\n",
             playlistName.c_str(), seconds);
    stopTime += seconds;
    char text[32];
    // ctime_r puts a newline after 24 characters, which the precision cuts off. It needs a buffer
    // of at least 26 bytes.
    LogDebug(QLXLogger::INSTANCE.Playlist, "New end time is now: %.24s\n", ctime_r(&stopTime, text));
    return true;
}

void Player::logCountdown(time_t now) {
    int remaining = (int)(stopTime - now);
    if (countdownDue(remaining))
        LogDebug(QLXLogger::INSTANCE.Playlist, "Playlist '%s' will switch to '%s' in %d second%s\n",
                 playlistName.c_str(), countdownText(stopMethod), remaining, remaining == 1 ? "" : "s");
}

// Needs the player lock, which Init and the engine calls that run the hook hold. Both reports are
// built before m_reportLock is taken, so readers falling back on the kept ones wait just for the
// pointers to be replaced.
void Player::keepReports() {
    Json::Value statusJSON = makeStatusJSON();
    Json::Value mqtt = m_playlist->GetMqttStatusJSON();
    publishSnapshot();
    std::lock_guard<std::mutex> reportLock(m_reportLock);
    m_keptStatusJSON = std::make_shared<const Json::Value>(std::move(statusJSON));
    m_keptMqttStatus = std::make_shared<const Json::Value>(std::move(mqtt));
}

// Makes a fresh report if the player lock comes free in time and keeps it for later callers.
// Otherwise it returns the kept one, or an empty value if there is none, so callers can
// dereference the result unchecked. m_reportLock is taken last and held briefly, never while
// waiting for the player lock.
template <class Make> Player::Report Player::report(Report& kept, Make make) {
    // A timed wait, not polling: the report goes on the moment the lock is free, so concurrent reports do not
    // queue behind each other's sleeps.
    std::unique_lock<std::recursive_timed_mutex> lock(m_lock, REPORT_LOCK_WAIT);
    if (!lock.owns_lock()) {
        std::lock_guard<std::mutex> reportLock(m_reportLock);
        return kept ? kept : std::make_shared<const Json::Value>();
    }
    Report fresh = std::make_shared<const Json::Value>(make());
    std::lock_guard<std::mutex> reportLock(m_reportLock);
    kept = fresh;
    return fresh;
}

// Needs the player lock, so that the fields belong to the same moment.
std::shared_ptr<const PlayerSnapshot> Player::publishSnapshot() {
    auto snapshot = std::make_shared<PlayerSnapshot>();
    m_playlist->GetCurrentStatus(snapshot->current);
    snapshot->name = m_playlist->name;
    snapshot->status = m_playlist->getPlaylistStatus();
    snapshot->scheduled = WasScheduled();
    snapshot->origStartTime = origStartTime;
    snapshot->origStopTime = origStopTime;
    snapshot->startTime = startTime;
    snapshot->stopTime = stopTime;
    snapshot->stopMethod = stopMethod;
    snapshot->priority = priority;
    // Inside a Change the count is not yet raised, so a snapshot published in mid-call goes out of
    // date when that call ends.
    snapshot->changes = m_changes.load();
    snapshot->made = std::chrono::steady_clock::now();
    // Filled before it is shared and constant afterwards. Readers hold their own reference, so
    // replacing the snapshot does not disturb them.
    std::shared_ptr<const PlayerSnapshot> shared = std::move(snapshot);
    m_snapshot.store(shared);
    return shared;
}

bool Player::isCurrent(const PlayerSnapshot& snapshot) const {
    // The status is compared as well because the engine can change it in the middle of a call,
    // before the count is raised.
    if (snapshot.changes != m_changes.load() || snapshot.status != PeekStatus())
        return false;
    // An idle snapshot does not age; it lasts until the count or the status changes.
    return snapshot.status == PLAYLIST_IDLE || std::chrono::steady_clock::now() - snapshot.made <= SNAPSHOT_MAX_AGE;
}

// Tries the cheapest way first: the published snapshot, then a new one if the player lock is free,
// then a limited wait. A caller may therefore get an old snapshot, but is not held up by a long
// engine call.
std::shared_ptr<const PlayerSnapshot> Player::GetSnapshot() {
    std::shared_ptr<const PlayerSnapshot> snapshot = m_snapshot.load();
    if (isCurrent(*snapshot))
        return snapshot;
    {
        // Free at once, or already held by this thread (an engine call that reports): no wait.
        std::unique_lock<std::recursive_timed_mutex> lock(m_lock, std::try_to_lock);
        if (lock.owns_lock()) {
            // Loaded again because another thread may have published between the first check and
            // getting the lock.
            snapshot = m_snapshot.load();
            return isCurrent(*snapshot) || !m_playlist ? snapshot : publishSnapshot();
        }
    }
    // Readers that find it out of date wait for the one remaking it, each no longer than a report waits for the
    // player lock, and answer with the last one when that runs out.
    auto deadline = std::chrono::steady_clock::now() + REPORT_LOCK_WAIT;
    // Both timed waits share one deadline, so together they last about 20 ms and not 40. A thread
    // that holds the player lock has already returned above, so it does not wait here for a reader
    // that needs that lock.
    std::unique_lock<std::timed_mutex> refreshing(m_refreshLock, deadline);
    snapshot = m_snapshot.load();
    if (!refreshing.owns_lock() || isCurrent(*snapshot))
        return snapshot;
    std::unique_lock<std::recursive_timed_mutex> lock(m_lock, deadline);
    return lock.owns_lock() && m_playlist ? publishSnapshot() : snapshot;
}

// Returns nonzero while a playlist is active. If another thread holds the lock, this turn is
// skipped and only the status is answered.
int Player::Process() {
    std::unique_lock<std::recursive_timed_mutex> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return PeekStatus() != PLAYLIST_IDLE;
    time_t now = WallClock::Now();
    // A stop time of 0 means no planned end. The comparison with lastProcessTime limits this block
    // to one pass per clock second, so a countdown line is not repeated by the many turns within
    // it.
    if (m_playlist->getPlaylistStatus() == PLAYLIST_PLAYING && stopTime != 0 && now != lastProcessTime) {
        lastProcessTime = now;
        if (now < stopTime) {
            logCountdown(now);
        } else {
            // An end pulled forward counts as a forced stop: original 1000 and new 940 gives 1. An
            // unchanged or extended end gives 0.
            int force = stopTime < origStopTime;
            if (stopMethod == 0)
                StopGracefully(force, 0);
            else if (stopMethod == 2)
                StopGracefully(force, 1);
            else
                StopNow(force); // the engine's StopNow always reaches idle: no loop needed
        }
    }
    int result = m_playlist->Process();
    // Raised directly, because a Change would also wake the main loop on each turn.
    m_changes++;
    // The show has ended: its last frame stays on the outputs until an idle period of the output thread, which may
    // be resting or gone by now, blanks them.
    if (result == 0 && sequence && sequence->showFrameLeftOver())
        StartChannelOutputThread();
    return result;
}

// With the lock busy, the caller is told to come back after one poll period instead of waiting
// here.
int Player::MsUntilProcess() {
    std::unique_lock<std::recursive_timed_mutex> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return PlaylistEntryBase::POLL_MS;
    return m_playlist->MsUntilProcess();
}

void Player::InsertPlaylistAsNext(const std::string& name, int startPos, int endPos) {
    Change change(*this);
    m_playlist->InsertPlaylistAsNext(name, startPos, endPos);
}

void Player::InsertPlaylistImmediate(const std::string& name, int startPos, int endPos) {
    Change change(*this);
    m_playlist->InsertPlaylistImmediate(name, startPos, endPos);
}

void Player::ProcessMedia() {
    Change change(*this);
    m_playlist->ProcessMedia();
}

bool Player::IsPlaying() {
    return PeekStatus() != PLAYLIST_IDLE;
}

// Reads the status through an atomic pointer without the lock, so it answers during a long engine
// call too. A null pointer counts as idle.
int Player::PeekStatus() const {
    const Playlist* p = m_playlistForPeek.load();
    return p ? p->getPlaylistStatus() : PLAYLIST_IDLE;
}

int Player::GetStatus() {
    return PeekStatus();
}

// Unlike the reports, the getters that take a plain lock_guard wait without limit, for as long as
// an engine call lasts.
int Player::GetPosition() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    return m_playlist->GetPosition();
}

Json::Value Player::GetInfo() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    return m_playlist->GetInfo();
}

Json::Value Player::GetConfig() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    return m_playlist->GetConfig();
}

Json::Value Player::GetMqttStatusJSON() {
    return *report(m_keptMqttStatus, [this]() { return m_playlist->GetMqttStatusJSON(); });
}

void Player::GetCurrentStatus(Json::Value& result) {
    std::shared_ptr<const PlayerSnapshot> snapshot = GetSnapshot();
    // Copied member by member, so whatever else the caller has already put into result stays.
    for (auto member = snapshot->current.begin(); member != snapshot->current.end(); ++member)
        result[member.name()] = *member;
}

int Player::FindPosForMS(unsigned long long& ms) {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    return m_playlist->FindPosForMS(ms);
}

void Player::GetFilenamesForPos(int pos, std::string& sequence, std::string& media) {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    m_playlist->GetFilenamesForPos(pos, sequence, media);
}

int Player::Load(std::string name) {
    Change change(*this);
    return m_playlist->Load(name.c_str());
}

int Player::Start() {
    Change change(*this);
    return m_playlist->Start();
}

void Player::RestartItem() {
    Change change(*this);
    m_playlist->RestartItem();
}

void Player::NextItem() {
    Change change(*this);
    m_playlist->NextItem();
}

void Player::PrevItem() {
    Change change(*this);
    m_playlist->PrevItem();
}

void Player::Pause() {
    Change change(*this);
    m_playlist->Pause();
}

void Player::Resume() {
    Change change(*this);
    m_playlist->Resume();
}

void Player::Cleanup() {
    Change change(*this);
    m_playlist->Cleanup();
}

std::string Player::GetPlaylistName() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    return m_playlist ? m_playlist->name : "";
}

int Player::GetRepeat() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    return m_playlist->repeat;
}

int Player::GetScheduleEntry() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    return m_playlist->scheduleEntry;
}

time_t Player::GetFileTime() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    return m_playlist->fileTime;
}

// Takes the player lock through GetScheduleEntry, which the recursive lock allows to callers that
// already hold it.
bool Player::WasScheduled() {
    return GetScheduleEntry() != -1;
}

int Player::GetStopMethod() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    return stopMethod;
}

Json::Value Player::GetStatusJSON() {
    return *report(m_keptStatusJSON, [this]() { return makeStatusJSON(); });
}

// Called with the player lock held, so the engine's values and the player's own times fit
// together. The single playlist is wrapped in an array under "playlists".
Json::Value Player::makeStatusJSON() {
    Json::Value item = m_playlist->GetInfo();
    item["details"] = m_playlist->GetConfig();
    item["status"] = m_playlist->getPlaylistStatus();
    item["scheduled"] = WasScheduled();
    item["position"] = m_playlist->GetPosition();
    item["lastModified"] = Json::UInt64(m_playlist->fileTime);
    item["origStartTime"] = Json::UInt64(origStartTime);
    item["origStopTime"] = Json::UInt64(origStopTime);
    item["startTime"] = Json::UInt64(startTime);
    item["stopTime"] = Json::UInt64(stopTime);
    item["stopMethod"] = stopMethod;
    item["priority"] = priority;
    Json::Value result;
    result["playlists"].append(item);
    return result;
}

std::shared_ptr<httpserver::http_response> Player::render_GET(const httpserver::http_request& req) {
    std::vector<std::string> parts = req.get_path_pieces();
    if (parts.size() == 1 || (parts.size() == 2 && parts[1] == "status")) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        return std::make_shared<httpserver::string_response>(Json::writeString(builder, GetStatusJSON()), 200,
                                                             "application/json");
    }
    return notFound();
}

std::shared_ptr<httpserver::http_response> Player::render_POST(const httpserver::http_request&) {
    return notFound();
}

std::shared_ptr<httpserver::http_response> Player::render_PUT(const httpserver::http_request& req) {
    return render_POST(req);
}

void Player::playlistCallback(const std::string& topic, const std::string& payload) {
    // "/set/playlist/Show/start" leaves "Show/start", which splits into the name "Show" and the
    // action "/start". A topic no longer than the prefix leaves nothing and is refused for its
    // missing slash.
    std::string rest = topic.size() > PLAYLIST_TOPIC_LEN ? topic.substr(PLAYLIST_TOPIC_LEN) : "";
    size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        LogWarn(QLXLogger::INSTANCE.Playlist, "Ignoring Invalid playlist topic: playlist/%s\n", rest.c_str());
        return;
    }
    std::string name = rest.substr(0, slash);
    std::string action = rest.substr(slash);
    if (action == "/start") {
        // The payload is the start position; empty or non-numeric text gives 0.
        int position = (int)strtol(payload.c_str(), nullptr, 10);
        LogDebug(QLXLogger::INSTANCE.Control, "Starting Playlist '%s' with message '%s'\n", name.c_str(),
                 payload.c_str());
        StartPlaylist(name, -1, position, -1, 1);
        LogDebug(QLXLogger::INSTANCE.Control, "Call to Player::INSTANCE.StartPlaylist complete\n");
    } else {
        // StartPlaylist makes its own Change, but here the engine is called directly and needs
        // one. It gets the name and the action together in rest.
        Change change(*this);
        m_playlist->MQTTHandler(rest, payload);
    }
    LogDebug(QLXLogger::INSTANCE.Control, "exit playlist_callback (MQTT)\n");
}
