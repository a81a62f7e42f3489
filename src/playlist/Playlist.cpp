/*
 * Plays entries from a lead-in, a main and a lead-out section, kept in one flat vector whose
 * borders are two counts. Load builds the entries, Start picks the first, and repeated Process
 * calls serve the current one and go through moveOn and advance to startEntryAt or finish. A child
 * playlist may interrupt from m_inserted or wait in m_queued until the current entry ends. Calls
 * to entries and plugins may come back into this object, so m_generation changes with each start,
 * stop or release, and code that made such a call compares it before going on.
 */
#include "playlist/Playlist.h"

#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <utility>

#include "PluginManager.h"
#include "SafeJson.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "mediaoutput/mediaoutput.h"
#include "playlist/PlaylistEntryBoth.h"
#include "playlist/PlaylistEntryBranch.h"
#include "playlist/PlaylistEntryCommand.h"
#include "playlist/PlaylistEntryDynamic.h"
#include "playlist/PlaylistEntryEffect.h"
#include "playlist/PlaylistEntryImage.h"
#include "playlist/PlaylistEntryMedia.h"
#include "playlist/PlaylistEntryPause.h"
#include "playlist/PlaylistEntryPlaylist.h"
#include "playlist/PlaylistEntryPlugin.h"
#include "playlist/PlaylistEntryRemap.h"
#include "playlist/PlaylistEntryScript.h"
#include "playlist/PlaylistEntrySequence.h"
#include "playlist/PlaylistEntryURL.h"
#include "settings.h"

namespace {

// The order counts: Load appends the sections in this order, and sectionOf and sectionStart
// compute positions from it.
const char* const SECTIONS[] = {"leadIn", "mainPlaylist", "leadOut"};

// Starting at -2 picks one entry of the main section (any entry when it is empty).
int randomIndex(int first, int count) {
    // The count must be above zero because of the modulo. With first 2 and count 5 the result lies
    // between 2 and 6.
    static std::mt19937 generator{std::random_device{}()};
    return first + (int)(generator() % (unsigned)count);
}

// The song an entry's configuration names: a both entry keeps its file name in its media part.
std::string songOf(const Json::Value& entry) {
    std::string song = textOf(memberOf(entry, "mediaFilename"));
    return song.empty() ? textOf(memberOf(memberOf(entry, "media"), "mediaFilename")) : song;
}

} // namespace

// A child takes the parent's callback, so entries started inside an inserted playlist are
// announced too.
Playlist::Playlist(Playlist* parent) : m_onEntryStart(parent ? parent->m_onEntryStart : nullptr) {}

// Stops what plays without going through finish, so plugins get no "stop" callback from here.
Playlist::~Playlist() {
    m_queued.reset();
    stopEntries();
}

// Load joins the name to the playlist directory, so separators and dot names are refused to keep
// the path inside it.
bool Playlist::IsSafeName(const std::string& n) {
    // One path component: "show..v2" is a fine name, ".." alone is not.
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\\') == std::string::npos;
}

// The match is exact and case-sensitive, and an unknown type gives null. A new entry type needs a
// branch here before a playlist can hold it.
std::unique_ptr<PlaylistEntryBase> Playlist::NewEntry(Playlist* playlist, const std::string& type) {
    if (type == "pause")
        return std::make_unique<PlaylistEntryPause>(playlist);
    if (type == "command")
        return std::make_unique<PlaylistEntryCommand>(playlist);
    if (type == "script")
        return std::make_unique<PlaylistEntryScript>(playlist);
    if (type == "sequence")
        return std::make_unique<PlaylistEntrySequence>(playlist);
    if (type == "media")
        return std::make_unique<PlaylistEntryMedia>(playlist);
    if (type == "both")
        return std::make_unique<PlaylistEntryBoth>(playlist);
    if (type == "effect")
        return std::make_unique<PlaylistEntryEffect>(playlist);
    if (type == "remap")
        return std::make_unique<PlaylistEntryRemap>(playlist);
    if (type == "playlist")
        return std::make_unique<PlaylistEntryPlaylist>(playlist);
    if (type == "plugin")
        return std::make_unique<PlaylistEntryPlugin>(playlist);
    if (type == "url")
        return std::make_unique<PlaylistEntryURL>(playlist);
    if (type == "branch")
        return std::make_unique<PlaylistEntryBranch>(playlist);
    if (type == "dynamic")
        return std::make_unique<PlaylistEntryDynamic>(playlist);
    if (type == "image")
        return std::make_unique<PlaylistEntryImage>(playlist);
    return nullptr;
}

