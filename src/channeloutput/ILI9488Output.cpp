/*
 * Drives the panel by storing straight into the GPIO registers, one byte at a time over eight data
 * pins and a strobe. Init sets the pins up, builds the byte table and sends the set-up commands
 * before the threaded base class is initialised. After that RawSendData writes whole frames
 * through the same StreamByte that the commands use. Close and the destructor both stop the send
 * thread before anything it relies on changes.
 */
#include "channeloutput/ILI9488Output.h"

#include <algorithm>
#include <initializer_list>

#include "SafeJson.h"
#include "Warnings.h"
#include "common.h"
#include "log.h"

namespace {

// Held low while the output runs and again when it closes; GPIO 7 is only made an output.
constexpr int HELD_LOW_PIN = 4;
constexpr int SPARE_PIN = 7;
constexpr long SLEEP_OUT_WAIT_NS = 100 * 1000 * 1000;

constexpr uint8_t SLEEP_OUT = 0x11;
constexpr uint8_t MEMORY_ACCESS_CONTROL = 0x36;
constexpr uint8_t POSITIVE_GAMMA = 0xE0;
constexpr uint8_t NEGATIVE_GAMMA = 0xE1;
constexpr uint8_t FRAME_RATE_CONTROL = 0xB1;
constexpr uint8_t INTERFACE_MODE_CONTROL = 0xB0;
constexpr uint8_t INTERFACE_PIXEL_FORMAT = 0x3A;
constexpr uint8_t COLUMN_ADDRESS_SET = 0x2A;
constexpr uint8_t PAGE_ADDRESS_SET = 0x2B;
constexpr uint8_t DISPLAY_ON = 0x29;
constexpr uint8_t MEMORY_WRITE = 0x2C;
constexpr uint8_t NOP = 0x00;

// The mask of one pin within a 32-bit register, so gpio has to be 0 to 31.
uint32_t bit(int gpio) {
    return 1u << gpio;
}

} // namespace

ILI9488Output::ILI9488Output(unsigned int start, unsigned int count) : ThreadedChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ILI9488Output::ILI9488Output(%u, %u)\n", start, count);
    doubleBuffered = 1;
}

ILI9488Output::~ILI9488Output() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ILI9488Output::~ILI9488Output()\n");
    // The send thread stores into the mapped block: it stops before the block is unmapped.
    StopOutputThread();
}

int ILI9488Output::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ILI9488Output::Init(JSON)\n");
    // The depth is read before the panel is set up, because SendSetUp picks the pixel format from
    // it.
    bpp = intOf(memberOf(config, "bpp"), bpp);
    // The frame copy never holds more than the panel shows; a shorter one leaves the rest of the panel black.
    LimitChannelCount("ILI9488", CHANNELS);
    if (!ILI9488_Init()) {
        WarningHolder::AddWarning("ILI9488: Could not map the GPIO registers from /dev/gpiomem");
        return 0;
    }
    return ThreadedChannelOutput::Init(config);
}

bool ILI9488Output::ILI9488_Init() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ILI9488Output::ILI9488_Init()\n");
    if (!registers.Map())
        return false;
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Initializing GPIO pins for output\n");
    // The pins have to be outputs before the first store, since SendSetUp further down already
    // drives the bus.
    for (int gpio : {HELD_LOW_PIN, WR_PIN, DC_PIN, 22, 23, 24, 10, 25, 9, 11, 8, SPARE_PIN})
        registers.MakeOutput(gpio);

    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Initializing data lookup table\n");
    // Precomputes the pins to raise for every byte value, so sending a byte needs no loop over its
    // bits. Bit n belongs to DATA_PINS[n]: 0x05 has bits 0 and 2, hence GPIO 22 and 24, which
    // gives 0x01400000.
    for (int b = 0; b < 256; b++) {
        uint32_t bits = 0;
        for (int n = 0; n < 8; n++) {
            if (b & (1 << n))
                bits |= bit(DATA_PINS[n]);
        }
        byteTable[b] = bits;
    }
    // Covers the eight data pins and the strobe but not the data/command line, which therefore
    // keeps its level from byte to byte.
    clearMask = byteTable[0xFF] | bit(WR_PIN);
    dcBit = bit(DC_PIN);
    wrBit = bit(WR_PIN);
    registers.WithStores([&](const auto& stores) { stores.Clear(bit(HELD_LOW_PIN)); });

    SendSetUp();
    // Set only once the panel is configured. RawSendData ignores frames until then.
    initialised = 1;
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Initialization complete\n");
    return true;
}

// Selects the full panel as the target of pixel writes. Each command takes a first and a last
// index, high byte first: the last column 319 is sent as 0x01, 0x3F and the last row 479 as 0x01,
// 0xDF.
void ILI9488Output::SendAddressWindow() {
    for (uint8_t command : {COLUMN_ADDRESS_SET, PAGE_ADDRESS_SET}) {
        int last = (command == COLUMN_ADDRESS_SET ? COLUMNS : ROWS) - 1;
        ILI9488_Command(command);
        for (int data : {0, 0, last >> 8, last & 0xFF})
            ILI9488_Data((uint8_t)data);
    }
}

