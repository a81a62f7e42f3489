/*
 * Fetches a JSON list of entries when the entry starts and plays them one after the other. Init
 * picks the source and, for web sources, sets up one curl handle that later requests reuse
 * together with the m_response buffer. StartPlaying prepares, reads the list through
 * ReadFromString, starts its first entry and tells a plug-in so; Process then drives the current
 * entry, moves the index on and, when draining, calls StartPlaying again for a new batch.
 * m_currentEntry is -1 while no list is loaded and otherwise a valid index into m_playlistEntries.
 */
#include "playlist/PlaylistEntryDynamic.h"

#include <cctype>
#include <cstdlib>

#include "CurlTransfer.h"
#include "SafeJson.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "playlist/Playlist.h"

namespace {
// The limit applies to each whole request, and requests block the caller. A plug-in start can make
// three (prep, load, started), so it may take up to about 15 seconds.
const long TIMEOUT_SECONDS = 5;

// The entry types a source may hand over; containers and branches are not among them.
const char* const ACCEPTED_TYPES[] = {"both",  "command", "effect",   "media", "pause",
                                      "remap", "script",  "sequence", "url"};

bool isAcceptedType(const std::string& type) {
    for (const char* accepted : ACCEPTED_TYPES)
        if (type == accepted)
            return true;
    return false;
}

// Lets unique_ptr release text from curl_easy_escape, which has to go back through curl_free
// rather than delete.
struct CurlText {
    void operator()(char* text) const { curl_free(text); }
};
} // namespace

PlaylistEntryDynamic::PlaylistEntryDynamic(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryDynamic::PlaylistEntryDynamic()\n");
    m_type = "dynamic";
}

PlaylistEntryDynamic::~PlaylistEntryDynamic() {
    ClearPlaylistEntries();
    if (m_curl)
        curl_easy_cleanup(m_curl);
}

int PlaylistEntryDynamic::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryDynamic::Init()\n");
    m_subType = textOf(memberOf(config, "subType"));
    m_drainQueue = intOf(memberOf(config, "drainQueue"), 0);
    m_pluginHost = textOf(memberOf(config, "pluginHost"));
    if (m_subType == "file")
        m_data = textOf(memberOf(config, "dataFile"));
    else if (m_subType == "plugin")
        m_data = textOf(memberOf(config, "pluginName"));
    else if (m_subType == "url")
        m_data = textOf(memberOf(config, "url"));
    // Checked before a handle exists, because the host is pasted unescaped into the callback
    // address. An empty host passes and later means the loopback address.
    if (m_subType == "plugin" && !IsValidPluginHost(m_pluginHost)) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Invalid pluginHost '%s': a host name or address with an optional port\n",
               m_pluginHost.c_str());
        return 0;
    }
    if ((m_subType == "plugin" || m_subType == "url") && !setUpHandle())
        return 0;
    return PlaylistEntryBase::Init(config);
}

// The address comes from a playlist: the handle speaks http and https only.
bool PlaylistEntryDynamic::setUpHandle() {
    m_curl = CurlTransfer::CreateKeptHandle(m_response, QLXLogger::INSTANCE.Playlist);
    // Cookies are kept in memory between the calls of this entry.
    return m_curl && CurlTransfer::CheckOptions({{curl_easy_setopt(m_curl, CURLOPT_COOKIEFILE, ""),
                                                  "curl_easy_setopt() Error initializing cookie jar: %s\n"},
                                                 {curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, TIMEOUT_SECONDS),
                                                  "curl_easy_setopt() Error setting timeout: %s\n"}},
                                                QLXLogger::INSTANCE.Playlist);
}

// Splits off the port and checks both parts by character. For "[::1]:8080" the bracket closes at
// index 4, a colon follows at 5 and the port starts at 6; for "show-pi:80" the colon is at 7 and
// the port starts at 8. portStart stays npos when there is no port.
bool PlaylistEntryDynamic::IsValidPluginHost(const std::string& host) {
    size_t portStart = std::string::npos;
    if (!host.empty() && host[0] == '[') { // an IPv6 address
        size_t close = host.find(']');
        // The first character from index 1 on that is no hex digit, colon or dot must be the
        // closing bracket itself. A position below 2 means empty brackets, "[]".
        if (close == std::string::npos || close < 2 || host.find_first_not_of("0123456789abcdefABCDEF:.", 1) != close)
            return false;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':')
                return false;
            portStart = close + 2;
        }
    } else {
        size_t colon = host.find(':');
        // The cast matters: isalnum is undefined for negative char values, which bytes above 127
        // can be.
        for (char c : host.substr(0, colon))
            if (!isalnum((unsigned char)c) && c != '.' && c != '-')
                return false;
        if (colon != std::string::npos)
            portStart = colon + 1;
    }
    if (portStart == std::string::npos)
        return true;
    std::string port = host.substr(portStart);
    // Five digits at most keep atoi far from overflow before the range is tested: "65535" passes,
    // "65536" and "0" fail. A trailing colon, as in "pi:", gives an empty port and is refused.
    return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
           atoi(port.c_str()) >= 1 && atoi(port.c_str()) <= 65535;
}

