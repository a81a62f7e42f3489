// The Vantor board on a scripted SPI backend, and tool packets handed to ProcessVantorPacket from a UDP socket of the
// test's own on loopback, with a sequence and recording outputs behind them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SPIUtils.h"
#include "SequenceFixture.h"
#include "Vantor.h"

namespace {

// A board behind SPI port 0: answers the detection frame with its model and firmware and records every frame.
class ScriptedBoard : public SPIBackend {
public:
    int open(int channel, int speedHz) override {
        opens.emplace_back(channel, speedHz);
        return openFails ? -1 : 7;
    }
    int transfer(int, const uint8_t* tx, uint8_t* rx, int length) override {
        frames.emplace_back(tx, tx + length);
        if (rx)
            memcpy(rx, reply.data(), std::min<size_t>(length, reply.size()));
        return shortBy ? length - shortBy : length;
    }
    void close(int) override { closes++; }

    std::vector<uint8_t> reply = std::vector<uint8_t>(8);
    int shortBy = 0;
    bool openFails = false;
    std::vector<std::pair<int, int>> opens;
    std::vector<std::vector<uint8_t>> frames;
    int closes = 0;
};

class Vantor : public SequenceFixture {
protected:
    void SetUp() override {
        SequenceFixture::SetUp();
        SPIUtils::SetBackend(&board);
        // Recording outputs over channels 0-7, 100-107 (where a pass-through at 100 lands) and 1116-1123.
        CloseChannelOutputs();
        std::string outputs;
        for (int start : {1, 101, 1117})
            outputs += std::string(outputs.empty() ? "" : ",") +
                       R"({"type": "TestOutput", "enabled": 1, "channelCount": 8, "startChannel": )" +
                       std::to_string(start) + R"(, "name": "T)" + std::to_string(start - 1) + R"(", "record": ")" +
                       log() + R"("})";
        WriteTestFile(getQLXMediaDir("/config/co-other.json"), R"({"channelOutputs": [)" + outputs + "]}");
        InitializeChannelOutputs();
        server = udpSocket();
        client = udpSocket();
    }
    void TearDown() override {
        releaseBoard();
        SPIUtils::SetBackend(nullptr);
        close(server);
        close(client);
        SequenceFixture::TearDown();
    }

    // Detection that finds no board closes the port the tests opened.
    void releaseBoard() {
        board.reply[0] = 0;
        board.shortBy = 0;
        board.openFails = false;
        DetectVantorHardware(0);
    }

    void boardAnswers(uint8_t model, uint8_t major, uint8_t minor) {
        board.reply = {model, major, minor, 0, 0, 0, 0, 0};
    }

    static int udpSocket() {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        return s;
    }

    // Hands the packet to ProcessVantorPacket as received from the client; returns the reply, empty when none.
    std::vector<uint8_t> exchange(std::vector<uint8_t> packet) {
        sockaddr_in from{};
        socklen_t size = sizeof(from);
        getsockname(client, reinterpret_cast<sockaddr*>(&from), &size);
        in_addr local{htonl(INADDR_LOOPBACK)};
        ProcessVantorPacket(server, &from, local, packet.data(), static_cast<int>(packet.size()));
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            return {};
        std::vector<uint8_t> reply(4096);
        ssize_t n = recv(client, reply.data(), reply.size(), 0);
        reply.resize(n > 0 ? n : 0);
        return reply;
    }

    static std::vector<uint8_t> toolPacket(uint8_t family, uint8_t command, size_t size = 8) {
        std::vector<uint8_t> p(std::max<size_t>(size, 7));
        memset(p.data(), 0x55, 5);
        p[5] = family;
        p[6] = command;
        p.resize(size);
        return p;
    }

    static std::vector<uint8_t> setData(uint8_t family, uint8_t stopSequence) {
        auto p = toolPacket(family, 1, VANTOR_PACKET_SIZE);
        p[7] = stopSequence;
        for (size_t i = 8; i < p.size(); i++)
            p[i] = static_cast<uint8_t>(i * 3);
        return p;
    }

    static std::vector<uint8_t> passThrough(int offset, uint8_t value) {
        std::vector<uint8_t> p(VANTOR_PACKET_SIZE, value);
        memset(p.data(), 0xCC, 5);
        p[5] = 0x55;
        p[6] = offset & 0xFF;
        p[7] = offset >> 8;
        return p;
    }

    // The "send" lines of one recording output, first 8 channels as hex.
    static std::vector<std::string> sentBy(const std::string& name) {
        std::vector<std::string> out;
        for (const auto& line : split(ReadWholeFile(log()), '\n')) {
            auto parts = split(line, ' ');
            if (parts.size() >= 3 && parts[0] == name && parts[1] == "send")
                out.push_back(parts[2]);
        }
        return out;
    }

    ScriptedBoard board;
    int server = -1;
    int client = -1;
};

