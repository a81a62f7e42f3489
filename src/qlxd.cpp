// qlxd, the daemon: starts every part in order, runs the main loop, shuts everything down and restarts on request.
#include "qlxd.h"

#include <malloc.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "CommandSocket.h"
#include "CrashHandler.h"
#include "CrashReport.h"
#include "Events.h"
#include "GPIOManager.h"
#include "ImageModule.h"
#include "InstanceLock.h"
#include "MainLoop.h"
#include "MosquittoClient.h"
#include "MultiSync.h"
#include "OutputMonitor.h"
#include "Player.h"
#include "PluginManager.h"
#include "QLXDOptions.h"
#include "QLXDStatus.h"
#include "QLXModule.h"
#include "ReplacementFile.h"
#include "Scheduler.h"
#include "Sensors.h"
#include "Sequence.h"
#include "SystemRoot.h"
#include "Warnings.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "channeltester/ChannelTester.h"
#include "commands/CommandManager.h"
#include "commands/MQTTCommand.h"
#include "common.h"
#include "effects.h"
#include "jsonutils.h"
#include "log.h"
#include "mediaoutput/mediaoutput.h"
#include "overlays/PixelOverlayManager.h"
#include "pins/PiGPIOPinCapabilities.h"
#include "processutils.h"
#include "settings.h"
#include "urlutils.h"

std::atomic<int> runMainQLXDLoop{1};
std::atomic<bool> restartQLXD{false};

