#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One cape detection run: finds the cape's EEPROM or an image standing in for it, reads its container into a
// private temporary folder, installs what it carries (install mode) and keeps every file it carries in memory.
class CapeInfo {
public:
    // Runs a tool with its arguments and returns its standard output.
    using ToolRunner = std::function<std::string(const std::string& program, const std::vector<std::string>& args)>;

    // The whole detection run.
    explicit CapeInfo(bool readOnly);
    // A record for reading one image into an existing folder, with the archive tools run through the given runner.
    CapeInfo(const std::string& eepromFile, const std::string& tempDir, ToolRunner runTool);

    void parseEEPROM();
    void processEEPROM();
    std::string mapV5Config(const std::string& path);
    void findCapeEEPROM();
    void loadFiles();

    static void getFileList(const std::string& path, const std::string& prefix, std::vector<std::string>& list);

    // One 10 ms wait between I2C checks; tests replace it.
    static std::function<void()> i2cWait;

    bool readOnly = true;
    int i2cBus = 1;
    std::string eepromFile;
    std::string eepromLocation;
    std::string tempDir;
    std::string capeName;
    std::string capeVersion;
    std::string serialNumber;
    std::map<std::string, std::vector<std::string>> keyValues;
    bool corrupt = false;
    std::map<std::string, std::vector<uint8_t>> files;

private:
    void readFileRecord(FILE* file, int type, int length, std::vector<char>& buffer);
    void extractArchive(int type, const std::string& archive);
    bool archiveIsSafe(int type, const std::string& archive);
    bool waitForFile(const std::string& path, int checks);
    void probeEEPROM();

    ToolRunner runTool;
};