TEST_F(Vantor, DetectionByModel) {
    struct Case {
        uint8_t model;
        int configure;
        int speed;
        const char* file;
        int fileSize;
        size_t frames; // detection, then the configuration twice when the file holds 1,024 bytes
    };
    for (const Case& c :
         {Case{3, 0, 0, "Vantor.ZUNOV2", 1024, 1}, Case{3, 1, 8000000, "Vantor.ZUNOV2", 1024, 3},
          Case{1, 1, 16000000, "Vantor.KX9V2-alpha", 1024, 3}, Case{1, 1, 16000000, "Vantor.KX9V2-alpha", 1000, 1},
          Case{129, 1, 16000000, "", 0, 1}, Case{77, 1, 8000000, "Vantor.ZUNO", 1024, 3}}) {
        SCOPED_TRACE(std::to_string(c.model) + " " + std::to_string(c.configure) + " " + std::to_string(c.fileSize));
        releaseBoard();
        board.opens.clear();
        board.frames.clear();
        std::string config(c.fileSize, '\0');
        for (int i = 0; i < c.fileSize; i++)
            config[i] = static_cast<char>(i + c.model);
        if (*c.file)
            WriteTestFile(getQLXMediaDir("/config/") + c.file, config);
        boardAnswers(c.model, 2, 7);
        EXPECT_EQ(DetectVantorHardware(c.configure), 1);
        std::vector<std::pair<int, int>> opens{{0, 8000000}};
        if (c.configure)
            opens.emplace_back(0, c.speed);
        EXPECT_EQ(board.opens, opens);
        ASSERT_EQ(board.frames.size(), c.frames);
        EXPECT_EQ(board.frames[0], std::vector<uint8_t>(VANTOR_SPI_FRAME));
        for (size_t f = 1; f < c.frames; f++) {
            ASSERT_EQ(board.frames[f].size(), static_cast<size_t>(VANTOR_SPI_FRAME));
            EXPECT_EQ(std::string(board.frames[f].begin(), board.frames[f].begin() + 1024), config);
            EXPECT_TRUE(
                std::all_of(board.frames[f].begin() + 1024, board.frames[f].end(), [](uint8_t b) { return !b; }));
        }
    }
}

TEST_F(Vantor, NoBoardLeavesNoPortOpen) {
    struct Case {
        uint8_t model;
        int shortBy;
        bool openFails;
    };
    for (const Case& c : {Case{0, 0, false}, Case{3, 1, false}, Case{3, 0, true}}) {
        SCOPED_TRACE(c.model * 100 + c.shortBy + c.openFails * 10);
        releaseBoard();
        board.opens.clear();
        boardAnswers(c.model, 1, 0);
        board.shortBy = c.shortBy;
        board.openFails = c.openFails;
        int closesBefore = board.closes;
        EXPECT_EQ(DetectVantorHardware(1), 0);
        EXPECT_EQ(board.opens.size(), 1u);
        EXPECT_EQ(board.closes - closesBefore, c.openFails ? 0 : 1);
        // No port: a query reports zeros where the board's answer goes.
        board.frames.clear();
        auto reply = exchange(toolPacket(0xCC, 0));
        ASSERT_EQ(reply.size(), 60u);
        EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 52, reply.end()), std::vector<uint8_t>(8));
        EXPECT_TRUE(board.frames.empty());
    }
}

