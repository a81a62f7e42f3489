/*
 * Turns channel data into card rows and sends them as raw Ethernet frames. Init works out the
 * geometry, allocates rowData, opens the socket and has the frame set build messages that point
 * into rowData. After that PrepData rewrites the bytes of rowData in place and SendData hands the
 * same messages to the kernel, so its channel argument goes unused. The messages stay valid as
 * long as rowData is not reallocated, and PrepData must run before SendData for a frame to show
 * new values.
 */
#include "channeloutput/ColorLight5a75Output.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "SafeJson.h"
#include "Warnings.h"
#include "channeloutput/BufferBudget.h"
#include "log.h"

namespace {

// The same bytes as DESTINATION in ColorLightFrameSet.cpp. This copy goes into the bind address,
// while each frame carries its own in its header.
constexpr uint8_t CARD_ADDRESS[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr const char* SLOW_WARNING = "Repeated frames taking more than 20ms to send to ColorLight";

// The steady clock does not jump when the system time is set, so differences between two readings
// hold as elapsed time.
int64_t monotonicMS() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// 500 µs, resumed for the rest when a signal cuts it short.
void pause500us() {
    timespec left{0, 500000};
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

} // namespace

ColorLight5a75Output::ColorLight5a75Output(unsigned int start, unsigned int count) : ChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ColorLight5a75Output::ColorLight5a75Output(%u, %u)\n", start, count);
}

ColorLight5a75Output::~ColorLight5a75Output() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ColorLight5a75Output::~ColorLight5a75Output()\n");
    // fd is -1 until OpenSocket has run. A socket left behind by a failed Init is closed here too.
    if (fd >= 0)
        close(fd);
}

// Returns 0 as soon as a step fails. The order matters: geometry first, then the memory budget,
// the buffer, the socket and last the frames.
int ColorLight5a75Output::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ColorLight5a75Output::Init(JSON)\n");
    const Json::Value& version = memberOf(config, "cfgVersion");
    // A missing version counts as the old layout, as does any version below 2. ChainPosition
    // depends on this flag.
    oldLayout = version.isNull() || intOf(version, 0) < 2;
    if (!layout.Configure(config, startChannel, {1.0f, "", oldLayout}))
        return 0;
    // Computed in 64 bits so that the budget check sees the true sizes before they are narrowed to
    // int. With 8 outputs of 32-row panels, 64 pixels wide and 4 to a chain, this gives 256 rows
    // of 64 × 4 × 3 = 768 bytes.
    int64_t cardRows = (int64_t)layout.outputCount * layout.panelHeight;
    int64_t cardRowSize = (int64_t)layout.panelWidth * layout.longestChain * 3;
    if (!FitsBufferBudget("ColorLight output", ColorLightFrameSet::BufferBytes(cardRows, cardRowSize)))
        return 0;
    width = layout.width();
    height = layout.height();
    rows = (int)cardRows;
    channelCount = layout.channelCount();
    rowSize = (int)cardRowSize;
    rowData.assign((size_t)rows * rowSize, 0);

    std::string name = textOf(memberOf(config, "interface"));
    // Without an interface in the configuration the member's default name stays.
    if (!name.empty())
        interfaceName = name;
    if (!OpenSocket())
        return 0;
    // Build stores pointers into rowData, so the buffer must already have its final size here.
    frames.Build(rows, rowSize, rowData.data());
    layout.CreateAutoOverlayModel(config, channelCount);
    return ChannelOutput::Init(config);
}

bool ColorLight5a75Output::OpenSocket() {
    fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 255);
    if (fd < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error creating raw socket: %s\n", strerror(errno));
        WarningHolder::AddWarning("ColorLight: Error creating raw socket");
        return false;
    }
    // Zeroing the request also supplies the terminator, since the copy below leaves it out.
    memset(&ifr, 0, sizeof(ifr));
    // The request holds 15 characters and the terminator; a longer name would be cut into another interface's.
    bool fits = interfaceName.size() < sizeof(ifr.ifr_name);
    if (fits)
        memcpy(ifr.ifr_name, interfaceName.c_str(), interfaceName.size());
    // A name that does not fit skips the ioctl, and errno is then left out of the message because
    // no call has set it.
    if (!fits || ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error getting index of %s interface: %s\n", interfaceName.c_str(),
               fits ? strerror(errno) : "name longer than 15 characters");
        WarningHolder::AddWarning("ColorLight: Error getting index of interface " + interfaceName);
        return false;
    }
    addr = sockaddr_ll{};
    addr.sll_family = AF_PACKET;
    addr.sll_ifindex = ifr.ifr_ifindex;
    addr.sll_halen = 6;
    memcpy(addr.sll_addr, CARD_ADDRESS, 6);
    // Binding ties the socket to the interface, which is why the messages carry no destination
    // address of their own.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "bind() failed\n");
        WarningHolder::AddWarning("ColorLight: Could not bind to interface " + interfaceName);
        return false;
    }
    return true;
}

