#pragma once

#include <string>

#include "OutputTypes.h"
#include "Plugins.h"

class ChannelOutput;

// The plug-in class of an output library: it carries the plug-in's name and makes outputs of one class, which the
// caller owns. It holds no state of its own.
template <class Output> class OutputPlugin : public QLXPlugins::Plugin, public QLXPlugins::ChannelOutputPlugin {
public:
    explicit OutputPlugin(const std::string& name) : QLXPlugins::Plugin(name) {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new Output(startChannel, channelCount);
    }
};

// Defines an output library's plug-in class, named as the output type table names the output class, and its entry
// point; used once in each plug-in library.
#define QLX_OUTPUT_PLUGIN(PluginClass, OutputClass)                                                                    \
    class PluginClass : public OutputPlugin<OutputClass> {                                                             \
    public:                                                                                                            \
        PluginClass() : OutputPlugin<OutputClass>(std::string(outputTypeOf<OutputClass>().plugin)) {}                  \
    };                                                                                                                 \
    extern "C" QLXPlugins::Plugin* createPlugin() {                                                                    \
        return new PluginClass();                                                                                      \
    }
