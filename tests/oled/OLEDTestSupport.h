#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "I2CUtils.h"

// Records every plain write to the display's I2C device, as the panel would receive it.
class I2CWriteRecorder : public I2CBackend {
public:
    I2CWriteRecorder();
    ~I2CWriteRecorder() override;

    int open(const std::string& busDevice, int address) override;
    void close(int) override {}
    int writeByte(int, uint8_t) override { return -1; }
    int readByteData(int, uint8_t) override { return -1; }
    int writeByteData(int, uint8_t, uint8_t) override { return -1; }
    int writeI2CBlockData(int, uint8_t, const uint8_t*, int) override { return -1; }
    int write(int fd, const uint8_t* data, int length) override;

    std::vector<std::vector<uint8_t>> writes;
    std::string device;
    int address = -1;
    // Writes from this index on fail.
    size_t failFrom = SIZE_MAX;
};

// A panel model that takes the recorded writes as an SSD1306 (kind 0), SH1106 (1) or SSD1327 (2) would, and shows
// the picture as 0/255 pixels.
class PanelModel {
public:
    PanelModel(int width, int height, int kind) : width(width), height(height), kind(kind), ram(256 * 128, 0) {}

    void apply(const std::vector<std::vector<uint8_t>>& writes);
    bool lit(int x, int y) const;
    std::string pgm() const;

    int width, height, kind;

private:
    void command(uint8_t byte);
    void data(uint8_t byte);

    std::vector<uint8_t> ram;
    std::vector<uint8_t> pending;
    int column = 0, page = 0, colStart = 0, colEnd = 127, pageStart = 0, pageEnd = 7;
};

// Compares a PGM with tests/oled/golden/<name>.pgm; QLX_UPDATE_GOLDEN=1 writes it instead.
void ExpectGolden(const std::string& name, const std::string& pgm);

// A minimal HTTP server on 127.0.0.1:port: fixed replies by path, every request logged as "METHOD path body".
class FakeWebServer {
public:
    explicit FakeWebServer(int port);
    ~FakeWebServer();

    void reply(const std::string& path, const std::string& body);
    std::vector<std::string> log();
    // The log once it holds at least count requests, or as it is after a generous deadline. A request whose sender
    // gave up waiting for the answer may still be on its way in.
    std::vector<std::string> logOf(size_t count);
    void clearLog();
    // Takes requests but never answers them (they time out); the connections close when silence ends.
    void setSilent(bool silent);
    // Answers each request only after this many milliseconds, as a busy daemon would.
    void setDelay(int ms);

private:
    void serve();
    void answer(int client);

    int listenFd = -1;
    std::mutex lock;
    std::map<std::string, std::string> replies;
    std::vector<std::string> requests;
    std::vector<int> held;
    bool silent = false;
    int delayMs = 0;
    bool stopping = false;
    std::thread thread;
};
