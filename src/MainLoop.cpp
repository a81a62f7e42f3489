#include "MainLoop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "APIServer.h"
#include "ChannelOutputThread.h"
#include "CommandSocket.h"
#include "CrashHandler.h"
#include "CurlManager.h"
#include "Events.h"
#include "FdCallbackMap.h"
#include "GPIOManager.h"
#include "MainLoopWake.h"
#include "MultiSync.h"
#include "NetworkMonitor.h"
#include "OutputMonitor.h"
#include "Player.h"
#include "PluginManager.h"
#include "Scheduler.h"
#include "Sensors.h"
#include "Sequence.h"
#include "SignalPipe.h"
#include "Timers.h"
#include "UsageStats.h"
#include "Warnings.h"
#include "channeltester/ChannelTester.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "e131bridge.h"
#include "log.h"
#include "mediaoutput/mediaoutput.h"
#include "overlays/PixelOverlayManager.h"
#include "processutils.h"
#include "qlxd.h"
#include "settings.h"

namespace {

constexpr int MAX_EVENTS = 20;
constexpr int POLLING_TIMEOUT_MS = 50;
constexpr int LONGEST_IDLE_WAIT_MS = 1000;
constexpr int64_t PING_INTERVAL_MS = 1000;
constexpr int PING_AFTER_BUSY_TURNS = 20;
constexpr int FIRST_STATS_PINGS = 200;
constexpr int LATER_STATS_PINGS = 60480;

// SIGQUIT and SIGUSR1 ask for a crash report before the orderly shutdown; SIGINT, SIGTERM and SIGHUP (a closed
// terminal or SSH session) for the shutdown only, after which no more requests are taken on the command socket.
bool processSignals(int) {
    SignalPipe::Drain([](int signal) {
        if (signal == SIGQUIT || signal == SIGUSR1) {
            HandleRequestedCrashReport(signal);
        } else {
            LogInfo(QLXLogger::INSTANCE.General, "Caught signal %d\n", signal);
            ShutdownQLXD(false);
            CloseCommand();
        }
    });
    return false;
}

void addLoopDescriptors(FdCallbackMap& callbacks) {
    int commandSocket = Command_Initialize();
    LogDebug(QLXLogger::INSTANCE.General, "Command socket: %d\n", commandSocket);
    if (commandSocket >= 0) {
        callbacks[commandSocket] = [](int) {
            CommandProc();
            return false;
        };
    }
    int syncSocket = multiSync->getControlSocket();
    LogDebug(QLXLogger::INSTANCE.General, "Multisync socket: %d\n", syncSocket);
    if (syncSocket >= 0) {
        callbacks[syncSocket] = [](int) {
            multiSync->ProcessControlPacket(false);
            return false;
        };
    }
    int wake = MainLoopWake::INSTANCE.Open();
    if (wake >= 0) {
        callbacks[wake] = [](int) {
            MainLoopWake::INSTANCE.Drain();
            return false;
        };
    } else {
        LogWarn(QLXLogger::INSTANCE.General, "Could not make the main loop's wake descriptor: %s\n", strerror(errno));
    }
    if (SignalPipe::Route(SIGINT) && SignalPipe::Route(SIGTERM) && SignalPipe::Route(SIGHUP))
        callbacks[SignalPipe::ReadDescriptor()] = processSignals;
    else
        LogWarn(QLXLogger::INSTANCE.General, "Could not route SIGINT, SIGTERM and SIGHUP to the main loop\n");
}

// The watched set is fixed here: descriptors that enter the map later are never watched.
int createEpollSet(const FdCallbackMap& callbacks) {
    int epollFd = epoll_create1(EPOLL_CLOEXEC);
    for (const auto& [fd, handler] : callbacks) {
        struct epoll_event event;
        memset(&event, 0, sizeof(event));
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) < 0)
            LogWarn(QLXLogger::INSTANCE.General, "epoll_ctl() failed for socket: %d  %s\n", fd, strerror(errno));
    }
    return epollFd;
}

void warnAboutVerboseLogging() {
    int level = QLXLogger::INSTANCE.MinimumLogLevel();
    if (level == LOG_EXCESS)
        WarningHolder::AddWarning("A Log Level is set to Excessive");
    else if (level == LOG_DEBUG)
        WarningHolder::AddWarning("A Log Level is set to Debug");
}