namespace {

std::string SystemUUID = "unknown";

// How long shutdown waits for scheduled commands that are still running.
constexpr int SCHEDULED_COMMANDS_WAIT_MS = 5000;

// The local web interface, on this machine.
const char* const LOCAL_WEB_API = "http://127.0.0.1/api";

void qlxdCallback(const std::string& topic, const std::string&) {
    LogDebug(QLXLogger::INSTANCE.General, "System Callback for %s\n", topic.c_str());
    if (endsWith(topic, "/stop")) {
        LogInfo(QLXLogger::INSTANCE.General, "Stopping QLX for request:   %s\n", topic.c_str());
        ShutdownQLXD(false);
    } else if (endsWith(topic, "/restart")) {
        LogInfo(QLXLogger::INSTANCE.General, "Restarting QLX for request:   %s\n", topic.c_str());
        ShutdownQLXD(true);
    } else {
        LogWarn(QLXLogger::INSTANCE.General, "Invalid request in qlxd_callback  %s\n", topic.c_str());
    }
}

void systemCallback(const std::string& topic, const std::string&) {
    LogDebug(QLXLogger::INSTANCE.General, "System Callback for %s\n", topic.c_str());
    std::string ignored;
    if (endsWith(topic, "/shutdown")) {
        LogInfo(QLXLogger::INSTANCE.General, "Shutting down OS for request:   %s\n", topic.c_str());
        urlGet(std::string(LOCAL_WEB_API) + "/system/shutdown", ignored);
    } else if (endsWith(topic, "/restart")) {
        LogInfo(QLXLogger::INSTANCE.General, "Restarting QLX for request:   %s\n", topic.c_str());
        urlGet(std::string(LOCAL_WEB_API) + "/system/reboot", ignored);
    } else {
        LogWarn(QLXLogger::INSTANCE.General, "Invalid  request in mqtt_system_callback  %s\n", topic.c_str());
    }
}

// The image library starts when it is loaded, on first use.
void initHttpLibrary() {
    curl_global_init(CURL_GLOBAL_ALL);
}

void takeRestartMarker() {
    std::string marker = getQLXMediaDir("/tmp/qlxd_restarted");
    if (FileExists(marker)) {
        unlink(marker.c_str());
        SetSetting("restarted", 1);
    }
}

// Before anything else is touched: a second daemon leaves the socket, the outputs and the files to the first.
void takeInstanceLock(InstanceLock& lock) {
    std::string path = SystemRootPath("/run/qlxd/qlxd.lock");
    pid_t holder = 0;
    if (lock.Take(path, holder))
        return;
    if (holder > 0)
        fprintf(stderr, "qlxd is already running as process %d (it holds %s)\n", (int)holder, path.c_str());
    else
        fprintf(stderr, "Could not take %s: %s\n", path.c_str(), strerror(errno));
    exit(1);
}

// Temporary files of saves that a power loss or a kill cut short; nothing else writes them once the lock is held.
void removeLeftoverTemporaries() {
    for (const char* folder : {"", "/config", "/cache"})
        ReplacementFile::RemoveLeftovers(getQLXMediaDir(folder));
    ReplacementFile::RemoveLeftovers(getQLXDDir("/www"));
}

void registerSystemCallbacks() {
    Events::AddCallback("/system/qlxd/#", qlxdCallback);
    Events::AddCallback("/system/shutdown", systemCallback);
    Events::AddCallback("/system/restart", systemCallback);
}

// Without a broker host the daemon runs without MQTT. A client that fails to start stays in place, never
// connected, so the status report shows MQTT configured but not connected.
std::unique_ptr<MosquittoClient> startMQTT() {
    std::string host = getSetting("MQTTHost");
    if (host.empty())
        return nullptr;
    LogInfo(QLXLogger::INSTANCE.General, "Creating MQTT\n");
    auto client = std::make_unique<MosquittoClient>(host, getSettingInt("MQTTPort", 0), getSetting("MQTTPrefix"));
    mqtt = client.get();
    if (client->Init(getSetting("MQTTUsername"), getSetting("MQTTPassword"), getSetting("MQTTCaFile"))) {
        CommandManager::INSTANCE.addCommand(new MQTTCommand());
        Events::AddEventHandler(mqtt);
    } else {
        LogWarn(QLXLogger::INSTANCE.Control,
                "MQTT Init failed. Starting without MQTT. -- Maybe MQTT host doesn't resolve\n");
    }
    return client;
}

void stopMQTT(std::unique_ptr<MosquittoClient>& client) {
    if (!client)
        return;
    Events::RemoveEventHandler(client.get());
    client.reset();
}

// What the daemon creates at start-up and releases at shutdown; the globals that reach them only borrow.
struct OwnedServices {
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<Sequence> sequence;
    std::unique_ptr<MosquittoClient> mqtt;
};

// The board's own sensors, then those the cape and the user configured; a file that does not load is skipped.
void setUpSensors() {
    Sensors::INSTANCE.DetectHWSensors();
    Json::Value cape;
    std::string capeFile = getQLXMediaDir("/tmp/cape-sensors.json");
    if (FileExists(capeFile) && LoadJsonFromFile(capeFile, cape)) {
        if (cape.isMember("sensorSources"))
            Sensors::INSTANCE.addSensorSources(cape["sensorSources"]);
        Sensors::INSTANCE.addSensors(cape["sensors"]);
    }
    Json::Value user;
    std::string userFile = getQLXMediaDir("/config/sensors.json");
    if (FileExists(userFile) && LoadJsonFromFile(userFile, user))
        Sensors::INSTANCE.addSensors(user["sensors"]);
}

void startServices(OwnedServices& owned) {
    CommandManager::INSTANCE.Init();
    owned.mqtt = startMQTT();
    registerSystemCallbacks();
    Events::SetQLXDStatusSource(GetCurrentQLXDStatus);
    WarningHolder::StartNotifyThread();
    LogInfo(QLXLogger::INSTANCE.General, "Creating Scheduler, Playlist, and Sequence\n");
    owned.scheduler = std::make_unique<Scheduler>();
    scheduler = owned.scheduler.get();
    owned.sequence = std::make_unique<Sequence>();
    sequence = owned.sequence.get();
    LogInfo(QLXLogger::INSTANCE.General, "Creation of Scheduler, Playlist, and Sequence Complete\n");
    if (!MultiSync::INSTANCE.Init()) {
        LogErr(QLXLogger::INSTANCE.General, "Multi-player sync could not be initialised, exiting\n");
        exit(1);
    }
    setUpSensors();
    Player::INSTANCE.Init();
    PluginManager::INSTANCE.init();
    InitMediaOutput();
    PixelOverlayManager::INSTANCE.Initialize();
    InitializeChannelOutputs();
    PluginManager::INSTANCE.loadUserPlugins();
    InitEffects();
    ChannelTester::INSTANCE.RegisterCommands();
}

// The playing entries use the sequence and the sequence feeds the outputs: each goes before what it uses.
void stopPlayback() {
    Player::INSTANCE.StopNow(0);
    Player::INSTANCE.Cleanup();
    if (sequence && sequence->IsSequenceRunning())
        sequence->CloseSequenceFile();
}

void stopServices(OwnedServices& owned) {
    CommandManager::INSTANCE.TriggerPreset("QLXD_STOPPED");
    Events::PrepareForShutdown();
    stopPlayback();
    CleanupMediaOutput();
    CloseEffects();
    CloseChannelOutputs();
    PixelOverlayManager::INSTANCE.Shutdown();
    OutputMonitor::INSTANCE.Cleanup();
    // Scheduled commands still running use the commands released next.
    owned.scheduler->FinishCommands(SCHEDULED_COMMANDS_WAIT_MS);
    CommandManager::INSTANCE.Cleanup();
    MultiSync::INSTANCE.ShutdownSync();
    PluginManager::INSTANCE.Cleanup();
    GPIOManager::INSTANCE.Cleanup();
    scheduler = nullptr;
    owned.scheduler.reset();
    sequence = nullptr;
    owned.sequence.reset();
    runMainQLXDLoop = -1;
    Sensors::INSTANCE.Close();
    WarningHolder::StopNotifyThread();
    stopMQTT(owned.mqtt);
}

std::vector<std::string> restartArguments(const std::string& logLevels) {
    std::vector<std::string> args = {getQLXDDir("/src/qlxd")};
    args.push_back(getSettingInt("daemonize", 0) ? "-d" : "-f");
    args.push_back("--log-level");
    args.push_back(logLevels);
    args.push_back("-r");
    // A playlist the scheduler started goes on where it was.
    if (Player::INSTANCE.GetStatus() == PLAYLIST_PLAYING && Player::INSTANCE.WasScheduled()) {
        args.push_back("-p");
        args.push_back(Player::INSTANCE.GetPlaylistName());
        args.push_back("-P");
        args.push_back(std::to_string(Player::INSTANCE.GetPosition() - 1));
    }
    return args;
}

void restartDaemon(std::vector<std::string> args) {
    LogInfo(QLXLogger::INSTANCE.General, "Performing Restart.\n");
    unlink(getQLXMediaDir("/qlx-info.json").c_str());
    std::vector<char*> argv = ExecPointers(args);
    execv(argv[0], argv.data());
    LogErr(QLXLogger::INSTANCE.General, "Could not restart %s: %s\n", argv[0], strerror(errno));
}

// What the module would have done is missing from the daemon: the user sees that, not only the log.
void warnModuleUnavailable(const char* library) {
    WarningHolder::AddWarning(std::string("Could not load ") + library + ". Check logs for details.");
}

} // namespace

