/*
 * Hands media, playlist and lifecycle events to a plug-in's script, one child process per event.
 * The constructor parses the plug-in's answer and creates a hook object for each callback named in
 * it; events whose hook stays null are silently dropped. A media or playlist event passes from the
 * public callback to its hook, is turned into JSON by the matching static builder, and reaches the
 * script as a command-line argument through one shared runner. Startup and shutdown events are
 * tied to the construction and destruction of the plug-in object.
 */
#include "ScriptQLXPlugin.h"

#include <cstring>

#include "ChildProcess.h"
#include "mediaoutput/MediaDetails.h"
#include "SafeJson.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

namespace {

// Runs "eventScript <script> <args...>" and waits for it; failures are logged, never fatal.
void runCallbacksScript(const std::string& script, const std::vector<std::string>& args, const char* parentMessage,
                        const char* execFailedMessage) {
    // The first element is the program's own name, so a media event gives: eventScript, the
    // script, --type, media, --data, JSON. The JSON stays one element whatever spaces or quotes it
    // holds.
    std::vector<std::string> argv = {"eventScript", script};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(getQLXDDir("/scripts/eventScript"), argv);
    // A false result ends the call at once, so neither of the messages below is logged.
    if (!child.run())
        return;
    // An exec failure does not return early: the parent message follows it, so both lines appear
    // in the log.
    if (child.execError())
        LogErr(QLXLogger::INSTANCE.Plugin, std::string(execFailedMessage));
    LogExcess(QLXLogger::INSTANCE.Plugin, std::string(parentMessage));
}

// An empty value leaves the key out, so the script sees either a non-empty text or no key.
void addText(Json::Value& data, const char* key, const std::string& value) {
    if (!value.empty())
        data[key] = value;
}

// Zero leaves the key out, so the script cannot tell a real zero from an absent value. Other
// numbers are stored as text: 2020 becomes "2020", not a JSON number.
void addNumber(Json::Value& data, const char* key, int value) {
    if (value != 0)
        data[key] = std::to_string(value);
}

} // namespace

MediaCallback::MediaCallback(const std::string& pluginName, const std::string& script)
    : m_pluginName(pluginName), m_script(script) {}

void MediaCallback::run(const Json::Value& playlistEntry, const MediaDetails& details) {
    LogDebug(QLXLogger::INSTANCE.Plugin, "Child process, calling %s callback for media : %s\n", m_pluginName.c_str(),
             m_script.c_str());
    // The builder is static, so the hook needs no pointer back to the plug-in that owns it.
    std::string data = SaveJsonToString(ScriptQLXPlugin::MediaData(playlistEntry, details), "");
    LogDebug(QLXLogger::INSTANCE.Plugin, "Media plugin data: %s\n", data.c_str());
    runCallbacksScript(m_script, {"--type", "media", "--data", data}, "Media parent process, resuming work.\n",
                       "We failed to exec our media callback!\n");
}

PlaylistCallback::PlaylistCallback(const std::string& pluginName, const std::string& script)
    : m_pluginName(pluginName), m_script(script) {}

void PlaylistCallback::run(const Json::Value& playlistEntry, const std::string& action, const std::string& section,
                           int item) {
    std::string data = SaveJsonToString(ScriptQLXPlugin::PlaylistData(playlistEntry, action, section, item), "");
    LogDebug(QLXLogger::INSTANCE.Plugin, "Playlist plugin data: %s\n", data.c_str());
    runCallbacksScript(m_script, {"--type", "playlist", "--data", data}, "Playlist parent process, resuming work.\n",
                       "We failed to exec our playlist callback!\n");
}

LifecycleCallback::LifecycleCallback(const std::string& pluginName, const std::string& script)
    : m_pluginName(pluginName), m_script(script) {}

// The event word itself follows the type as a bare argument, as in "--type lifecycle startup";
// unlike the other two callbacks there is no "--data" and no JSON.
void LifecycleCallback::run(const std::string& event) {
    LogDebug(QLXLogger::INSTANCE.Plugin, "Child process, calling %s callback for lifecycle : %s\n",
             m_pluginName.c_str(), m_script.c_str());
    LogDebug(QLXLogger::INSTANCE.Plugin, "Lifecycle plugin data: %s\n", event.c_str());
    runCallbacksScript(m_script, {"--type", "lifecycle", event}, "Lifecycle parent process, resuming work.\n",
                       "We failed to exec our lifecycle callback!\n");
}