// Paces the multi-player ping and, by pings, the usage-statistics report: once a second while the loop is quiet
// (whatever the length of its turns), at once when events follow a quiet spell, and every twenty turns of events.
class PingPacer {
public:
    void Turn(bool hadEvents, int64_t nowMs) {
        bool due;
        if (!hadEvents) {
            quietSincePing = true;
            due = nowMs - lastPingMs >= PING_INTERVAL_MS;
        } else if (quietSincePing) {
            due = true;
        } else {
            due = ++busyTurns > PING_AFTER_BUSY_TURNS;
        }
        if (due)
            ping(nowMs);
    }

private:
    void ping(int64_t nowMs) {
        multiSync->PeriodicPing();
        if (--statsCountdown < 0) {
            PublishStatsBackground(statsReason);
            statsReason = "normal";
            statsCountdown = LATER_STATS_PINGS;
        }
        lastPingMs = nowMs;
        quietSincePing = false;
        busyTurns = 0;
    }

    int64_t lastPingMs = GetTimeMS();
    bool quietSincePing = false;
    int busyTurns = 0;
    int statsCountdown = FIRST_STATS_PINGS;
    std::string statsReason = "Startup";
};

enum class Wait { EVENTS, QUIET, SKIP_TURN };

// Waits for the ready descriptors and runs their handlers. An interrupted wait skips the rest of the turn; a
// failed one also ends the loop.
Wait runReadyHandlers(int epollFd, FdCallbackMap& callbacks, int timeoutMs, bool& forceFrame) {
    struct epoll_event events[MAX_EVENTS];
    int count = epoll_wait(epollFd, events, MAX_EVENTS, timeoutMs);
    if (count < 0) {
        if (errno != EINTR) {
            LogErr(QLXLogger::INSTANCE.General, "Main epoll() failed: %s\n", strerror(errno));
            runMainQLXDLoop = 0;
        }
        return Wait::SKIP_TURN;
    }
    for (int i = 0; i < count; i++) {
        auto handler = callbacks.find(events[i].data.fd);
        if (handler != callbacks.end() && handler->second(events[i].data.fd))
            forceFrame = true;
    }
    return count > 0 ? Wait::EVENTS : Wait::QUIET;
}

// Starts the channel-output thread when it is stopped and something needs output. A thread waiting to stop counts as
// stopped: starting it cancels the stop, so the output does not wait for the idle wait to run out.
void keepOutputRunning(bool alwaysTransmit, bool forceFrame) {
    if (ChannelOutputThreadIsRunning() && !ChannelOutputThreadIsStopping())
        return;
    if (PixelOverlayManager::INSTANCE.hasActiveOverlays() || ChannelTester::INSTANCE.Testing() || alwaysTransmit ||
        sequence->hasBridgeData() || forceFrame)
        StartChannelOutputThread();
}

void runHousekeeping() {
    if (Timers::INSTANCE.hasTimers && GetTimeMS() >= Timers::INSTANCE.nextFireTime)
        Timers::INSTANCE.fireTimersInternal(GetTimeMS());
    if (CurlManager::INSTANCE.hasPending())
        CurlManager::INSTANCE.doProcessCurls();
    GPIOManager::INSTANCE.CheckGPIOInputs();
}

// Drives the player and the scheduler each turn in player mode.
class PlayerDriver {
public:
    void Turn() {
        if (getQLXmode() == REMOTE_MODE) {
            // A remote follows its leader's media; the output's own end sets the status back to idle.
            if (mediaOutputStatus.status == 1)
                Player::INSTANCE.ProcessMedia();
            return;
        }
        if ((getQLXmode() & PLAYER_MODE) == 0)
            return;
        drivePlayer();
        scheduler->ScheduleProc();
    }

private:
    void drivePlayer() {
        if (Player::INSTANCE.IsPlaying())
            Player::INSTANCE.Process();
        if (Player::INSTANCE.GetStatus() == PLAYLIST_IDLE && previousStatus != PLAYLIST_IDLE &&
            previousStatus != PLAYLIST_STOPPING_NOW) {
            Player::INSTANCE.Cleanup();
            int skip = -1;
            {
                std::lock_guard<std::recursive_timed_mutex> lock(Player::INSTANCE.Lock());
                if (Player::INSTANCE.forceStopped)
                    skip = Player::INSTANCE.GetScheduleEntry();
            }
            scheduler->CheckIfShouldBePlayingNow(0, skip);
            if (Player::INSTANCE.GetStatus() != PLAYLIST_IDLE) {
                previousStatus = PLAYLIST_IDLE; // the next turn sees a fresh start
                return;
            }
        }
        previousStatus = Player::INSTANCE.GetStatus();
    }