// The socket stays open here; the destructor closes it.
int ColorLight5a75Output::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ColorLight5a75Output::Close()\n");
    return ChannelOutput::Close();
}

// Slot of a panel within a card row. With a longest chain of 4, panel 0 takes slot 3 and panel 3
// takes slot 0; in the old layout the panel number is the slot.
int ColorLight5a75Output::ChainPosition(const LEDPanel& panel) const {
    return oldLayout ? panel.panelNumber : layout.longestChain - 1 - panel.panelNumber;
}

void ColorLight5a75Output::PrepData(unsigned char* channelData) {
    layout.matrix->OverlaySubMatrices(channelData);
    // The pixel map's entries count from the output's start channel, not from the start of the
    // channel buffer.
    const unsigned char* matrix = channelData + startChannel;
    const unsigned char* gamma = layout.gammaTable.data();
    int pw = layout.panelWidth, ph = layout.panelHeight, chain = layout.longestChain;
    layout.ForEachPanel([&](int o, const LEDPanel& panel) {
        const int* map = panel.pixelMap.data();
        int p = ChainPosition(panel);
        for (int r = 0; r < ph; r++) {
            // Outputs are stacked by panel height, and a row holds one slot per chain position.
            // For 64 × 32 panels in chains of 4, output 1, row 2, slot 3 starts at ((1 × 32 + 2) ×
            // 4 + 3) × 64 × 3 = byte 26688.
            unsigned char* out = rowData.data() + ((size_t)(o * ph + r) * chain + p) * pw * 3;
            const int* in = map + (size_t)r * pw * 3;
            for (int i = 0; i < pw * 3; i++)
                out[i] = gamma[matrix[in[i]]];
        }
    });
}

int ColorLight5a75Output::SendData(unsigned char*) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "ColorLight5a75Output::SendData(%p)\n", (void*)rowData.data());
    int64_t started = monotonicMS();
    std::vector<mmsghdr>& msgs = frames.messages();
    int total = (int)msgs.size();
    // There are no messages until Init has built the frames.
    if (!total)
        return 0;
    // MSG_DONTWAIT makes a full queue return at once, so the time limit is kept by the loop below
    // and not left to the kernel. An error (-1) counts as nothing sent.
    int sent = std::max(0, sendmmsg(fd, msgs.data(), total, MSG_DONTWAIT));
    int retries = 0;
    while (sent < total) {
        // sendmmsg may take just the first part of the list, so each attempt goes on from the
        // first unsent message and keeps the frames in order.
        int more = sendmmsg(fd, msgs.data() + sent, total - sent, MSG_DONTWAIT);
        if (more > 0)
            sent += more;
        if (sent >= total)
            break;
        retries++;
        int elapsed = (int)(monotonicMS() - started);
        if (elapsed >= SEND_LIMIT_MS) {
            int err = errno;
            LogWarn(QLXLogger::INSTANCE.ChannelOut,
                    "sendmmsg() failed for ColorLight output (Socket: %d   output count: %d/%d   time: %dms) with "
                    "error: %d   %s, errorcount: %d\n",
                    fd, sent, total, elapsed, err, strerror(err), retries);
            // Counts late frames in a row: the first three are merely logged, and the fourth
            // raises the timed warning.
            if (++slowFrameCount > 3) {
                LogWarn(QLXLogger::INSTANCE.ChannelOut, "%s\n", SLOW_WARNING);
                WarningHolder::AddWarningTimeout(SLOW_WARNING, 30);
            }
            // The unsent messages of this refresh are dropped. The return value is the same as for
            // a complete send.
            return channelCount;
        }
        pause500us();
    }
    // One refresh sent in full ends the run of late frames.
    slowFrameCount = 0;
    return channelCount;
}

void ColorLight5a75Output::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    layout.GetRequiredChannelRanges(addRange);
}

void ColorLight5a75Output::OverlayTestData(unsigned char* channelData, int cycleNum, float, int testType) {
    layout.DrawTestImages(channelData, cycleNum, testType, [this](int, int, const LEDPanel& panel) {
        return oldLayout ? layout.longestChain - 1 - panel.panelNumber : panel.panelNumber + 1;
    });
}

void ColorLight5a75Output::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ColorLight5a75Output::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Width          : %d\n", width);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Height         : %d\n", height);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Rows           : %d\n", rows);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Row Size       : %d\n", rowSize);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    m_fd           : %d\n", fd);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Outputs        : %d\n", layout.outputCount);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Longest Chain  : %d\n", layout.longestChain);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Inverted Data  : %d\n", layout.invertedData);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Interface      : %s\n", interfaceName.c_str());
    ChannelOutput::DumpConfig();
}
