// Feeds frames straight to the UDP output for the integration tests:
//   udp_frames CONFIG_JSON FRAMES CHANNELS DISABLE_FAKE_BRIDGES
// Channel i of frame f holds (i * 7 + f) & 0xff. Prints "sent <frames whose SendData returned 1>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "UDPOutput.h"
#include "jsonutils.h"
#include "settings.h"

int main(int argc, char** argv) {
    if (argc < 5)
        return 2;
    Json::Value config;
    if (!LoadJsonFromFile(argv[1], config))
        return 2;
    SetSetting("DisableFakeNetworkBridges", atoi(argv[4]));
    int frames = atoi(argv[2]);
    std::vector<unsigned char> data(atoi(argv[3]));
    UDPOutput output(1, 1);
    if (!output.Init(config))
        return 1;
    output.StartingOutput();
    int sent = 0;
    for (int f = 0; f < frames; f++) {
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<unsigned char>((i * 7 + f) & 0xff);
        output.PrepData(data.data());
        sent += output.SendData(data.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    output.StoppingOutput();
    output.Close();
    printf("sent %d\n", sent);
    return 0;
}
