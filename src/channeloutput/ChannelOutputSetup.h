#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "channeloutput/processors/OutputProcessors.h"

// Channel ranges as (first channel, channel count), channels counted from 0.
using ChannelRange = std::pair<uint32_t, uint32_t>;
using ChannelRanges = std::vector<ChannelRange>;

// The outputs and the output processors, set up from the media directory's configuration files at start-up and
// driven by the frame pipeline. After start-up the lists are only read, so nothing here locks.
int InitializeChannelOutputs();
int PrepareChannelData(char* channelData);
int SendChannelData(const char* channelData);
void StartingOutput();
void StoppingOutput();
int CloseChannelOutputs();

// The channel ranges the outputs and processors read: widened to whole groups of 8 channels and merged where
// they touch, or precise and merged across gaps of up to 1025 channels. Never empty.
const ChannelRanges& GetOutputRanges(bool precise);
std::string GetOutputRangesAsString(bool precise, bool oneBased);

std::set<std::string> GetOutputTypes();
void OverlayOutputTestData(const std::set<std::string>& types, unsigned char* channelData, int stepCount,
                           float fractionOfCycle, int testType);

void SetChannelOutputFrameNumber(int frame);
void ResetChannelOutputFrameNumber();

std::string ChannelOutputJSON2CSV(const Json::Value& config);

// The plug-in an output entry names: type "LEDPanelMatrix" names its "subType" with the prefix "matrix-", older
// type names are replaced by their successors. Messages name the resolved type without the prefix.
void ResolveOutputType(const Json::Value& entry, std::string& prefix, std::string& type);

extern std::atomic<int> channelOutputFrame;
extern std::atomic<float> mediaElapsedSeconds;