std::string PlaylistEntryDynamic::PluginCallbackURL(const std::string& host, const std::string& pluginName,
                                                    const std::string& command) {
    // Escaping keeps a name with '&' or '#' from adding to or cutting off the query; "my plugin"
    // becomes "my%20plugin". The command is inserted as it is, so callers must pass text that
    // needs no escaping. If escaping fails, the name is left empty.
    std::unique_ptr<char, CurlText> escaped(curl_easy_escape(nullptr, pluginName.c_str(), (int)pluginName.size()));
    return "http://" + (host.empty() ? std::string("127.0.0.1") : host) +
           "/plugin.php?plugin=" + (escaped ? escaped.get() : "") +
           "&page=playlistCallback.php&nopage=1&command=" + command;
}

// Sets the address on the kept handle and performs the request; the answer lands in m_response. Plug-in
// callbacks log libcurl's numeric code on failure, fetches its text.
bool PlaylistEntryDynamic::performRequest(const std::string& url, bool numericError) {
    CURLcode status = curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    if (status != CURLE_OK) {
        LogErr(QLXLogger::INSTANCE.Playlist, "curl_easy_setopt() Error setting URL: %s\n", curl_easy_strerror(status));
        return false;
    }
    status = curl_easy_perform(m_curl);
    if (status == CURLE_OK)
        return true;
    if (numericError)
        LogErr(QLXLogger::INSTANCE.Playlist, "curl_easy_perform returned an error: %d\n", (int)status);
    else
        LogErr(QLXLogger::INSTANCE.Playlist, "curl_easy_perform() failed: %s\n", curl_easy_strerror(status));
    return false;
}

bool PlaylistEntryDynamic::callPlugin(const char* command) {
    return performRequest(PluginCallbackURL(m_pluginHost, m_data, command), true);
}

bool PlaylistEntryDynamic::PrepPlugin() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "URL: %s\n",
             PluginCallbackURL(m_pluginHost, m_data, "prepNextItem").c_str());
    return callPlugin("prepNextItem");
}

bool PlaylistEntryDynamic::StartedPlugin() {
    return callPlugin("startedNextItem");
}

bool PlaylistEntryDynamic::Started() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryDynamic::Started()\n");
    return m_subType == "plugin" ? StartedPlugin() : true;
}

int PlaylistEntryDynamic::Prep() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryDynamic::Prep()\n");
    // A failed callback skips the base Prep; when StartPlaying made the call, it then finishes the
    // entry without loading anything.
    if (m_subType == "plugin" && !PrepPlugin())
        return 0;
    return PlaylistEntryBase::Prep();
}

int PlaylistEntryDynamic::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryDynamic::StartPlaying()\n");
    if (!CanPlay() || (!m_isPrepped && !Prep())) {
        FinishPlay();
        return 0;
    }
    bool read = false;
    if (m_subType == "command")
        read = ReadFromCommand();
    else if (m_subType == "file")
        read = ReadFromFile();
    else if (m_subType == "plugin")
        read = ReadFromPlugin();
    else if (m_subType == "url")
        read = ReadFromURL(m_data);
    if (!read) {
        FinishPlay();
        return 0;
    }
    m_isPrepped = 0; // the next start, or the next drained batch, prepares again
    // A successful read guarantees a non-empty list with m_currentEntry at 0, so the index needs
    // no check.
    m_playlistEntries[m_currentEntry]->StartPlaying();
    // The result is ignored: the first entry has already been started, so a failed callback does
    // not end it.
    Started();
    return PlaylistEntryBase::StartPlaying();
}

bool PlaylistEntryDynamic::ReadFromFile() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "ReadFromFile: %s\n", m_data.c_str());
    if (!FileExists(m_data)) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Filename %s does not exist\n", m_data.c_str());
        return false;
    }
    return ReadFromString(GetFileContents(m_data));
}

bool PlaylistEntryDynamic::ReadFromPlugin() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "ReadFromPlugin: %s\n", m_data.c_str());
    return ReadFromURL(PluginCallbackURL(m_pluginHost, m_data, "loadNextItem"));
}

bool PlaylistEntryDynamic::ReadFromURL(std::string url) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "ReadFromURL: %s\n", CurlTransfer::RedactURL(url).c_str());
    // Prep and started callbacks write to the same buffer; their answer must be gone before the
    // JSON arrives.
    m_response.clear();
    if (!m_curl) {
        LogErr(QLXLogger::INSTANCE.Playlist, "m_curl is null\n");
        return false;
    }
    return performRequest(url, false) && ReadFromString(m_response);
}

bool PlaylistEntryDynamic::ReadFromCommand() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "ReadFromCommand: %s\n", m_data.c_str());
    return false;
}