// Gives null both for an unknown type and for an entry whose Init fails, so a caller has one case
// to handle. A type that is not a string counts as an empty one.
std::unique_ptr<PlaylistEntryBase> Playlist::CreateEntry(Playlist* playlist, Json::Value& entry) {
    std::string type = entry["type"].isString() ? entry["type"].asString() : "";
    std::unique_ptr<PlaylistEntryBase> result = NewEntry(playlist, type);
    if (!result) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Playlist entry type '%s' is not supported\n", type.c_str());
        return nullptr;
    }
    if (!result->Init(entry)) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Could not initialize playlist entry of type '%s'\n", type.c_str());
        return nullptr;
    }
    return result;
}

int Playlist::Load(const char* playlistName) {
    std::string n = playlistName ? playlistName : "";
    if (!IsSafeName(n)) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Invalid playlist name '%s'\n", n.c_str());
        return 0;
    }
    std::string path = getQLXMediaDir("/playlists/") + n + ".json";
    Json::Value root;
    if (!FileExists(path) || !LoadJsonFromFile(path, root) || !root.isObject()) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Could not load playlist '%s' from %s\n", n.c_str(), path.c_str());
        return 0;
    }
    if (!Load(root))
        return 0;
    // Set after Load(root), which assigns the name from the JSON: the file's name wins, and it is
    // the one MQTTHandler compares with.
    name = n;
    struct stat st;
    fileTime = stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
    return 1;
}

// A missing section is an empty one, but a section of the wrong type fails the whole load. Single
// bad entries are merely skipped.
bool Playlist::loadSection(Json::Value& playlist, const char* section) {
    Json::Value& items = playlist[section];
    if (items.isNull())
        return true;
    if (!items.isArray()) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Playlist section '%s' is not an array\n", section);
        return false;
    }
    for (auto& item : items) {
        if (!item.isObject()) {
            LogErr(QLXLogger::INSTANCE.Playlist, "Playlist section '%s' holds an entry that is not an object\n",
                   section);
            continue;
        }
        // An unusable entry is left out; the rest of the show still plays.
        if (auto entry = CreateEntry(this, item))
            m_entries.push_back(std::move(entry));
    }
    return true;
}

int Playlist::Load(Json::Value& playlist) {
    // Stopping comes first because releaseEntries drops the entries without stopping them.
    if (m_status != 0)
        StopNow(0);
    releaseEntries();
    if (!playlist.isObject()) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Playlist description is not an object\n");
        return 0;
    }
    // Copied before the lookups below, since JsonCpp's non-const operator[] adds a null member for
    // a missing key. GetConfig starts from this copy, so keys that are not used here are kept.
    m_description = playlist;
    name = playlist["name"].isString() ? playlist["name"].asString() : "";
    repeat = intOf(playlist["repeat"], 0) ? 1 : 0;
    m_random = intOf(playlist["random"], 0);
    // A section's count is the growth of m_entries, so skipped entries do not shift the borders.
    // Sections that yield 2, 5 and 1 entries give sizes 2, 7 and 8, hence counts 2, 5 and 1.
    size_t before = 0;
    int counts[3] = {0, 0, 0};
    for (int s = 0; s < 3; s++) {
        if (!loadSection(playlist, SECTIONS[s])) {
            // Earlier sections may already have added entries; a failed load leaves none of them
            // behind.
            releaseEntries();
            return 0;
        }
        counts[s] = (int)(m_entries.size() - before);
        before = m_entries.size();
    }
    // The lead-out needs no count of its own: it is whatever follows the first two sections.
    m_leadInCount = counts[0];
    m_mainCount = counts[1];
    LogDebug(QLXLogger::INSTANCE.Playlist, "Loaded playlist '%s': %d lead-in, %d main, %d lead-out entries\n",
             name.c_str(), counts[0], counts[1], counts[2]);
    return 1;
}

void Playlist::RandomizeMainPlaylist() {
    if (m_random <= 0 || m_mainCount < 2)
        return;
    static std::mt19937 generator{std::random_device{}()};
    // Lead-in and lead-out keep their places: with 3 lead-in and 4 main entries, positions 3 to 6
    // are shuffled. A repeat jumps back to the section's start without drawing again, so later
    // passes keep this order.
    std::shuffle(m_entries.begin() + m_leadInCount, m_entries.begin() + m_leadInCount + m_mainCount, generator);
}

