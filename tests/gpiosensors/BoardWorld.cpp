/*
 * Provides the board that the GPIO tests run on: file-backed pins under a temporary root, line
 * requests made of pipes and an I2C bus answered from a table. The root and its fake i2cdetect are
 * set up once, on the first call of boardWorld, and the path helpers all go through that call. The
 * two fakes keep a text record of what was asked of them, which tests compare with what they
 * expect.
 */
#include "BoardWorld.h"

#include <linux/gpio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common.h"

PinWorld& boardWorld() {
    // The lambda runs only on the first call, so PATH gets the fake folder once, however many
    // tests ask for the board.
    static PinWorld& world = []() -> PinWorld& {
        static PinWorld w("", FakeMCP23S17::Bus::NoPort, std::make_unique<TmpFilePinProvider>());
        std::string root = w.root.path();
        std::filesystem::create_directories(root + "/bin");
        // The script appends its arguments to one file and prints another; while no answer file
        // exists it prints nothing.
        WriteWholeFile(root + "/bin/i2cdetect", "#!/bin/sh\necho \"$@\" >> \"" + root + "/i2cdetect-runs\"\ncat \"" +
                                                    root + "/i2c-answer\" 2>/dev/null\n");
        chmod((root + "/bin/i2cdetect").c_str(), 0755);
        std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (root + "/bin:" + path).c_str(), 1);
        return w;
    }();
    return world;
}

std::string RootPath(const std::string& boardPath) {
    return boardWorld().root.path() + boardPath;
}

void WriteRootFile(const std::string& boardPath, const std::string& contents) {
    std::string path = RootPath(boardPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteWholeFile(path, contents);
}

void RemoveRootTree(const std::string& boardPath) {
    std::filesystem::remove_all(RootPath(boardPath));
}

void SetPin(const std::string& name, bool high) {
    PinCapabilities::getPinByName(name).setValue(high);
}

bool PinLevel(const std::string& name) {
    return PinCapabilities::getPinByName(name).getValue();
}

void SetI2CDetectAnswer(const std::string& text) {
    WriteRootFile("/i2c-answer", text);
    // Dropping the log makes I2CDetectRuns count from this answer on.
    unlink(RootPath("/i2cdetect-runs").c_str());
}

std::vector<std::string> I2CDetectRuns() {
    std::string path = RootPath("/i2cdetect-runs");
    return FileExists(path) ? split(ReadWholeFile(path), '\n') : std::vector<std::string>{};
}

PipeLineRequests::~PipeLineRequests() {
    releaseAll();
}

// Answers the number of lines of a listed chip, and -1 for others.
int PipeLineRequests::openChip(int chip) {
    auto it = lineCounts.find(chip);
    return it == lineCounts.end() ? -1 : it->second;
}

bool PipeLineRequests::requestInput(int chip, unsigned int line, const std::string& consumer) {
    requests.push_back("input " + std::to_string(chip) + "/" + std::to_string(line) + " " + consumer);
    return true;
}

int PipeLineRequests::requestEdgeEvents(int chip, unsigned int line, Edges edges, const std::string& consumer) {
    const char* kind = edges == Edges::BOTH ? "both" : edges == Edges::RISING ? "rising" : "falling";
    requests.push_back(std::string(kind) + " " + std::to_string(chip) + "/" + std::to_string(line) + " " + consumer);
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // The caller watches the read end; the write end is kept under it so that sendEdge can find
    // it.
    writeEnds[fds[0]] = fds[1];
    return fds[0];
}

void PipeLineRequests::releaseAll() {
    for (auto& [readFd, writeFd] : writeEnds) {
        close(readFd);
        close(writeFd);
    }
    // Forgets the closed descriptors, so that the destructor running after an earlier release does
    // not close numbers that may be in use again.
    writeEnds.clear();
}

void PipeLineRequests::sendEdge(int readFd, uint32_t id) {
    gpioevent_data record{};
    static_assert(sizeof(record) == 16);
    record.timestamp = 1;
    record.id = id;
    // at() throws for a descriptor that requestEdgeEvents did not hand out or that was released.
    if (write(writeEnds.at(readFd), &record, sizeof(record)) != (ssize_t)sizeof(record))
        perror("edge record");
}

I2CTable::I2CTable() {
    // The backend is a plain pointer to this object, so the destructor takes it back. Only one
    // table can be in force at a time.
    I2CUtils::SetBackend(this);
}

I2CTable::~I2CTable() {
    I2CUtils::SetBackend(nullptr);
}

int I2CTable::open(const std::string& busDevice, int address) {
    char text[64];
    snprintf(text, sizeof(text), "open %s 0x%02x", busDevice.c_str(), address);
    ops.push_back(text);
    // A made-up handle, not a real descriptor, which is why close does nothing with it.
    return 7;
}

void I2CTable::close(int) {}

int I2CTable::writeByte(int, uint8_t) {
    return -1;
}

int I2CTable::writeByteData(int, uint8_t, uint8_t) {
    return -1;
}

int I2CTable::writeI2CBlockData(int, uint8_t, const uint8_t*, int) {
    return -1;
}

int I2CTable::readByteData(int, uint8_t reg) {
    char text[16];
    snprintf(text, sizeof(text), "rb %02x", reg);
    ops.push_back(text);
    // Looks before it reads, as answers[reg] alone would add a 0 for an unknown register instead
    // of failing with -1.
    return answers.count(reg) ? answers[reg] : -1;
}

int I2CTable::readWordData(int, uint8_t reg) {
    char text[16];
    snprintf(text, sizeof(text), "rw %02x", reg);
    ops.push_back(text);
    return answers.count(reg) ? answers[reg] : -1;
}
