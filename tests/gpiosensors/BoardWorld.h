#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "GPIOLineRequests.h"
#include "I2CUtils.h"
#include "PinWorld.h"
#include "pins/TmpFilePinCapabilities.h"

// One board for the whole test program: twenty file-backed pins "TF-1" to "TF-20" and a temporary root that stands
// for "/" (sysfs, "/dev", "/tmp"), with a fake "i2cdetect" first on PATH.
PinWorld& boardWorld();
std::string RootPath(const std::string& boardPath);
// Writes a file under the root, making its folders.
void WriteRootFile(const std::string& boardPath, const std::string& contents);
void RemoveRootTree(const std::string& boardPath);
void SetPin(const std::string& name, bool high);
bool PinLevel(const std::string& name);

// What the fake "i2cdetect" prints next, and the argument lines it was run with (one line per run).
void SetI2CDetectAnswer(const std::string& text);
std::vector<std::string> I2CDetectRuns();

// A file-backed pin whose line may be requested through libgpiod, so the manager asks for edge events on it.
class EdgePin : public TmpFilePinCapabilities {
public:
    EdgePin(const std::string& name, uint8_t chip, uint32_t line) : TmpFilePinCapabilities(name, 100 + line) {
        setGPIO(chip, line);
    }
    bool supportsGpiod() const override { return true; }
};

// Line requests answered with pipes: chips listed in lineCounts open, others do not. The test writes kernel edge
// records into the pipe of a line.
class PipeLineRequests : public GPIOLineRequests {
public:
    explicit PipeLineRequests(std::map<int, int> lineCounts) : lineCounts(std::move(lineCounts)) {}
    ~PipeLineRequests() override;

    int openChip(int chip) override;
    bool requestInput(int chip, unsigned int line, const std::string& consumer) override;
    int requestEdgeEvents(int chip, unsigned int line, Edges edges, const std::string& consumer) override;
    void releaseAll() override;

    // Writes one 16-byte event record (id 1 rising, 2 falling) for the line's descriptor.
    void sendEdge(int readFd, uint32_t id);

    std::vector<std::string> requests;

private:
    std::map<int, int> lineCounts;
    std::map<int, int> writeEnds;
};

// An I2C bus that answers word and byte reads from a table by command byte and records every operation as text:
// "open /dev/i2c-1 0x48", "rw 8c", "rb 84".
class I2CTable : public I2CBackend {
public:
    I2CTable();
    ~I2CTable() override;

    int open(const std::string& busDevice, int address) override;
    void close(int fd) override;
    int writeByte(int fd, uint8_t value) override;
    int readByteData(int fd, uint8_t reg) override;
    int writeByteData(int fd, uint8_t reg, uint8_t value) override;
    int writeI2CBlockData(int fd, uint8_t reg, const uint8_t* data, int length) override;
    int readWordData(int fd, uint8_t reg) override;

    std::map<uint8_t, int> answers;
    std::vector<std::string> ops;
};