// Loads and sets up without starting, so that an insert can be checked and queued while its parent
// still plays.
int Playlist::prepare(const char* playlistName, int position, int repeatArg, int endPosition) {
    if (m_status != 0)
        StopNow(0);
    if (!Load(playlistName))
        return 0;
    // A negative argument keeps the playlist's own setting; zero or more replaces it.
    if (repeatArg >= 0)
        repeat = repeatArg ? 1 : 0;
    // Shuffled before the start position is used, so that position counts in the shuffled order.
    RandomizeMainPlaylist();
    m_startPosition = position;
    m_endPosition = endPosition;
    return 1;
}

int Playlist::Play(const char* playlistName, int position, int repeatArg, int entry, int endPosition) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "Playlist::Play('%s', %d, %d, %d, %d)\n", playlistName ? playlistName : "",
             position, repeatArg, entry, endPosition);
    if (!prepare(playlistName, position, repeatArg, endPosition))
        return 0;
    scheduleEntry = entry;
    return Start();
}

int Playlist::Start() {
    int size = (int)m_entries.size();
    if (size == 0) {
        LogWarn(QLXLogger::INSTANCE.Playlist, "Playlist '%s' has no entries to play\n", name.c_str());
        return 0;
    }
    int start = m_startPosition;
    // With 3 lead-in and 4 main entries this gives a position from 3 to 6. An end position of 0
    // then becomes that same position, so the playlist ends after the one entry.
    if (start == -2) {
        start = m_mainCount ? randomIndex(m_leadInCount, m_mainCount) : randomIndex(0, size);
        if (m_endPosition == 0)
            m_endPosition = start; // one random item
    }
    // Other negative positions mean the beginning.
    start = std::max(start, 0);
    if (start >= size) {
        LogWarn(QLXLogger::INSTANCE.Playlist, "Playlist '%s' has no entry at position %lld\n", name.c_str(),
                (long long)start + 1);
        return 0;
    }
    // An end before the start is moved up to it, so one entry plays. A negative end means no
    // limit.
    if (m_endPosition >= 0 && m_endPosition < start)
        m_endPosition = start;
    loop = 0;
    m_passPlayed = false;
    m_status = 1;
    m_generation++;
    // After a load or a finish the position is still -1 here, so this callback carries an empty
    // section and item 0.
    callPlugins("start");
    startEntryAt(start);
    // The first entry or a callback may have stopped the playlist already, so the status is read
    // again.
    return m_status != 0;
}

Playlist::EntryPtr Playlist::entryAt(int pos) const {
    return pos >= 0 && pos < (int)m_entries.size() ? m_entries[pos] : nullptr;
}

// With 2 lead-in and 5 main entries, positions 0 and 1 are lead-in, 2 to 6 main, and 7 onwards
// lead-out.
std::string Playlist::sectionOf(int index) const {
    if (index < m_leadInCount)
        return SECTIONS[0];
    return index < m_leadInCount + m_mainCount ? SECTIONS[1] : SECTIONS[2];
}

// An unknown section name gives -1, which nextIndex keeps as an invalid target.
int Playlist::sectionStart(const std::string& section) const {
    if (section == SECTIONS[0])
        return 0;
    if (section == SECTIONS[1])
        return m_leadInCount;
    return section == SECTIONS[2] ? m_leadInCount + m_mainCount : -1;
}

void Playlist::callPlugins(const std::string& action) {
    if (!PluginManager::INSTANCE.hasPlugins())
        return;
    // Plugins get the position within the section: position 4 after 2 lead-in entries is item 2 of
    // the main section.
    int item = m_position >= 0 ? m_position - sectionStart(sectionOf(m_position)) : 0;
    PluginManager::INSTANCE.playlistCallback(GetInfo(), action, m_position >= 0 ? sectionOf(m_position) : "", item);
}