TEST_F(Vantor, QueryCarriesTheBoardsAnswer) {
    boardAnswers(3, 2, 7);
    ASSERT_EQ(DetectVantorHardware(0), 1);
    auto reply = exchange(toolPacket(0xCD, 0));
    ASSERT_EQ(reply.size(), 60u);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 7),
              (std::vector<uint8_t>{0x55, 0x55, 0x55, 0x55, 0x55, 0xCD, 0}));
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 52, reply.end()), (std::vector<uint8_t>{3, 2, 7, 0, 0, 0, 0, 0}));
}

TEST_F(Vantor, SetDataWhileASequencePlaysThenGetData) {
    SampleSpec spec;
    spec.frames = 400;
    writeSequence(spec, "v.vseq");
    ASSERT_EQ(sequence->StartSequence("v.vseq", 0), 0);
    auto packet = setData(0xCC, 0);
    EXPECT_EQ(exchange(packet), (std::vector<uint8_t>{0x55, 0x55, 0x55, 0x55, 0x55, 0xCC, 1, 0xFF}));
    EXPECT_TRUE(sequence->IsSequenceRunning());
    auto stored = packet;
    stored[6] = 2;
    EXPECT_EQ(exchange(toolPacket(0xCC, 2)), stored);
    EXPECT_TRUE(exchange(toolPacket(0xCD, 2)).empty()); // the other family's file was never written
    sequence->CloseSequenceFile();
    // Nothing plays and no board is open: the file is stored, configuring fails.
    auto other = setData(0xCD, 1);
    EXPECT_EQ(exchange(other).back(), 0xFE);
    other[6] = 2;
    EXPECT_EQ(exchange(toolPacket(0xCD, 2)), other);
}

TEST_F(Vantor, ShortAndForeignPacketsGetNoReply) {
    for (auto packet :
         {toolPacket(0xCC, 0, 6), toolPacket(0xCC, 1, 1023), passThrough(5, 1), toolPacket(0xCE, 0),
          toolPacket(0xCC, 9), std::vector<uint8_t>{}, std::vector<uint8_t>{0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x55, 0}}) {
        if (packet.size() == VANTOR_PACKET_SIZE)
            packet.resize(1000);
        EXPECT_TRUE(exchange(packet).empty());
    }
    EXPECT_TRUE(sentBy("T0").empty());
}

TEST_F(Vantor, PassThroughReachesTheOutputsForOneFrame) {
    sequence->SendBlankingData();
    auto before = sentBy("T100").size();
    EXPECT_TRUE(exchange(passThrough(100, 0x5A)).empty());
    auto frames = sentBy("T100");
    ASSERT_EQ(frames.size(), before + 2);
    EXPECT_EQ(frames[before], "5a5a5a5a5a5a5a5a");
    EXPECT_EQ(frames[before + 1], "0000000000000000");
    EXPECT_EQ(sentBy("T1116").back(), "0000000000000000");
}

TEST_F(Vantor, PassThroughFramesStayInsideTheSPIFrame) {
    SetSetting("ZUNOEnabled", 1);
    boardAnswers(2, 1, 0);
    ASSERT_EQ(DetectVantorHardware(0), 1);
    const int lastPlaced = VANTOR_SPI_FRAME - 6 - VANTOR_PASS_THROUGH_DATA;
    for (int offset : {0, lastPlaced, lastPlaced + 1, 31757, 65535}) {
        SCOPED_TRACE(offset);
        board.frames.clear();
        exchange(passThrough(offset, 0xA5));
        ASSERT_EQ(board.frames.size(), 1u);
        const auto& f = board.frames[0];
        ASSERT_EQ(f.size(), static_cast<size_t>(VANTOR_SPI_FRAME));
        EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 6),
                  (std::vector<uint8_t>{0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x55}));
        size_t placed = std::count(f.begin(), f.end(), 0xA5);
        EXPECT_EQ(placed, offset <= lastPlaced ? static_cast<size_t>(VANTOR_PASS_THROUGH_DATA) : 0u);
        if (offset <= lastPlaced) {
            EXPECT_EQ(f[6 + offset], 0xA5);
        }
    }
    SetSetting("ZUNOEnabled", 0);
}

} // namespace
