// Drives the UDP output for the integration tests, with the network monitor running as on the main loop:
//   udp_session CONFIG_JSON CHANNELS DISABLE_FAKE_BRIDGES [static]
// Channel i of frame f holds (i * 7 + f) & 0xff, or (i * 7) & 0xff in every frame with "static". Prints
// "ready threads <n>" after Init, then reads commands from standard input:
//   frames N   sends N frames, 25 ms apart, and prints "sent <frames whose SendData returned 1> threads <n>"
//   event      waits (at most 5 s) for an address event on the output's interface and prints "event <type>"
// <n> is the process's thread count.
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "NetworkMonitor.h"
#include "UDPOutput.h"
#include "common.h"
#include "jsonutils.h"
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
            sent += output.SendData(data.data());
            watchNetwork(25);
        }
        printf("sent %d threads %d\n", sent, threadCount());
    }

    void event() {
        lastEvent = -1;
        for (int waited = 0; lastEvent < 0 && waited < 5000; waited += 25)
            watchNetwork(25);
        printf("event %d\n", lastEvent);
    }

private:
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
    UDPOutput output(1, 1);
    if (!output.Init(config))
        return 1;
    Session session(output, atoi(argv[2]), argc > 4 && std::string(argv[4]) == "static");
    output.StartingOutput();
    printf("ready threads %d\n", threadCount());
    std::string command;
    while (std::cin >> command) {
        if (command == "frames") {
            int n = 0;
            std::cin >> n;
            session.frames(n);
        } else if (command == "event") {
            session.event();
        }
    }
    output.StoppingOutput();
    output.Close();
    return 0;
}