void Playlist::startEntryAt(int index) {
    // Taken out of the member before any outside call. If the prepared sequence is the entry to
    // start, its preparation is kept for StartPlaying; any other one is undone.
    std::shared_ptr<PlaylistEntrySequence> prepared = std::exchange(m_preparedNext, nullptr);
    if (prepared && prepared != m_entries[index])
        prepared->Unprep();
    m_position = index;
    m_current = m_entries[index];
    // Tells a Process or startEntryAt further up the call stack that its entry is no longer the
    // current one.
    m_generation++;
    unsigned generation = m_generation;
    // The local pointer keeps the entry alive even if a callback below releases the entries.
    EntryPtr entry = m_current;
    LogDebug(QLXLogger::INSTANCE.Playlist, "Playlist '%s': starting %s entry %d\n", name.c_str(),
             sectionOf(index).c_str(), index + 1);
    if (m_onEntryStart)
        m_onEntryStart();
    callPlugins("playing");
    // A callback may have stopped the playlist or started another entry; going on would start this
    // one on top of that.
    if (generation != m_generation)
        return;
    // A false result means the entry finished at once; the next Process moves on.
    entry->StartPlaying();
    if (generation != m_generation)
        return;
    // An entry that ended at its start does not count as played; nextIndex needs this to break a
    // repeat in which nothing plays.
    if (entry->IsPlaying())
        m_passPlayed = true;
    prepareNext();
}

// A sequence entry that comes after a playing sequence entry has its file prepared ahead, so that it starts in the
// period after the last frame of the one before, at a repeat's loop point too. Whatever may change what comes next
// asks again.
void Playlist::prepareNext() {
    std::shared_ptr<PlaylistEntrySequence> next;
    // Look-ahead is limited to the playing states, with no insert running or queued, because
    // otherwise the following entry is not the one that comes next.
    if ((m_status == 1 || m_status == 2 || m_status == 3) && !m_inserted && !m_queued && m_current &&
        m_current->IsPlaying() && std::dynamic_pointer_cast<PlaylistEntrySequence>(m_current)) {
        // Asked without counting, so that looking ahead neither raises the loop number nor clears
        // m_passPlayed.
        next = std::dynamic_pointer_cast<PlaylistEntrySequence>(entryAt(nextIndex(true, false)));
        if (next && !next->CanPlay())
            next.reset();
    }
    // The same sequence is still next, so its preparation stays and is not done twice.
    if (next == m_preparedNext)
        return;
    cancelPreparedNext();
    if (next)
        next->Prep();
    m_preparedNext = std::move(next);
}

void Playlist::cancelPreparedNext() {
    if (auto prepared = std::exchange(m_preparedNext, nullptr))
        prepared->Unprep();
}

// The entry to play after the current one, or -1 when the playlist ends.
int Playlist::nextIndex(bool followBranch, bool counting) {
    int size = (int)m_entries.size();
    int mainEnd = m_leadInCount + m_mainCount;
    // Branch items come from the playlist file: any int, so the sums are taken in 64 bits.
    int64_t next = m_position + 1;
    if (followBranch && m_current) {
        int branch = m_current->GetNextBranchType();
        // An index branch counts within its section: item 2 of the main section after 3 lead-in
        // entries is position 5. An offset branch counts from here: -2 at position 4 gives 2.
        if (branch == (int)PlaylistBranchType::Index) {
            int start = sectionStart(m_current->GetNextSection());
            next = start < 0 ? next : start + (int64_t)m_current->GetNextItem();
        } else if (branch == (int)PlaylistBranchType::Offset) {
            next = m_position + (int64_t)m_current->GetNextItem();
        }
    }
    // Tested before the repeat, so reaching the end position ends the playlist even when it
    // repeats or the entry branches.
    if (m_endPosition >= 0 && m_position >= m_endPosition)
        return -1;
    // A graceful stop leaves the lead-in or main section at once for the lead-out, or ends if
    // there is none. Inside the lead-out the normal order goes on.
    if (m_status == 2 && m_position < mainEnd)
        return mainEnd < size ? mainEnd : -1;
    // With 2 lead-in and 5 main entries, leaving position 6 gives next 7, which is past the main
    // section, so play returns to position 2. Status 3 fails this test and so runs on into the
    // lead-out once the pass is done.
    if (m_position < mainEnd && next >= mainEnd && m_status == 1 && repeat && m_mainCount > 0) {
        // A pass in which every entry ended at its start (files that cannot be opened, say) would start over at
        // once, for ever: the playlist goes on as if it did not repeat.
        if (m_passPlayed) {
            // A real step counts the loop and starts a new pass that must again show that
            // something plays.
            if (counting) {
                loop++;
                m_passPlayed = false;
            }
            return m_leadInCount;
        }
        if (counting)
            LogWarn(QLXLogger::INSTANCE.Playlist, "Playlist '%s' does not repeat: none of its entries could play\n",
                    name.c_str());
    }
    // A branch target outside the list ends the playlist.
    return next >= 0 && next < size ? (int)next : -1;
}

