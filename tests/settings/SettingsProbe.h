#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "ThrowawayInstall.h"
#include "jsonutils.h"

// Runs settings_probe in its own throwaway installation: every run is a fresh process, as the store is filled
// during static initialisation and the directories are cached.
class SettingsProbeTest : public ::testing::Test {
protected:
    SettingsProbeTest() : probe(inst.AddProgram(ThrowawayInstall::BuiltTool("settings_probe"))) {}

    void WriteSettings(const std::string& text) const { inst.WriteFile("media/settings", text); }
    std::string Log() const { return inst.ReadFile("probe.log"); }

    // The probe's JSON report; the run itself (status, standard error) is left in lastRun.
    Json::Value Probe(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {});

    ThrowawayInstall inst;
    std::string probe;
    ProgramRun lastRun;
};