ScriptQLXPlugin::ScriptQLXPlugin(const std::string& name, const std::string& script, const std::string& answer)
    : QLXPlugins::Plugin(name), callbacksScript(script) {
    for (const auto& word : split(answer, ',')) {
        if (word == "media") {
            LogDebug(QLXLogger::INSTANCE.Plugin, "Plugin %s supports media callback.\n", name.c_str());
            // A repeated word only replaces the hook with an equal one, so an event still runs the
            // script once.
            mediaHook = std::make_unique<MediaCallback>(name, script);
        } else if (word == "playlist") {
            LogDebug(QLXLogger::INSTANCE.Plugin, "Plugin %s supports playlist callback.\n", name.c_str());
            playlistHook = std::make_unique<PlaylistCallback>(name, script);
        } else if (word == "lifecycle") {
            lifecycleHook = std::make_unique<LifecycleCallback>(name, script);
        } else {
            otherTypes.push_back(word);
        }
    }
    // Runs after the whole answer is parsed, so the other hooks exist by then wherever "lifecycle"
    // stands in the list. The hook is called directly because virtual calls made during
    // construction do not reach a derived class.
    if (lifecycleHook)
        lifecycleHook->run("startup");
}

// The destructor body runs before the members are destroyed, so the hook is still usable here.
// Destruction therefore waits for the script's shutdown run to end.
ScriptQLXPlugin::~ScriptQLXPlugin() {
    if (lifecycleHook)
        lifecycleHook->run("shutdown");
}

void ScriptQLXPlugin::mediaCallback(const Json::Value& playlistEntry, const MediaDetails& details) {
    if (mediaHook)
        mediaHook->run(playlistEntry, details);
}

void ScriptQLXPlugin::playlistCallback(const Json::Value& playlistEntry, const std::string& action,
                                       const std::string& section, int item) {
    if (playlistHook)
        playlistHook->run(playlistEntry, action, section, item);
}

void ScriptQLXPlugin::lifecycleCallback(const std::string& event) {
    if (lifecycleHook)
        lifecycleHook->run(event);
}

// Builds the media JSON. The keys type, Sequence and Media are set in every case, while the tag
// keys below appear only when they hold something.
Json::Value ScriptQLXPlugin::MediaData(const Json::Value& playlistEntry, const MediaDetails& details) {
    const Json::Value& entry = memberOf(playlistEntry, "currentEntry");
    const Json::Value& type = memberOf(entry, "type");
    // An entry of type "both" nests its names one level deeper, under "sequence" and "media".
    // Other types keep the file name directly in the entry and get an empty Sequence.
    bool both = textOf(type) == "both";
    Json::Value data;
    data["type"] = type;
    data["Sequence"] = both ? textOf(memberOf(memberOf(entry, "sequence"), "sequenceName")) : std::string();
    data["Media"] =
        textOf(both ? memberOf(memberOf(entry, "media"), "mediaFilename") : memberOf(entry, "mediaFilename"));
    addText(data, "title", details.title);
    addText(data, "artist", details.artist);
    addText(data, "album", details.album);
    addText(data, "comment", details.comment);
    addText(data, "genre", details.genre);
    addNumber(data, "year", details.year);
    addNumber(data, "track", details.track);
    addNumber(data, "length", details.length);
    addNumber(data, "seconds", details.seconds);
    addNumber(data, "minutes", details.minutes);
    addNumber(data, "bitrate", details.bitrate);
    addNumber(data, "sampleRate", details.sampleRate);
    addNumber(data, "channels", details.channels);
    return data;
}

Json::Value ScriptQLXPlugin::PlaylistData(const Json::Value& playlistEntry, const std::string& action,
                                          const std::string& section, int item) {
    // Keyed assignment needs an object, so an entry of another JSON type is replaced by an empty
    // object. The copy leaves the caller's entry unchanged.
    Json::Value data = playlistEntry.isObject() ? playlistEntry : Json::Value(Json::objectValue);
    // These three keys overwrite entries of the same name in the playlist entry. Item stays a JSON
    // number, unlike the numbers in the media data.
    data["Action"] = action;
    data["Section"] = section;
    data["Item"] = item;
    return data;
}