void Playlist::advance(bool followBranch) {
    int next = nextIndex(followBranch);
    if (next < 0)
        finish();
    else
        startEntryAt(next);
}

void Playlist::finish() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "Playlist '%s' finished\n", name.c_str());
    cancelPreparedNext();
    // Called while the position and current entry still stand, so the callback can report what was
    // playing at the end.
    callPlugins("stop");
    m_status = 0;
    m_position = -1;
    m_current.reset();
    m_generation++;
}

int Playlist::Process() {
    if (m_status == 0)
        return 0;
    // Served before the pause test: if the child is paused too, its own Process returns there.
    if (m_inserted) {
        processInserted();
        return m_status != 0;
    }
    if (m_status == 5)
        return 1;
    // Held locally because the entry's Process may lead to a stop or a load that drops it from the
    // list.
    EntryPtr entry = m_current;
    if (!entry) {
        finish();
        return 0;
    }
    unsigned generation = m_generation;
    if (entry->IsPlaying())
        entry->Process();
    // Either the entry goes on, or something has already replaced it; moving on in the second case
    // would skip an entry.
    if (generation != m_generation || entry->IsPlaying())
        return m_status != 0;
    moveOn(true);
    return m_status != 0;
}

// Zero asks for a call at once: an entry that has ended, or never got going, needs Process to move
// on.
int Playlist::MsUntilProcess() {
    if (m_status == 5) // paused: only a command resumes it
        return PlaylistEntryBase::NO_POLL;
    if (m_status == 0)
        return 0;
    if (m_inserted)
        return m_inserted->MsUntilProcess();
    EntryPtr entry = m_current;
    return entry && entry->IsPlaying() ? entry->MsUntilProcess() : 0;
}

// After the current entry: a playlist inserted as next comes first, then the order of this one.
void Playlist::moveOn(bool followBranch) {
    if (m_queued) {
        // The move empties the queue before the child starts. If the child cannot start, this
        // playlist's own order follows without a gap.
        startInserted(std::move(m_queued));
        if (m_inserted)
            return;
    }
    advance(followBranch);
}

void Playlist::processInserted() {
    std::shared_ptr<Playlist> child = m_inserted;
    unsigned generation = m_generation;
    int running = child->Process();
    // Something else has taken over during the call, or the child is still running.
    if (generation != m_generation || running)
        return;
    m_inserted.reset();
    // The interrupted entry decides what follows: a paused one resumes where it was, an ended one
    // gives way to the next, with its branch still honoured.
    EntryPtr entry = m_current;
    if (entry && entry->IsPaused()) {
        entry->Resume();
        return;
    }
    if (!entry || !entry->IsPlaying())
        moveOn(true);
}

void Playlist::startInserted(std::shared_ptr<Playlist> child) {
    // Set before Start, so that calls made during the start already see the insert.
    m_inserted = std::move(child);
    m_generation++;
    // A second reference keeps the child alive if m_inserted is cleared while it starts.
    std::shared_ptr<Playlist> keep = m_inserted;
    // A child that started counts as something played, so a repeating playlist goes on even if its
    // own entries cannot play.
    if (!keep->Start())
        m_inserted.reset();
    else
        m_passPlayed = true;
}

void Playlist::ProcessMedia() {
    ProcessMediaOutput();
}

void Playlist::stopEntries() {
    // Moved out first, so that a call coming back during the stop finds no insert to act on.
    std::shared_ptr<Playlist> inserted = std::move(m_inserted);
    if (inserted)
        inserted->StopNow(0);
    EntryPtr entry = m_current;
    // A paused entry is stopped as well, as it has been started and not yet ended.
    if (entry && (entry->IsPlaying() || entry->IsPaused()))
        entry->Stop();
}

void Playlist::StopNow(int force) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "Playlist::StopNow(%d) of '%s'\n", force, name.c_str());
    if (m_status == 0)
        return;
    // Status 4 keeps prepareNext from preparing anything during the stop, and the new generation
    // makes an interrupted Process return.
    m_status = 4;
    m_generation++;
    // Dropped so that a waiting playlist cannot follow the stopped one.
    m_queued.reset();
    stopEntries();
    // Always reaches idle, even when an entry's Stop started something new.
    if (m_status != 0)
        finish();
}

