// The plug-in of an output whose board library was not found when qlx was built (QLX_OUTPUT_TYPE and
// QLX_LIBRARY_NAME come from the build). It is built all the same so that a configured output says why it cannot
// run, rather than failing to load or pretending to drive hardware.
#include <string>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/OutputPlugin.h"

namespace {

constexpr OutputType STANDS_IN_FOR = findOutputType(QLX_OUTPUT_TYPE);
static_assert(!STANDS_IN_FOR.type.empty(), "a stand-in for a type the output type table lacks");

class MissingLibraryOutput : public ChannelOutput {
public:
    using ChannelOutput::ChannelOutput;

    int Init(Json::Value) override {
        const std::string text = std::string(STANDS_IN_FOR.plugin) + " was built without the " + QLX_LIBRARY_NAME +
                                 " library; install it and rebuild qlx to use this output";
        return RefuseInit(text + "\n", text);
    }
    int SendData(unsigned char*) override { return 0; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>&) override {}
};

} // namespace

// The stand-in carries the name of the output it replaces.
template <> constexpr OutputType outputTypeOf<MissingLibraryOutput>() {
    return STANDS_IN_FOR;
}

QLX_OUTPUT_PLUGIN(MissingLibraryPlugin, MissingLibraryOutput)
