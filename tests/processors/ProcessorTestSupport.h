#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "channeloutput/processors/OutputProcessor.h"

using Bytes = std::vector<unsigned char>;

// A processor built from JSON text as the configuration file gives it; null for an unknown type.
std::unique_ptr<OutputProcessor> MakeProcessor(const std::string& json);

// Runs a processor once over a copy of the given channels, which start at channel 1 (index 0).
Bytes RunOnce(const OutputProcessor& p, Bytes channels);