void Playlist::StopGracefully(int force, int afterCurrentLoop) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "Playlist::StopGracefully(%d, %d) of '%s'\n", force, afterCurrentLoop,
             name.c_str());
    if (m_status == 0)
        return;
    // Process does not advance a paused playlist, so it would never reach its end. This comes
    // before the new status because Resume writes the status itself.
    if (m_status == 5)
        Resume();
    // Status 2 leaves the main section after the current entry; status 3 plays the pass to its end
    // and then does not repeat.
    m_status = afterCurrentLoop ? 3 : 2;
    // The stop may change what follows, for instance the lead-out in place of the next main entry.
    prepareNext();
}

void Playlist::InsertPlaylistAsNext(const std::string& n, int startPos, int endPos) {
    // With nothing to wait for, the playlist is played as an ordinary one, without repeat.
    if (m_status == 0) {
        Play(n.c_str(), startPos, 0, -1, endPos);
        return;
    }
    if (m_inserted) {
        // Passed down, so the new playlist follows the entry of the innermost insert that is now
        // playing.
        m_inserted->InsertPlaylistAsNext(n, startPos, endPos);
        return;
    }
    auto child = std::make_shared<Playlist>(this);
    // There is one waiting place: a newer playlist replaces the one there, while one that fails to
    // load leaves it alone.
    if (child->prepare(n.c_str(), startPos, 0, endPos))
        m_queued = std::move(child);
    // With a playlist queued, this undoes the preparation of a sequence that no longer comes next.
    prepareNext();
}

void Playlist::InsertPlaylistImmediate(const std::string& n, int startPos, int endPos) {
    if (m_status == 0) {
        Play(n.c_str(), startPos, 0, -1, endPos);
        return;
    }
    if (m_inserted) {
        m_inserted->InsertPlaylistImmediate(n, startPos, endPos);
        // A paused child plays again when something is inserted into it. This playlist must leave
        // its pause too, or MsUntilProcess would go on answering NO_POLL.
        if (m_status == 5 && m_inserted && m_inserted->getPlaylistStatus() != 5)
            m_status = m_statusBeforePause;
        return;
    }
    auto child = std::make_shared<Playlist>(this);
    // Loaded before anything is interrupted, so a bad name leaves the current entry playing.
    if (!child->prepare(n.c_str(), startPos, 0, endPos))
        return;
    cancelPreparedNext();
    EntryPtr entry = m_current;
    // A paused playlist keeps its entry paused as it is (pausing it again would lose where it stopped); it plays
    // again while the insert runs, and the entry resumes after the insert like any interrupted one.
    bool wasPaused = m_status == 5;
    if (entry && entry->IsPlaying() && !entry->IsPaused()) {
        entry->Pause();
        // An entry that cannot pause is ended; the playlist goes on after it once the inserted one is done.
        if (!entry->IsPaused())
            entry->Stop();
    }
    if (wasPaused)
        m_status = m_statusBeforePause;
    startInserted(std::move(child));
    if (m_inserted)
        return;
    // The child could not start, so the earlier state is put back: paused stays paused, and an
    // entry paused for the insert resumes. One that had to be stopped stays ended, and the next
    // Process moves on.
    if (wasPaused)
        m_status = 5;
    else if (entry && entry->IsPaused())
        entry->Resume();
}

void Playlist::RestartItem() {
    if (m_status == 0 || m_position < 0)
        return;
    if (m_inserted) {
        m_inserted->RestartItem();
        return;
    }
    // Read before stopping, since a stop can call back and change the position.
    int position = m_position;
    stopEntries();
    // A restart ends the pause but returns to the earlier status, so a graceful stop asked for
    // before still holds.
    if (m_status == 5)
        m_status = m_statusBeforePause;
    startEntryAt(position);
}

void Playlist::NextItem() {
    if (m_status == 0 || m_position < 0)
        return;
    if (m_inserted) {
        m_inserted->NextItem();
        return;
    }
    stopEntries();
    if (m_status == 5)
        m_status = m_statusBeforePause;
    // A skip ignores the entry's branch and takes the following position, though a queued playlist
    // still comes first.
    moveOn(false);
}

