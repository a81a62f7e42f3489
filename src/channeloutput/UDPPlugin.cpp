#include "Plugins.h"
#include "UDPOutput.h"

namespace {

class UDPPlugin : public QLXPlugins::Plugin, public QLXPlugins::ChannelOutputPlugin {
public:
    UDPPlugin() : QLXPlugins::Plugin("UDP") {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new UDPOutput(startChannel, channelCount);
    }
};

} // namespace

extern "C" QLXPlugins::Plugin* createPlugin() {
    return new UDPPlugin();
}