    int previousStatus = PLAYLIST_IDLE;
};

// Work that is polled rather than announced: HTTP client transfers, polled GPIO inputs and settling edges, and a
// remote's media, which the loop follows until it ends.
bool needsShortTurns() {
    return CurlManager::INSTANCE.hasPending() || GPIOManager::INSTANCE.NeedsPolling() ||
           (getQLXmode() == REMOTE_MODE && mediaOutputStatus.status == 1);
}

// The loop sleeps until its next timer or the next whole second, when the scheduler and the ping look again, or
// sooner when the playing entry or polled work asks for it; whatever another thread starts, and a sequence that
// ends, wakes it through MainLoopWake.
int nextWaitMs() {
    int64_t now = GetTimeMS();
    int64_t until = (now / 1000 + 1) * 1000;
    if (Timers::INSTANCE.hasTimers)
        until = std::min<int64_t>(until, Timers::INSTANCE.nextFireTime);
    int waitMs = (int)std::clamp<int64_t>(until - now, 0, LONGEST_IDLE_WAIT_MS);
    if ((getQLXmode() & PLAYER_MODE) && Player::INSTANCE.IsPlaying())
        waitMs = std::min(waitMs, Player::INSTANCE.MsUntilProcess());
    return needsShortTurns() ? std::min(waitMs, POLLING_TIMEOUT_MS) : waitMs;
}

void runTurns(int epollFd, FdCallbackMap& callbacks, bool alwaysTransmit) {
    PingPacer pacer;
    PlayerDriver player;
    int timeoutMs = POLLING_TIMEOUT_MS;
    while (runMainQLXDLoop != 0) {
        bool forceFrame = false;
        Wait wait = runReadyHandlers(epollFd, callbacks, timeoutMs, forceFrame);
        if (wait == Wait::SKIP_TURN)
            continue;
        keepOutputRunning(alwaysTransmit, forceFrame);
        player.Turn();
        // The forced frame carries what this turn's player and scheduler work changed.
        if (forceFrame)
            ForceChannelOutputNow();
        pacer.Turn(wait == Wait::EVENTS, GetTimeMS());
        runHousekeeping();
        timeoutMs = nextWaitMs();
    }
}

} // namespace

void ShutdownQLXDCallback(bool restart) {
    LogInfo(QLXLogger::INSTANCE.General, "Shutting down main loop.\n");
    restartQLXD = restart;
    runMainQLXDLoop = 0;
    MainLoopWake::INSTANCE.Wake(); // the loop ends now, not after its wait
}

void MainLoop() {
    RegisterShutdownHandler(ShutdownQLXDCallback);
    LogDebug(QLXLogger::INSTANCE.General, "MainLoop()\n");
    FdCallbackMap callbacks;
    addLoopDescriptors(callbacks);
    Bridge_Initialize(callbacks);
    auto apiServer = std::make_unique<APIServer>();
    if (!apiServer->Init())
        WarningHolder::AddWarning("The HTTP API could not start on port " + std::to_string(APIServer::PORT) +
                                  ". Check logs for details.");
    OutputMonitor::INSTANCE.Initialize(callbacks);
    GPIOManager::INSTANCE.Initialize(callbacks);
    PluginManager::INSTANCE.addControlCallbacks(callbacks);
    NetworkMonitor::INSTANCE.Init(callbacks);
    Sensors::INSTANCE.Init(callbacks);
    StartChannelOutputThread();
    // A restarted daemon leaves the outputs as they were.
    if (getSettingInt("restarted", 0) == 0)
        sequence->SendBlankingData();
    bool alwaysTransmit = getSettingInt("alwaysTransmit", 0) != 0;
    // A playlist scheduled for now starts before the start-up preset runs.
    if (getQLXmode() & PLAYER_MODE)
        scheduler->CheckIfShouldBePlayingNow(0, -1);
    CommandManager::INSTANCE.TriggerPreset("QLXD_STARTED");
    int epollFd = createEpollSet(callbacks);
    multiSync->Discover();
    Events::Ready();
    LogInfo(QLXLogger::INSTANCE.General, "Starting main processing loop\n");
    warnAboutVerboseLogging();

    runTurns(epollFd, callbacks, alwaysTransmit);

    close(epollFd);
    LogInfo(QLXLogger::INSTANCE.General, "Stopping channel output thread.\n");
    StopChannelOutputThread();
    Bridge_Shutdown();
    LogInfo(QLXLogger::INSTANCE.General, "Main Loop complete, shutting down.\n");
    apiServer.reset();
}