void Playlist::PrevItem() {
    if (m_status == 0 || m_position < 0)
        return;
    if (m_inserted) {
        m_inserted->PrevItem();
        return;
    }
    // At the first entry this stays 0, so that entry starts over.
    int position = std::max(m_position - 1, 0);
    stopEntries();
    if (m_status == 5)
        m_status = m_statusBeforePause;
    startEntryAt(position);
}

void Playlist::Pause() {
    if (m_status < 1 || m_status > 3)
        return;
    // A paused playlist keeps nothing prepared; Resume asks again.
    cancelPreparedNext();
    if (m_inserted)
        m_inserted->Pause();
    else if (m_current)
        m_current->Pause();
    // Remembered so that Resume returns to a pending graceful stop and not to plain playing.
    m_statusBeforePause = m_status;
    m_status = 5;
}

void Playlist::Resume() {
    if (m_status != 5)
        return;
    // Restored before prepareNext, which prepares nothing in status 5.
    m_status = m_statusBeforePause;
    if (m_inserted)
        m_inserted->Resume();
    else if (m_current && m_current->IsPaused())
        m_current->Resume();
    prepareNext();
}

// Drops the entries without stopping them or undoing a preparation, so the playlist must be idle
// by now. Load and Cleanup see to that.
void Playlist::releaseEntries() {
    m_preparedNext.reset();
    m_current.reset();
    m_entries.clear();
    m_leadInCount = m_mainCount = 0;
    m_position = -1;
    m_generation++;
}

void Playlist::Cleanup() {
    // Entries in use are not released; the playlist has to be stopped first.
    if (m_status != 0)
        return;
    m_inserted.reset();
    m_queued.reset();
    releaseEntries();
}

Json::Value Playlist::GetInfo() {
    Json::Value info(Json::objectValue);
    info["name"] = name;
    info["repeat"] = repeat;
    info["loop"] = loop;
    info["size"] = (int)m_entries.size();
    info["section"] = m_position >= 0 ? sectionOf(m_position) : "";
    // The entry comes from the insert, at whatever depth, while name, section, size and loop stay
    // those of this playlist.
    if (m_inserted) {
        info["currentEntry"] = m_inserted->GetInfo()["currentEntry"];
        info["inserted"] = m_inserted->name;
    } else {
        info["currentEntry"] = m_current && m_status != 0 ? m_current->GetConfig() : Json::Value(Json::objectValue);
    }
    return info;
}

Json::Value Playlist::GetConfig() {
    Json::Value config = m_description.isObject() ? m_description : Json::Value(Json::objectValue);
    config["name"] = name;
    config["repeat"] = repeat;
    int index = 0;
    // The sections are rebuilt from the live entries, so entries left out at loading are missing
    // and a shuffled main section appears in its playing order.
    for (const char* section : SECTIONS)
        config[section] = Json::Value(Json::arrayValue);
    for (const auto& entry : m_entries)
        config[sectionOf(index++)].append(entry->GetConfig());
    return config;
}

Json::Value Playlist::GetMqttStatusJSON() {
    static const char* const statusNames[] = {
        "idle", "playing", "stopping gracefully", "stopping gracefully after loop", "stopping now", "paused",
    };
    Json::Value status(Json::objectValue);
    status["name"] = name;
    // The status is the index into the table, so a new status value needs a name there.
    status["status"] = statusNames[m_status.load()];
    status["repeat"] = repeat;
    status["position"] = GetPosition();
    status["size"] = (int)m_entries.size();
    EntryPtr entry = m_current;
    status["currentEntry"] = entry && m_status != 0 ? entry->GetMqttStatus() : Json::Value(Json::objectValue);
    return status;
}

