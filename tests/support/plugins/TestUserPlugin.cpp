// A user plug-in with its own library. It writes what it receives, one line per call, into the file its settings
// name ("record"), and adds one descriptor to the main loop's map. When its settings name a "stopPort", it also
// listens on that loopback UDP port: each datagram stops the playing playlist from the main loop's handler, which
// then asks for the frame to go out at once.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Player.h"
#include "Plugins.h"
#include "log.h"

namespace {

class TestUserPlugin : public QLXPlugins::Plugin,
                       public QLXPlugins::ChannelDataPlugin,
                       public QLXPlugins::APIProviderPlugin {
public:
    TestUserPlugin() : QLXPlugins::Plugin("TestUser") { record("created"); }
    ~TestUserPlugin() override {
        record("destroyed");
        if (stopSocket >= 0)
            close(stopSocket);
    }

    void multiSyncData(const uint8_t* data, int length) override {
        record("sync " + std::string(reinterpret_cast<const char*>(data), length));
    }
    // Keeps the default modifySequenceData.
    void modifyChannelData(int ms, uint8_t* channelData) override {
        channelData[0] = static_cast<uint8_t>(ms);
        record("channelData " + std::to_string(ms));
    }
    void addControlCallbacks(FdCallbackMap& callbacks) override {
        callbacks[1000] = [](int) { return true; };
        record("controlCallbacks");
        auto port = settings.find("stopPort");
        if (port != settings.end() && openStopSocket(std::stoi(port->second))) {
            callbacks[stopSocket] = [](int fd) {
                char byte;
                recv(fd, &byte, 1, 0);
                LogInfo(QLXLogger::INSTANCE.Plugin, "TestUser: stopping the playlist\n");
                Player::INSTANCE.StopNow(1);
                return true;
            };
        }
    }

private:
    bool openStopSocket(int port) {
        stopSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t)port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return stopSocket >= 0 && bind(stopSocket, (sockaddr*)&address, sizeof(address)) == 0;
    }

    void record(const std::string& event) const {
        auto it = settings.find("record");
        if (it == settings.end())
            return;
        if (FILE* f = fopen(it->second.c_str(), "a")) {
            fprintf(f, "%s\n", event.c_str());
            fclose(f);
        }
    }

    int stopSocket = -1;
};

} // namespace

extern "C" QLXPlugins::Plugin* createPlugin() {
    return new TestUserPlugin();
}
