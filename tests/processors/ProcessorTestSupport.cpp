/*
 * Builds a processor through the create method of a temporary list, which does not keep it, and
 * runs processors over a private copy of the channels.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include "channeloutput/processors/OutputProcessors.h"
#include "jsonutils.h"

std::unique_ptr<OutputProcessor> MakeProcessor(const std::string& json) {
    Json::Value config;
    EXPECT_TRUE(LoadJsonFromString(json, config)) << json;
    OutputProcessors list;
    return std::unique_ptr<OutputProcessor>(list.create(config));
}

Bytes RunOnce(const OutputProcessor& p, Bytes channels) {
    p.ProcessData(channels.data());
    return channels;
}