void Playlist::GetCurrentStatus(Json::Value& status) {
    Json::Value info = GetInfo();
    const Json::Value& entry = info["currentEntry"];
    bool playing = m_status != 0;
    status["status"] = m_status.load();
    status["current_playlist"]["playlist"] = playing ? name : "";
    if (playing) {
        status["current_playlist"]["type"] = entry["type"].isString() ? entry["type"].asString() : "";
        status["current_playlist"]["index"] = std::to_string(GetPosition());
        status["current_playlist"]["count"] = std::to_string(m_entries.size());
    }
    EntryPtr current = playing ? playingEntry() : nullptr;
    // A dynamic entry reports no times of its own: its current sub-entry plays.
    PlaylistEntryBase* shown = current.get();
    if (auto* dynamicEntry = dynamic_cast<PlaylistEntryDynamic*>(shown);
        dynamicEntry && dynamicEntry->GetCurrentEntry())
        shown = dynamicEntry->GetCurrentEntry();
    // An entry still starting (its file being opened) shows nothing yet: a file that then fails never shows as playing.
    if (shown && !shown->IsPlaying())
        shown = nullptr;
    Json::Value shownConfig = shown ? shown->GetConfig() : Json::Value(Json::objectValue);
    status["current_sequence"] = textOf(memberOf(shownConfig, "sequenceName"));
    status["current_song"] = songOf(shownConfig);
    int elapsed = shown ? (int)(shown->GetElapsedMS() / 1000) : 0;
    int length = shown ? (int)(shown->GetLengthInMS() / 1000) : 0;
    // Both times are cut to whole seconds first: 90500 ms long and 30900 ms played gives 90 - 30 =
    // 60. The limit keeps an entry without a known length from going below zero.
    int remaining = std::max(length - elapsed, 0);
    status["time_elapsed"] = playing ? secondsToTime(elapsed) : "";
    status["time_remaining"] = playing ? secondsToTime(remaining) : "";
}

// What plays now, looked for inside inserted and nested playlists, so that the report names what is seen and heard.
Playlist::EntryPtr Playlist::playingEntry() {
    std::shared_ptr<Playlist> inserted = m_inserted;
    EntryPtr current = inserted ? inserted->playingEntry() : m_current;
    auto* nested = dynamic_cast<PlaylistEntryPlaylist*>(current.get());
    Playlist* inner = nested ? nested->InnerPlaylist() : nullptr;
    if (inner && inner->m_status != 0) {
        // If the nested playlist has nothing to show, the entry that holds it is reported.
        if (EntryPtr innerEntry = inner->playingEntry())
            return innerEntry;
    }
    return current;
}

// Turns a time in the main section into an entry and the time within it, which is left in ms. With
// lengths 10000 and 5000, 12000 finds the second main entry and leaves 2000. Entries of length 0
// are passed over, and -1 means the time lies past the end.
int Playlist::FindPosForMS(unsigned long long& ms) {
    for (int i = m_leadInCount; i < m_leadInCount + m_mainCount; i++) {
        unsigned long long length = m_entries[i]->GetLengthInMS();
        if (ms < length)
            return i;
        ms -= length;
    }
    return -1;
}

// A string keeps its old value when the position does not exist or the entry has no such name.
void Playlist::GetFilenamesForPos(int pos, std::string& sequence, std::string& media) {
    EntryPtr entry = entryAt(pos);
    if (!entry)
        return;
    Json::Value config = entry->GetConfig();
    if (config["sequenceName"].isString())
        sequence = config["sequenceName"].asString();
    if (config["mediaFilename"].isString())
        media = config["mediaFilename"].asString();
}

void Playlist::MQTTHandler(std::string topic, std::string payload) {
    size_t slash = topic.find('/');
    std::string playlistName = topic.substr(0, slash);
    // The action keeps its slash: "show/stop/now" splits into "show" and "/stop/now". A topic
    // without a slash gives an empty action, which ends as unknown.
    std::string action = slash == std::string::npos ? "" : topic.substr(slash);
    if (playlistName != name || m_status == 0) {
        LogWarn(QLXLogger::INSTANCE.Playlist, "Ignoring playlist topic for '%s': it is not playing\n",
                playlistName.c_str());
        return;
    }
    if (action == "/stop/now")
        StopNow(1);
    else if (action == "/stop/graceful")
        StopGracefully(1, 0);
    else if (action == "/stop/afterloop")
        StopGracefully(1, 1);
    else if (action == "/next")
        NextItem();
    else if (action == "/prev")
        PrevItem();
    else if (action == "/restart")
        RestartItem();
    else if (action == "/pause")
        Pause();
    else if (action == "/resume")
        Resume();
    else if (action == "/repeat") {
        // Any other payload turns repeating off. What follows the last main entry may change with
        // it, hence the new look ahead.
        repeat = payload == "1" || payload == "true";
        prepareNext();
    } else
        LogWarn(QLXLogger::INSTANCE.Playlist, "Ignoring unknown playlist action '%s'\n", action.c_str());
}