bool PlaylistEntryDynamic::ReadFromString(std::string json) {
    // Only the size: fetched text may carry credentials and be of any length.
    LogDebug(QLXLogger::INSTANCE.Playlist, "ReadFromString(): String: %zu bytes\n", json.size());
    if (json.empty()) {
        LogDebug(QLXLogger::INSTANCE.Playlist, "Empty string in ReadFromString()\n");
        return false;
    }
    Json::Value root;
    if (!LoadJsonFromString(json, root)) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Error parsing JSON: %zu bytes\n", json.size());
        return false;
    }
    // The old batch is dropped only once the new text has parsed, so an empty or malformed answer
    // leaves the old list and index in place.
    ClearPlaylistEntries();
    const Json::Value* list = nullptr;
    // The first of these keys present is the only one used: with both leadIn and leadOut, leadIn
    // plays and leadOut is ignored. If its value is not an array the read fails; later keys are
    // not tried.
    for (const char* section : {"mainPlaylist", "leadIn", "leadOut", "playlistEntries"}) {
        if (root.isObject() && root.isMember(section)) {
            list = &root[section];
            break;
        }
    }
    if (!list || !list->isArray())
        return false;
    for (const Json::Value& element : *list) {
        std::string type = textOf(memberOf(element, "type"));
        std::unique_ptr<PlaylistEntryBase> entry;
        // The type is checked before anything is built, so a refused type never reaches NewEntry.
        // One bad element discards the whole batch rather than playing part of it.
        if (element.isObject() && isAcceptedType(type))
            entry = Playlist::NewEntry(m_parentPlaylist, type);
        if (!entry) {
            LogErr(QLXLogger::INSTANCE.Playlist, "Invalid Playlist Entry Type: %s\n", type.c_str());
            ClearPlaylistEntries();
            return false;
        }
        Json::Value config = element;
        if (!entry->Init(config)) {
            LogErr(QLXLogger::INSTANCE.Playlist, "Error initializing %s Playlist Entry\n", type.c_str());
            ClearPlaylistEntries();
            return false;
        }
        m_playlistEntries.push_back(std::move(entry));
    }
    if (m_playlistEntries.empty()) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Error, no valid playlistEntries in dynamic data!\n");
        return false;
    }
    m_currentEntry = 0;
    return true;
}

void PlaylistEntryDynamic::ClearPlaylistEntries() {
    while (!m_playlistEntries.empty())
        m_playlistEntries.pop_back(); // last first
    m_currentEntry = -1;
}

// The pointer belongs to the list and dies with the next ClearPlaylistEntries, including the one a
// draining StartPlaying makes.
PlaylistEntryBase* PlaylistEntryDynamic::GetCurrentEntry() {
    return m_currentEntry < 0 ? nullptr : m_playlistEntries[m_currentEntry].get();
}

int PlaylistEntryDynamic::Process() {
    PlaylistEntryBase* current = GetCurrentEntry();
    if (!current)
        return 0;
    current->Process();
    if (!current->IsFinished())
        return 1;
    int status = m_parentPlaylist ? m_parentPlaylist->getPlaylistStatus() : 0;
    if (status == 2 || status == 3) { // stopping gracefully: nothing further starts
        FinishPlay();
        return 1;
    }
    // With three entries, index 0 and 1 lead on to the next; at index 2 the test 3 < 3 fails and
    // the batch is over.
    if (m_currentEntry + 1 < (int)m_playlistEntries.size()) {
        m_playlistEntries[++m_currentEntry]->StartPlaying();
        return 1;
    }
    // Prepares and reads again and may replace the list, so current must not be used after this
    // call.
    if (m_drainQueue)
        StartPlaying(); // a source with nothing more to give finishes the entry
    else
        FinishPlay();
    return 1;
}

int PlaylistEntryDynamic::MsUntilProcess() {
    PlaylistEntryBase* current = GetCurrentEntry();
    return current && !current->IsFinished() ? current->MsUntilProcess() : 0;
}

int PlaylistEntryDynamic::Stop() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryDynamic::Stop()\n");
    if (PlaylistEntryBase* current = GetCurrentEntry()) {
        current->Stop();
        return 1;
    }
    return PlaylistEntryBase::Stop();
}

void PlaylistEntryDynamic::Dump() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "SubType    : %s\n", m_subType.c_str());
    LogDebug(QLXLogger::INSTANCE.Playlist, "Data       : %s\n", m_data.c_str());
    LogDebug(QLXLogger::INSTANCE.Playlist, "Drain Queue: %d\n", m_drainQueue);
    LogDebug(QLXLogger::INSTANCE.Playlist, "Plugin Host: %s\n", m_pluginHost.c_str());
}

Json::Value PlaylistEntryDynamic::GetConfig() {
    Json::Value result = PlaylistEntryBase::GetConfig();
    result["subType"] = m_subType;
    // Init reads the source from the key that fits the subType, not from "data", so file, plugin
    // and url entries get both.
    result["data"] = m_data;
    if (m_subType == "file") {
        result["dataFile"] = m_data;
    } else if (m_subType == "plugin") {
        result["pluginName"] = m_data;
        result["pluginHost"] = m_pluginHost;
    } else if (m_subType == "url") {
        result["url"] = m_data;
    }
    result["drainQueue"] = m_drainQueue;
    if (PlaylistEntryBase* current = GetCurrentEntry())
        result["dynamic"] = current->GetConfig();
    return result;
}
