// The plug-in of an output whose board library was not found when qlx was built (QLX_PLUGIN_NAME and
// QLX_LIBRARY_NAME come from the build). It is built all the same so that a configured output says why it cannot
// run, rather than failing to load or pretending to drive hardware.
#include <string>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/OutputPlugin.h"

namespace {

class MissingLibraryOutput : public ChannelOutput {
public:
    using ChannelOutput::ChannelOutput;

    int Init(Json::Value) override {
        const std::string text = std::string(QLX_PLUGIN_NAME) + " was built without the " + QLX_LIBRARY_NAME +
                                 " library; install it and rebuild qlx to use this output";
        return RefuseInit(text + "\n", text);
    }
    int SendData(unsigned char*) override { return 0; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>&) override {}
};

} // namespace

QLX_OUTPUT_PLUGIN(MissingLibraryPlugin, QLX_PLUGIN_NAME, MissingLibraryOutput)