// The pixel format chosen here has to match DrawFrame: a bpp of 16 gives 0x55 and two bytes per
// pixel, while any other value gives 0x66 and three.
void ILI9488Output::SendSetUp() {
    struct Step {
        uint8_t command;
        std::initializer_list<uint8_t> data;
    };
    const Step steps[] = {
        {MEMORY_ACCESS_CONTROL, {0x88}},
        {POSITIVE_GAMMA, {0x00, 0x04, 0x0E, 0x08, 0x17, 0x0A, 0x40, 0x79, 0x4D, 0x07, 0x0E, 0x0A, 0x1A, 0x1D, 0x0F}},
        {NEGATIVE_GAMMA, {0x00, 0x1B, 0x1F, 0x02, 0x10, 0x05, 0x32, 0x34, 0x43, 0x02, 0x0A, 0x09, 0x33, 0x37, 0x0F}},
        {FRAME_RATE_CONTROL, {0x00}},
        {INTERFACE_MODE_CONTROL, {0x00}},
        {INTERFACE_PIXEL_FORMAT, {(uint8_t)(bpp == 16 ? 0x55 : 0x66)}},
    };
    ILI9488_Command(SLEEP_OUT);
    // The controller needs time to wake up before it takes further commands.
    SleepNanoseconds(SLEEP_OUT_WAIT_NS);
    for (const Step& step : steps) {
        ILI9488_Command(step.command);
        for (uint8_t data : step.data)
            ILI9488_Data(data);
    }
    SendAddressWindow();
    ILI9488_Command(DISPLAY_ON);
    SendAddressWindow();
}

// A low data/command line marks the byte as a command, a high one as data. The line is set before
// StreamByte raises the strobe, as the panel samples it together with the byte.
template <class Stores> void ILI9488Output::Command(const Stores& stores, uint8_t command) const {
    stores.Clear(dcBit);
    StreamByte(stores, command);
}

template <class Stores> void ILI9488Output::Data(const Stores& stores, uint8_t data) const {
    stores.Set(dcBit);
    StreamByte(stores, data);
}

template <class Stores> void ILI9488Output::StreamByte(const Stores& stores, uint8_t data) const {
    // Data pins and the strobe low, the byte's pins high, then the strobe's rising edge latches the byte.
    stores.Clear(clearMask);
    // Set only raises pins, so the data pins must have been cleared first or bits of the previous
    // byte would remain.
    stores.Set(byteTable[data]);
    stores.Set(wrBit);
}

template <class Stores>
void ILI9488Output::DrawFrame(const Stores& stores, const uint8_t* channels, int available) const {
    Command(stores, MEMORY_WRITE);
    // One store serves the whole frame, since StreamByte leaves this line alone.
    stores.Set(dcBit);
    if (bpp == 16) {
        for (int p = 0; p < PIXELS; p++) {
            const int c = 3 * p;
            uint8_t rgb[3] = {0, 0, 0};
            // The frame may end inside a pixel. With 4 channels available, pixel 1 starts at
            // channel offset 3 and gets only its red value; green and blue stay 0, as do all later
            // pixels.
            if (c + 3 <= available)
                std::copy(channels + c, channels + c + 3, rgb);
            else if (c < available)
                std::copy(channels + c, channels + available, rgb);
            // Packs 5 bits of red, 6 of green and 5 of blue, sent high byte first. The colour 255,
            // 128, 64 becomes 0xF800 + 0x0400 + 0x08 = 0xFC08.
            uint16_t v = (uint16_t)((rgb[0] & 0xF8) << 8 | (rgb[1] & 0xFC) << 3 | rgb[2] >> 3);
            StreamByte(stores, (uint8_t)(v >> 8));
            StreamByte(stores, (uint8_t)v);
        }
    } else {
        for (int i = 0; i < available; i++)
            StreamByte(stores, channels[i]);
        // Pads up to the 460800 bytes of a full panel, so that old pixels do not stay visible
        // behind a short frame.
        for (int i = available; i < CHANNELS; i++)
            StreamByte(stores, 0);
    }
    // A new command ends the memory write, so later bus activity is not taken as pixels.
    Command(stores, NOP);
}

void ILI9488Output::ILI9488_Command(uint8_t command) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "ILI9488_Command(0x%02x)\n", command);
    registers.WithStores([&](const auto& stores) { Command(stores, command); });
}

void ILI9488Output::ILI9488_Data(uint8_t data) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "ILI9488_Data(0x%02x)\n", data);
    registers.WithStores([&](const auto& stores) { Data(stores, data); });
}

void ILI9488Output::ILI9488_Cleanup() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ILI9488_Cleanup()\n");
    // Close can run after the mapping failed, and then there are no registers to store into.
    if (registers.mapped())
        registers.WithStores([&](const auto& stores) { stores.Clear(bit(HELD_LOW_PIN)); });
}

void ILI9488Output::RawSendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "ILI9488Output::RawSendData(%p)\n", channelData);
    if (!initialised)
        return;
    const int available = (int)std::min<unsigned int>(channelCount, CHANNELS);
    // The whole frame is written inside one WithStores call, unlike the set-up commands, which
    // make one call per byte.
    registers.WithStores([&](const auto& stores) { DrawFrame(stores, channelData, available); });
}

int ILI9488Output::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ILI9488Output::Close()\n");
    // The thread stops first, or a frame could still be on the bus while the pin is pulled low.
    StopOutputThread();
    ILI9488_Cleanup();
    return ThreadedChannelOutput::Close();
}

void ILI9488Output::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // Asks for the range of the full panel, even when channelCount is smaller.
    addRange(startChannel, startChannel + CHANNELS - 1);
}

void ILI9488Output::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ILI9488Output::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Columns: %d\n", COLUMNS);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Rows   : %d\n", ROWS);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Pixels : %d\n", PIXELS);
    ThreadedChannelOutput::DumpConfig();
}
