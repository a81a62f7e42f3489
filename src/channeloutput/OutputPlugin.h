#pragma once

#include <string>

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

// Defines an output library's plug-in class and its entry point; used once in each plug-in library.
#define QLX_OUTPUT_PLUGIN(PluginClass, pluginName, OutputClass)                                                        \
    class PluginClass : public OutputPlugin<OutputClass> {                                                             \
    public:                                                                                                            \
        PluginClass() : OutputPlugin<OutputClass>(pluginName) {}                                                       \
    };                                                                                                                 \
    extern "C" QLXPlugins::Plugin* createPlugin() {                                                                    \
        return new PluginClass();                                                                                      \
    }
