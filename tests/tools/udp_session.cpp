// Drives the UDP output for the integration tests, with the network monitor running as on the main loop:
//   udp_session CONFIG_JSON CHANNELS DISABLE_FAKE_BRIDGES [static] [debug]
// Channel i of frame f holds (i * 7 + f) & 0xff, or (i * 7) & 0xff in every frame with "static"; "debug" logs the
// channel outputs at debug level. Prints
// "ready threads <n>" after Init, then reads commands from standard input:
//   frames N   sends N frames, 25 ms apart, and prints "sent <frames whose SendData returned 1> threads <n>"
//   send N     calls SendData N times, 25 ms apart, without preparing a new frame; prints as "frames" does
//   event      waits (at most 5 s) for an address event on the output's interface and prints "event <type>"
//   timers     fires the timers due two minutes from now and runs the HTTP requests they start to their end;
//              prints "timers done"
//   age N      tells every Twinkly destination that N frames went out since its last login; prints "aged"
// <n> is the process's thread count.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "CurlManager.h"
#include "NetworkMonitor.h"
#include "Timers.h"
#include "TwinklyOutput.h"
#include "UDPOutput.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

namespace {

int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (startsWith(line, "Threads:"))
            return atoi(line.c_str() + 8);
    return -1;
}

class Session {
public:
    Session(UDPOutput& output, size_t channels, bool staticData)
        : output(output), data(channels), staticData(staticData) {
        NetworkMonitor::INSTANCE.Init(descriptors);
        NetworkMonitor::INSTANCE.registerCallback(
            [this](NetworkMonitor::NetEventType type, int, const std::string& name) {
                if (name == this->output.interfaceName() &&
                    (type == NetworkMonitor::NEW_ADDR || type == NetworkMonitor::DEL_ADDR))
                    lastEvent = type;
            });
    }

    void frames(int n) {
        int sent = 0;
        for (int i = 0; i < n; i++, frame++) {
            for (size_t c = 0; c < data.size(); c++)
                data[c] = static_cast<unsigned char>((c * 7 + (staticData ? 0 : frame)) & 0xff);
            output.PrepData(data.data());
            sent += sendOnce();
        }
        report(sent);
    }

    void send(int n) {
        int sent = 0;
        for (int i = 0; i < n; i++)
            sent += sendOnce();
        report(sent);
    }

    void event() {
        lastEvent = -1;
        for (int waited = 0; lastEvent < 0 && waited < 5000; waited += 25)
            watchNetwork(25);
        printf("event %d\n", lastEvent);
    }

    void timers() {
        Timers::INSTANCE.fireTimersInternal(GetTimeMS() + 120001);
        for (int waited = 0; CurlManager::INSTANCE.hasPending() && waited < 10000; waited += 10) {
            CurlManager::INSTANCE.doProcessCurls();
            usleep(10000);
        }
        printf("timers done\n");
    }

    void age(uint32_t frames) {
        for (const auto& d : output.destinations())
            if (auto* twinkly = dynamic_cast<TwinklyOutputData*>(d.get()))
                twinkly->framesSinceLogin = frames;
        printf("aged\n");
    }

private:
    int sendOnce() {
        int sent = output.SendData(data.data());
        watchNetwork(25);
        return sent;
    }

    static void report(int sent) { printf("sent %d threads %d\n", sent, threadCount()); }

    void watchNetwork(int ms) {
        for (auto& [fd, handler] : descriptors) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, ms) > 0)
                handler(fd);
        }
    }

    UDPOutput& output;
    std::vector<unsigned char> data;
    bool staticData;
    FdCallbackMap descriptors;
    int frame = 0;
    int lastEvent = -1;
};

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 4)
        return 2;
    Json::Value config;
    if (!LoadJsonFromFile(argv[1], config))
        return 2;
    SetSetting("DisableFakeNetworkBridges", atoi(argv[3]));
    std::vector<std::string> options(argv + 4, argv + argc);
    auto option = [&](const char* name) { return std::find(options.begin(), options.end(), name) != options.end(); };
    if (option("debug"))
        QLXLogger::INSTANCE.ChannelOut.level = LOG_DEBUG;
    UDPOutput output(1, 1);
    if (!output.Init(config))
        return 1;
    Session session(output, atoi(argv[2]), option("static"));
    output.StartingOutput();
    printf("ready threads %d\n", threadCount());
    std::string command;
    while (std::cin >> command) {
        if (command == "frames" || command == "send") {
            int n = 0;
            std::cin >> n;
            if (command == "frames")
                session.frames(n);
            else
                session.send(n);
        } else if (command == "event") {
            session.event();
        } else if (command == "timers") {
            session.timers();
        } else if (command == "age") {
            uint32_t n = 0;
            std::cin >> n;
            session.age(n);
        }
    }
    output.StoppingOutput();
    output.Close();
    return 0;
}
