/*
 * Feeds hand-built E1.31, Art-Net and DDP datagrams to the bridge's store functions and checks the
 * channel buffer and the statistics rows that result. The fixture loads an input table and points
 * the global sequence at an object of its own; store() passes a packet in, frame() overlays the
 * bridged data and returns the buffer, and rows() flattens the statistics into strings. Universe
 * ids and start channels in the expectations come from the table in SetUp(). Counters live outside
 * the fixture, so tests reset them or compare before and after.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "BridgePackets.h"
#include "PluginTestSupport.h"
#include "Sequence.h"
#include "common.h"
#include "e131bridge.h"
#include "settings.h"

namespace {

// A bridge table loaded from "/config/ci-universes.json" storing into a sequence of the test's own.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        // Entries 20, 50, 60 and 70 are there to be left out: inactive, of type 7, in an input of
        // type "other", and in a disabled input.
        WriteTestFile(getQLXMediaDir("/config/ci-universes.json"), R"({"channelInputs": [
            {"type": "universes", "enabled": 1, "timeout": 60000, "universes": [
                {"active": 1, "id": 10, "universeCount": 3, "startChannel": 1, "channelCount": 510, "type": 0},
                {"active": 0, "id": 20, "startChannel": 2000, "channelCount": 10, "type": 0},
                {"active": 1, "id": 30, "startChannel": 3001, "channelCount": 512, "type": 2},
                {"active": 1, "id": 40, "startChannel": 8388600, "channelCount": 100, "type": 1, "address": "10.0.0.1"},
                {"active": 1, "id": 50, "startChannel": 1, "channelCount": 10, "type": 7}]},
            {"type": "other", "enabled": 1, "universes": [{"active": 1, "id": 60, "type": 0}]},
            {"type": "universes", "enabled": 0, "universes": [{"active": 1, "id": 70, "type": 0}]}]})");
        ASSERT_TRUE(LoadInputUniversesFromFile());
        ResetBytesReceived();
        own = std::make_unique<Sequence>();
        sequence = own.get();
    }
    // The global is cleared before the object is destroyed, so it does not point at freed memory
    // between tests.
    void TearDown() override {
        sequence = nullptr;
        own.reset();
    }

    static bool store(const std::vector<uint8_t>& p, bool (*fn)(uint8_t*, size_t, long long)) {
        std::vector<uint8_t> copy = p;
        return fn(copy.data(), copy.size(), GetTimeMS());
    }
    // The frame with the live bridged data laid over it.
    static const uint8_t* frame() {
        sequence->ProcessSequenceData(0);
        return reinterpret_cast<const uint8_t*>(sequence->getChannelBuffer());
    }
    // Statistics rows by "id", each as "startChannel bytes packets errors".
    static std::map<std::string, std::string> rows() {
        std::map<std::string, std::string> out;
        Json::Value stats = GetE131UniverseBytesReceived();
        for (const auto& r : stats["universes"])
            out[r["id"].asString()] = r["startChannel"].asString() + " " + r["bytesReceived"].asString() + " " +
                                      r["packetsReceived"].asString() + " " + r["errors"].asString();
        return out;
    }
    static std::vector<uint8_t> bytes(size_t count, uint8_t value) { return std::vector<uint8_t>(count, value); }

    std::unique_ptr<Sequence> own;
};

// Id 10 has a count of 3 and 510 channels, so it becomes 10, 11 and 12 starting at 1, 511 and
// 1021.
TEST_F(Bridge, TheTableExpandsUniverseCountsInFileOrder) {
    std::vector<std::string> ids;
    Json::Value stats = GetE131UniverseBytesReceived();
    // Only the table's rows: the ignored and sync counts that other tests leave behind outlive a reset.
    for (const auto& r : stats["universes"])
        if (r["id"].isInt())
            ids.push_back(r["id"].asString() + "@" + r["startChannel"].asString());
    EXPECT_EQ(ids, (std::vector<std::string>{"10@1", "11@511", "12@1021", "30@3001", "40@8388600"}));
}

TEST_F(Bridge, E131DataIsStoredAtItsUniverseWithSequenceGapsCounted) {
    // Universe 11 starts at channel 511, so its 510 channels fill indexes 510 to 1019; the
    // neighbours on both sides must stay 0.
    EXPECT_FALSE(store(e131Data(11, 5, bytes(510, 0x11)), Bridge_StoreData));
    const uint8_t* f = frame();
    EXPECT_EQ(f[509], 0);
    EXPECT_EQ(f[510], 0x11);
    EXPECT_EQ(f[1019], 0x11);
    EXPECT_EQ(f[1020], 0);
    // Going from 5 to 7 is one error, and so is a repeated 9. After 255 both 0 and 1 are accepted
    // as the next number, while 2 is a gap.
    struct Case {
        std::vector<int> sequence;
        int errors;
    } cases[] = {{{5, 7}, 1}, {{254, 255, 0}, 0}, {{255, 1}, 0}, {{255, 2}, 1}, {{3, 4, 5}, 0}, {{9, 9}, 1}};
    for (const auto& c : cases) {
        ResetBytesReceived();
        for (int s : c.sequence)
            store(e131Data(12, (uint8_t)s, {}), Bridge_StoreData);
        EXPECT_EQ(rows()["12"], "1021 0 " + std::to_string(c.sequence.size()) + " " + std::to_string(c.errors))
            << c.sequence[0];
    }
}

// The stored count is the smallest of the announced length, the channels carried and the entry's
// 512: 600 announced with 600 carried gives 512, with 200 carried 200.
TEST_F(Bridge, ArtDmxAndE131ShareTheTableAndStoreWhatArrived) {
    struct Case {
        std::vector<uint8_t> packet;
        bool (*fn)(uint8_t*, size_t, long long);
        uint8_t value;
        uint32_t stored; // channels from index 3000 on
    } cases[] = {
        {artDmx(30, 1, 600, bytes(600, 0x30)), Bridge_StoreArtNetData, 0x30, 512},
        {artDmx(30, 2, 100, bytes(100, 0x31)), Bridge_StoreArtNetData, 0x31, 100},
        {artDmx(30, 3, 600, bytes(200, 0x32)), Bridge_StoreArtNetData, 0x32, 200}, // announces more than it carries
        {e131Data(30, 4, bytes(50, 0x33)), Bridge_StoreData, 0x33, 50},            // E1.31 into an Art-Net entry
        {artDmx(30, 5, 0x7FFF, {}), Bridge_StoreArtNetData, 0, 0},
    };
    for (const auto& c : cases) {
        ResetBytesReceived();
        // A fresh Sequence keeps one case's channels from showing in the next. The assignment
        // frees the old object, so the global must be repointed before anything uses it.
        own = std::make_unique<Sequence>();
        sequence = own.get();
        EXPECT_FALSE(store(c.packet, c.fn));
        const uint8_t* f = frame();
        for (uint32_t i = 0; i < c.stored; i++)
            ASSERT_EQ(f[3000 + i], c.value) << i;
        EXPECT_EQ(f[3000 + c.stored], 0) << c.stored;
        EXPECT_EQ(rows()["30"], "3001 " + std::to_string(c.stored) + " 1 0") << c.stored;
    }
}

// Channel 8388600 is index 8388599, which leaves 9 of the 100 channels inside a buffer of 8388608.
TEST_F(Bridge, UniversesAtTheEndOfTheBufferAreCut) {
    store(e131Data(40, 1, bytes(100, 0x40)), Bridge_StoreData);
    const uint8_t* f = frame();
    EXPECT_EQ(f[QLXD_MAX_CHANNELS - 1], 0x40);
    EXPECT_EQ(f[8388598], 0);
}

TEST_F(Bridge, E131ErrorsSyncAndIgnoredPackets) {
    auto before = rows();
    EXPECT_TRUE(store(e131Sync(), Bridge_StoreData));
    EXPECT_FALSE(store(e131Data(10, 1, bytes(10, 1), 0xDD), Bridge_StoreData));
    EXPECT_FALSE(store(std::vector<uint8_t>(125, 0), Bridge_StoreData)); // shorter than the data header
    std::vector<uint8_t> shortData = e131Data(10, 1, {});
    shortData[21] = 4;
    shortData.resize(100);
    EXPECT_FALSE(store(shortData, Bridge_StoreData));
    EXPECT_FALSE(store(std::vector<uint8_t>(20, 0), Bridge_StoreData));
    std::vector<uint8_t> shortSync = e131Sync();
    shortSync.resize(43);
    EXPECT_FALSE(store(shortSync, Bridge_StoreData));
    EXPECT_FALSE(store(e131Data(999, 1, bytes(10, 1)), Bridge_StoreData));
    EXPECT_FALSE(store(artDmx(998, 1, 0x0203, {}), Bridge_StoreArtNetData));
    auto after = rows();
    // Five errors: the start code 0xDD, the E1.31 packets of 125, 100 and 20 bytes, and the sync
    // cut to 43 bytes.
    EXPECT_EQ(after["E1.31 Errors"], "- - - 5");
    // Field 1 is bytes, field 2 packets. An absent row reads as an empty string and counts as 0.
    auto count = [](const std::string& row, int field) { return row.empty() ? 0 : std::stoll(split(row, ' ')[field]); };
    EXPECT_EQ(count(after["E1.31 Sync"], 2) - count(before["E1.31 Sync"], 2), 1);
    EXPECT_EQ(count(after["Ignored"], 2) - count(before["Ignored"], 2), 2);
    // The E1.31 packet adds 110 + 10, the value of its length field, and the Art-Net one its
    // announced 0x203 (515), though it carries no channels.
    EXPECT_EQ(count(after["Ignored"], 1) - count(before["Ignored"], 1), 120 + 0x203);
    ResetBytesReceived();
    auto reset = rows();
    EXPECT_EQ(reset.count("E1.31 Errors"), 0u);
    EXPECT_EQ(reset["Ignored"], after["Ignored"]);
    EXPECT_EQ(reset["E1.31 Sync"], after["E1.31 Sync"]);
}

TEST_F(Bridge, DDPStoresAtItsOffsetAndPushesFrames) {
    EXPECT_TRUE(store(ddp(0x41, 1, 0, 300, bytes(300, 0xD0)), Bridge_StoreDDPData));
    // This packet lacks flag 0x01, so the handler returns false although the data is stored.
    EXPECT_FALSE(store(ddp(0x50, 2, 400, 10, bytes(10, 0xD1)), Bridge_StoreDDPData)); // with a time code
    const uint8_t* f = frame();
    EXPECT_EQ(f[0], 0xD0);
    EXPECT_EQ(f[299], 0xD0);
    EXPECT_EQ(f[300], 0);
    EXPECT_EQ(f[400], 0xD1);
    EXPECT_EQ(f[409], 0xD1);
    EXPECT_EQ(rows()["DDP"], "1-410 310 2 0");
    // Offsets at or past the buffer's end, datagrams shorter than their header (the second with a time code),
    // lengths past the datagram or the buffer, and sequence gaps.
    EXPECT_FALSE(store(ddp(0x40, 4, 0xFFFFFFF0u, 100, bytes(100, 1)), Bridge_StoreDDPData));
    // The offset above, 0xFFFFFFF0, plus 100 wraps to 84 in 32 bits, which would look like a valid
    // end. The one here is the first index past the buffer.
    EXPECT_FALSE(store(ddp(0x40, 5, QLXD_MAX_CHANNELS, 1, bytes(1, 1)), Bridge_StoreDDPData));
    EXPECT_FALSE(store(std::vector<uint8_t>{0x41, 0, 1, 1, 0, 0, 0, 0, 0}, Bridge_StoreDDPData));
    EXPECT_FALSE(store(std::vector<uint8_t>{0x51, 0, 1, 1, 0, 0, 0, 0, 0, 4, 0, 0}, Bridge_StoreDDPData));
    // Just 4 bytes fit before the buffer's end and the next packet carries 5, so the byte count
    // goes from 310 to 319. Sequence 0 after 6 adds no error.
    store(ddp(0x40, 6, QLXD_MAX_CHANNELS - 4, 100, bytes(100, 0xD2)), Bridge_StoreDDPData);
    store(ddp(0x40, 0, 1000, 1000, bytes(5, 0xD3)), Bridge_StoreDDPData);
    f = frame();
    EXPECT_EQ(f[QLXD_MAX_CHANNELS - 4], 0xD2);
    EXPECT_EQ(f[1004], 0xD3);
    EXPECT_EQ(f[1005], 0);
    // Four packets short or outside the buffer, and the gap from 2 to 6.
    EXPECT_EQ(rows()["DDP"], "1-8388608 319 4 5");
    // Id 250 gives false even with flag 0x01 set.
    EXPECT_FALSE(store(ddp(0x43, 0, 0, 1, bytes(1, 1), 250), Bridge_StoreDDPData));
}

// Removing the table first makes the load fail; the statistics must still give a "universes" array
// for callers to iterate.
TEST(BridgeStatistics, EmptyWithoutInput) {
    std::filesystem::remove(getQLXMediaDir("/config/ci-universes.json"));
    EXPECT_FALSE(LoadInputUniversesFromFile());
    ResetBytesReceived();
    Json::Value stats = GetE131UniverseBytesReceived();
    EXPECT_TRUE(stats["universes"].isArray());
}

} // namespace