const std::string& DaemonSystemUUID() {
    return SystemUUID;
}

void WriteRuntimeInfoFile(Json::Value systems) {
    std::string path = getQLXMediaDir("/qlx-info.json");
    const Json::Value& list = systems["systems"];
    if (!list.isArray() || list.empty()) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            LogWarn(QLXLogger::INSTANCE.General, "Failed to remove file: %s\n", path.c_str());
        LogInfo(QLXLogger::INSTANCE.General, "Not creating %s as no IP addresses found\n", path.c_str());
        return;
    }
    std::string addresses;
    for (const auto& system : list) {
        if (!addresses.empty())
            addresses += ",";
        addresses += system["address"].asString();
    }
    Json::Value info = list[0];
    info.removeMember("address");
    info["addresses"] = addresses;
    SaveJsonToFile(info, path, "\t");
}

// Buffers of 128 KiB and more (decoded sequence blocks, frames) are mapped on their own and given back when freed.
// Left alone, glibc raises this threshold to the size of the first such buffer freed, so a show started again keeps
// its blocks in the heap, whose freed pages the daemon then holds for good.
constexpr int MMAP_THRESHOLD_BYTES = 128 * 1024;

int main(int argc, char** argv) {
    if (IsCrashReportRun(argc, argv))
        return RunCrashReport(argv);
    mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD_BYTES);
    setupExceptionHandlers();
    QLXModule::SetUnavailableHandler(warnModuleUnavailable);
    QLXLogger::INSTANCE.Init();
    LoadSettings(argv[0]);
    SystemUUID = getSetting("SystemUUID", "unknown");
    initHttpLibrary();
    parseArguments(argc, argv);
    InstanceLock instanceLock;
    takeInstanceLock(instanceLock);
    takeRestartMarker();
    removeLeftoverTemporaries();
    if (loggingToFile())
        logVersionInfo();
    if (getSettingInt("daemonize", 0)) {
        CreateDaemon();
        instanceLock.RecordHolder();
    }

    auto pinProvider = std::make_unique<PiGPIOPinProvider>();
    PinCapabilities::InitGPIO("QLXD", pinProvider.get());
    srand((unsigned int)time(nullptr));
    OwnedServices owned;
    startServices(owned);
    WriteRuntimeInfoFile(multiSync->GetSystems(true, false));

    MainLoop();

    // Read while the player still holds the scheduled playlist: stopping the services stops it.
    bool restart = restartQLXD;
    std::vector<std::string> restartArgs;
    if (restart)
        restartArgs = restartArguments(QLXLogger::INSTANCE.GetLogLevelString());
    stopServices(owned);
    pinProvider.reset();
    if (ImageModule* images = ImageModule::Loaded())
        images->Cleanup();
    curl_global_cleanup();
    CloseCommand();
    CloseOpenFiles();
    WarningHolder::clearWarningsFile();
    if (restart)
        restartDaemon(std::move(restartArgs));
    return 0;
}
