/*
 * Makes and measures media by running the ffmpeg and ffprobe command lines and checking their exit
 * status; a failed encode is reported as a test expectation, not thrown.
 */
#include "MediaFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "settings.h"

std::string MakeMedia(const std::string& folder, const std::string& name, const std::string& inputs,
                      const std::string& outputs) {
    std::string path = getQLXMediaDir(folder) + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int rc = -1;
    RunCapture("ffmpeg -nostdin -v error -y " + inputs + " " + outputs + " '" + path + "'", &rc);
    EXPECT_EQ(rc, 0) << path;
    return path;
}

std::string UseVLCFileOutputs() {
    // The initialiser of the static runs on the first call only, so later calls return the same
    // path without touching the setting again.
    static const std::string wav = [] {
        std::filesystem::create_directories(getQLXMediaDir("/tmp"));
        std::string path = getQLXMediaDir("/tmp/vlc-audio.wav");
        SetSetting("VLCOptions", "--aout=afile --audiofile-file=" + path + " --vout=dummy");
        return path;
    }();
    return wav;
}

double ProbeDuration(const std::string& path) {
    int rc = -1;
    std::string out = RunCapture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'", &rc);
    // Empty output is ruled out first because std::stod throws on an empty string.
    return rc == 0 && !out.empty() ? std::stod(out) : -1.0;
}
