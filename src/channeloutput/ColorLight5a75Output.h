#pragma once

#include <linux/if_packet.h>
#include <net/if.h>

#include <string>
#include <vector>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/ColorLightFrameSet.h"
#include "channeloutput/PanelOutputLayout.h"

// LED panels behind a ColorLight 5A-75 receiver card, sent as raw Ethernet frames out of one interface. Each card
// row holds one output's panels side by side; a refresh is one sendmmsg of every row frame.
class ColorLight5a75Output : public ChannelOutput {
public:
    ColorLight5a75Output(unsigned int startChannel, unsigned int channelCount);
    ~ColorLight5a75Output() override;

    std::string GetOutputType() const override { return "ColorLight Panels"; }
    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void OverlayTestData(unsigned char* channelData, int cycleNum, float percentOfCycle, int testType) override;
    bool SupportsTesting() const override { return true; }
    void DumpConfig() override;

    // Every message a refresh sends, with its bytes as they go out after the latest PrepData.
    ColorLightFrameSet& Frames() { return frames; }
    int SlowFrameCount() const { return slowFrameCount; }

    // A send that has not finished after this long is given up.
    static constexpr int SEND_LIMIT_MS = 22;

private:
    bool OpenSocket();
    int ChainPosition(const LEDPanel& panel) const;

    int width = 0;
    int height = 0;
    std::string interfaceName = "eth1";
    int fd = -1;
    int rowSize = 0;
    int slowFrameCount = 0;
    int rows = 0;
    bool oldLayout = false;
    std::vector<unsigned char> rowData;
    PanelOutputLayout layout;
    ifreq ifr{};
    sockaddr_ll addr{};
    ColorLightFrameSet frames;
};
