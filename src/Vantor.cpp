/*
 * Finds a Vantor board on SPI, sends it its stored configuration, and answers the network packets
 * that query or change it. DetectVantorHardware opens the port and keeps it in vantorSpi;
 * configuring and passing data to the board need that port, so detection has to succeed first.
 * ProcessVantorPacket lets the parser classify a packet and hands it to one handler, which usually
 * builds a fixed-size reply and sends it to the sender. Configurations pass through files: a
 * received one is saved first, then read back and sent to the board.
 */
#include "Vantor.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ChannelOutputThread.h"
#include "Player.h"
#include "ReplacementFile.h"
#include "SPIUtils.h"
#include "Sequence.h"
#include "log.h"
#include "netutils.h"
#include "settings.h"

namespace {

// Used until the board has named its model; the port is then reopened at the model's own speed.
constexpr int DETECT_SPEED = 8000000;
// The header and network block fill bytes 0-51, and the board's eight bytes 52-59 make 60. The
// configure reply ends one byte after the network block. The set-data reply has its status in byte
// 7.
constexpr int QUERY_REPLY = 60;
constexpr int CONFIGURE_REPLY = 53;
constexpr int SET_DATA_REPLY = 8;
constexpr int NETWORK_BLOCK = 7;
// The channels a pass-through clears before it places its data.
constexpr int PASS_THROUGH_CLEARED = 4096;

// Command numbers in replies.
enum Command { QUERY_HARDWARE = 0, SET_DATA = 1, GET_DATA = 2, CONFIGURE_PLAYER = 3 };

// The board's port: opened by detection, kept while a board answers.
std::unique_ptr<SPIUtils> vantorSpi;

// code is the first byte of the board's detection reply, and configFile is a name inside the
// config directory.
struct Model {
    int code;
    const char* text;
    const char* configFile; // null: nothing to send
    int speed;
};

const Model MODELS[] = {{1, "KX9 v2.x", "Vantor.KX9V2-alpha", 16000000},
                        {2, "ZUNO v1.x", "Vantor.ZUNOV1", 8000000},
                        {3, "ZUNO v2.x", "Vantor.ZUNOV2", 8000000},
                        {129, "Partner board", nullptr, 16000000}};
// A board with an unlisted code still counts as detected and gets these settings.
const Model UNKNOWN_MODEL = {0, "UNKNOWN", "Vantor.ZUNO", 8000000};

const Model& modelFor(int code) {
    for (const Model& m : MODELS)
        if (m.code == code)
            return m;
    return UNKNOWN_MODEL;
}

void sleepMS(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// length bytes must be readable at data; nothing is formatted unless debug logging is on.
void dump(const char* title, const void* data, int length) {
    if (WillLog(LOG_DEBUG, QLXLogger::INSTANCE.Settings))
        HexDump(title, data, length, QLXLogger::INSTANCE.Settings);
}

std::string configPath(const char* name) {
    std::string path = getQLXMediaDir("/config") + "/" + name;
    return path.substr(0, 1023);
}

// family is byte 5 of a packet. Saving and reading back both choose the file here, so they agree
// on its name.
const char* familyFile(unsigned char family) {
    return family == 0xCD ? "Vantor.KX9V2-alpha" : "Vantor.ZUNO";
}

void sendReply(int socket, sockaddr_in* to, const unsigned char* reply, int length) {
    if (sendto(socket, reply, length, 0, reinterpret_cast<sockaddr*>(to), sizeof(*to)) < 0)
        LogDebug(QLXLogger::INSTANCE.Settings, "ERROR: sentto failed\n");
}

// Sends a frame of zeros and receives the answer into the same buffer, which must hold
// VANTOR_SPI_FRAME bytes. Without a port the result is -1, so comparing with the frame size
// catches that and a short transfer alike.
int VantorDetectHardware(SPIUtils* spi, unsigned char* buffer) {
    LogDebug(QLXLogger::INSTANCE.Settings, "VantorDetectHardware(%p)\n", static_cast<void*>(spi));
    memset(buffer, 0, VANTOR_SPI_FRAME);
    return spi ? spi->xfer(buffer, buffer, VANTOR_SPI_FRAME) : -1;
}

// Returns the bytes read, 0 for an empty file, or -1 when it cannot be opened. The buffer must
// hold VANTOR_MAX_CONFIG bytes, and a longer file is cut there.
int VantorReadConfig(const std::string& name, unsigned char* buffer) {
    LogDebug(QLXLogger::INSTANCE.Settings, "VantorReadConfig(%s, %p)\n", name.c_str(), static_cast<void*>(buffer));
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LogErr(QLXLogger::INSTANCE.Settings, "Error opening Vantor hardware config file %s\n", name.c_str());
        return -1;
    }
    int total = 0;
    // A single read may return less than asked for, so it repeats until the end of the file, an
    // error or a full buffer.
    while (total < VANTOR_MAX_CONFIG) {
        ssize_t r = read(fd, buffer + total, VANTOR_MAX_CONFIG - total);
        if (r <= 0)
            break;
        total += static_cast<int>(r);
    }
    close(fd);
    return total;
}

// A new file is written beside the old one and renamed over it, so a failed write never leaves a board without a
// configuration to read.
int VantorWriteConfig(const std::string& name, const unsigned char* data, int length) {
    LogDebug(QLXLogger::INSTANCE.Settings, "VantorWriteConfig(%s, %p, %d)\n", name.c_str(),
             static_cast<const void*>(data), length);
    ReplacementFile file(name);
    if (!file.IsOpen()) {
        LogErr(QLXLogger::INSTANCE.Settings, "Error opening Vantor hardware config file %s\n", name.c_str());
        return -1;
    }
    // An oversized configuration is cut rather than refused, and the return value is then the
    // shortened length.
    if (length > VANTOR_MAX_CONFIG) {
        LogWarn(QLXLogger::INSTANCE.Settings, "Tried to write out %d bytes when max is %d\n", length,
                VANTOR_MAX_CONFIG);
        length = VANTOR_MAX_CONFIG;
    }
    if (!file.Commit(std::string(reinterpret_cast<const char*>(data), length))) {
        LogErr(QLXLogger::INSTANCE.Settings, "Error writing Vantor hardware config file %s: %s\n", name.c_str(),
               strerror(errno));
        return -1;
    }
    return length;
}

// One configuration exchange; false on a short transfer.
bool sendConfigFrame(std::vector<unsigned char>& frame, const unsigned char* config) {
    // The transfer overwrites the frame with the board's answer, so it is rebuilt for each
    // exchange.
    std::fill(frame.begin(), frame.end(), 0);
    memcpy(frame.data(), config, VANTOR_PACKET_SIZE);
    int sent = vantorSpi->xfer(frame.data(), frame.data(), VANTOR_SPI_FRAME);
    if (sent != VANTOR_SPI_FRAME) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error: SPI->xfer returned %d, expecting %d\n", sent, VANTOR_SPI_FRAME);
        return false;
    }
    dump("Vantor Hardware Config Response", frame.data(), 8);
    return true;
}

// Returns 0 when the board took the configuration, otherwise -1. A missing port or a file of the
// wrong size is rejected before channel output is touched.
int VantorConfigureHardware(const std::string& name) {
    LogDebug(QLXLogger::INSTANCE.Settings, "VantorConfigureHardware(%s)\n", name.c_str());
    std::vector<unsigned char> frame(VANTOR_SPI_FRAME);
    if (!vantorSpi) {
        LogErr(QLXLogger::INSTANCE.Settings, "Unable to configure Vantor hardware, no SPI\n");
        return -1;
    }
    unsigned char config[VANTOR_MAX_CONFIG];
    if (VantorReadConfig(name, config) != VANTOR_PACKET_SIZE) {
        LogErr(QLXLogger::INSTANCE.Settings, "Invalid data in %s, unable to write Vantor config\n", name.c_str());
        return -1;
    }
    // Channel output stays off during the exchange. A return added between here and
    // EnableChannelOutput would leave it off.
    DisableChannelOutput();
    sleepMS(100);
    dump("Vantor Hardware Config", config, VANTOR_PACKET_SIZE);
    // The configuration is sent twice, and only the second transfer decides the result.
    sendConfigFrame(frame, config);
    sleepMS(10);
    int result = sendConfigFrame(frame, config) ? 0 : -1;
    sleepMS(100);
    EnableChannelOutput();
    return result;
}

// Bytes 7-51 of the network replies: host name, then the address, gateway and netmask of the local interface.
void PopulatePiConfig(const std::string& localAddress, unsigned char* reply) {
    char host[32] = {0};
    // One byte less than the array leaves a final zero, so a long host name is still terminated.
    gethostname(host, sizeof(host) - 1);
    memcpy(reply + NETWORK_BLOCK, host, sizeof(host));
    reply[39] = 0;
    char address[INET_ADDRSTRLEN] = {0}, netmask[INET_ADDRSTRLEN] = {0}, gateway[INET_ADDRSTRLEN] = {0};
    std::string interface = FindInterfaceForIP(localAddress);
    if (!interface.empty())
        GetInterfaceAddress(interface.c_str(), address, netmask, gateway);
    // inet_addr gives network byte order, so the copy puts the first octet first: address in bytes
    // 40-43, gateway in 44-47, netmask in 48-51. GetInterfaceAddress takes netmask before gateway,
    // unlike the reply.
    in_addr_t values[3] = {inet_addr(address), inet_addr(gateway), inet_addr(netmask)};
    memcpy(reply + 40, values, sizeof(values));
}

// The reply goes out even when the board does not answer; bytes 52-59, normally the start of its
// detection reply, then stay zero.
void VantorQueryHardware(int socket, sockaddr_in* sender, in_addr local, unsigned char* packet) {
    LogDebug(QLXLogger::INSTANCE.Settings, "VantorQueryHardware(%p)\n", static_cast<void*>(packet));
    unsigned char reply[QUERY_REPLY] = {0};
    std::vector<unsigned char> frame(VANTOR_SPI_FRAME);
    if (VantorDetectHardware(vantorSpi.get(), frame.data()) == VANTOR_SPI_FRAME) {
        memcpy(reply + 52, frame.data(), 8);
        dump("Vantor Hardware Query Info Response", reply + 52, 8);
    } else {
        LogErr(QLXLogger::INSTANCE.Settings, "Error retrieving hardware data via SPI\n");
    }
    VantorReplyHeader(reply, packet[5], QUERY_HARDWARE);
    // inet_ntoa returns a shared static buffer; the string parameter copies it before another call
    // can overwrite it.
    PopulatePiConfig(inet_ntoa(local), reply);
    dump("Vantor Query Hardware result", reply, QUERY_REPLY);
    sendReply(socket, sender, reply, QUERY_REPLY);
}

// Answers with the same network block as a query, without the board's bytes. Of the packet only
// byte 5 is used.
void VantorConfigurePi(int socket, sockaddr_in* sender, in_addr local, unsigned char* packet) {
    LogDebug(QLXLogger::INSTANCE.Settings, "VantorConfigurePi(%p)\n", static_cast<void*>(packet));
    unsigned char reply[CONFIGURE_REPLY] = {0};
    VantorReplyHeader(reply, packet[5], CONFIGURE_PLAYER);
    PopulatePiConfig(inet_ntoa(local), reply);
    dump("Vantor Configure Pi result", reply, CONFIGURE_REPLY);
    sendReply(socket, sender, reply, CONFIGURE_REPLY);
}

// Saves the packet as the configuration file, then tries to load it into the board. Byte 7 of the
// reply is 0xFF when a running sequence prevented that and 0xFE when configuring failed; the file
// has been written in the first case too.
void VantorSetData(int socket, sockaddr_in* sender, unsigned char* packet) {
    LogDebug(QLXLogger::INSTANCE.Settings, "VantorSetData(%p)\n", static_cast<void*>(packet));
    unsigned char reply[SET_DATA_REPLY] = {0};
    VantorReplyHeader(reply, packet[5], SET_DATA);
    std::string file = configPath(familyFile(packet[5]));
    VantorWriteConfig(file, packet, VANTOR_PACKET_SIZE);
    bool configure = true;
    if (sequence && sequence->IsSequenceRunning()) {
        // Byte 7 set to 1 is the sender's consent to stop the running sequence.
        if (packet[7] == 1) {
            Player::INSTANCE.StopNow(0);
        } else {
            reply[7] = 0xFF;
            configure = false;
        }
    }
    if (configure && VantorConfigureHardware(file) != 0)
        reply[7] = 0xFE;
    dump("Vantor Set Data result", reply, SET_DATA_REPLY);
    sendReply(socket, sender, reply, SET_DATA_REPLY);
}

// The file holds the packet as VantorSetData received it, so only byte 6 is changed, to the
// command number, before it goes back. If the file cannot be opened, no reply is sent.
void VantorGetData(int socket, sockaddr_in* sender, unsigned char* packet) {
    LogDebug(QLXLogger::INSTANCE.Settings, "VantorGetData(%p)\n", static_cast<void*>(packet));
    unsigned char config[VANTOR_MAX_CONFIG];
    int length = VantorReadConfig(configPath(familyFile(packet[5])), config);
    if (length < 0)
        return;
    if (length > 6)
        config[6] = GET_DATA;
    // A file shorter than 8 bytes leaves the rest of the array unset, so the dump stops at its
    // length.
    dump("Vantor Get Data result", config, std::min(length, 8));
    sendReply(socket, sender, config, length);
}

// Places the data at the offset in a frame for the board, if it is enabled and its port is open,
// and in the channel buffer, if there is a sequence. Output is off meanwhile and must be enabled
// again on the way out.
int VantorPassThroughData(int offset, const unsigned char* data, int length) {
    LogDebug(QLXLogger::INSTANCE.Settings, "VantorPassThroughData(%p)\n", static_cast<const void*>(data));
    dump("Vantor Pass-through data", data, length);
    DisableChannelOutput();
    sleepMS(100);
    if (getSettingInt("ZUNOEnabled", 0) && vantorSpi) {
        std::vector<unsigned char> frame(VANTOR_SPI_FRAME, 0);
        if (VantorPassThroughFrame(frame.data(), offset, data, length))
            LogDebug(QLXLogger::INSTANCE.Settings, "Offset = %d\n", offset);
        else
            LogErr(QLXLogger::INSTANCE.Settings, "Offset %d is invalid: %s\n", offset, strerror(EINVAL));
        int sent = vantorSpi->xfer(frame.data(), nullptr, VANTOR_SPI_FRAME);
        if (sent != VANTOR_SPI_FRAME)
            LogErr(QLXLogger::INSTANCE.Settings, "Error: SPI->xfer returned %d, expecting %d\n", sent,
                   VANTOR_SPI_FRAME);
        sleepMS(100);
    }
    if (sequence) {
        // Offsets are 16 bits, far inside the channel buffer.
        char* channels = const_cast<char*>(sequence->getChannelBuffer());
        // Clearing has to come before the copy, since both start at the offset: with offset 512,
        // channels 512 to 4607 become zero and the data is then laid over them from 512.
        memset(channels + offset, 0, PASS_THROUGH_CLEARED);
        memcpy(channels + offset, data, length);
        sequence->SendSequenceData();
        sequence->SendBlankingData();
    }
    sleepMS(100);
    EnableChannelOutput();
    return length;
}

} // namespace

// Returns 1 when a board answered and 0 otherwise. A port kept from an earlier call is reused at
// the speed it already has.
int DetectVantorHardware(int configure) {
    if (!vantorSpi) {
        vantorSpi = std::make_unique<SPIUtils>(0, DETECT_SPEED);
        if (!vantorSpi->isOk()) {
            vantorSpi.reset();
            LogErr(QLXLogger::INSTANCE.ChannelOut, "Unable to set SPI speed to detect hardware\n");
            return 0;
        }
    }
    std::vector<unsigned char> reply(VANTOR_SPI_FRAME);
    int length = VantorDetectHardware(vantorSpi.get(), reply.data());
    LogDebug(QLXLogger::INSTANCE.Settings, "VantorDetectHardware response size %d\n", length);
    dump("Vantor Detect Hardware Response", reply.data(), 8);
    // A first byte of 0 means that no board answered. Dropping the port makes the next call open
    // it afresh.
    if (length != VANTOR_SPI_FRAME || reply[0] == 0) {
        vantorSpi.reset();
        return 0;
    }
    // A reply starting 3, 2, 1 selects "ZUNO v2.x" at 8000000 and logs firmware 2.1.
    const Model& model = modelFor(reply[0]);
    LogInfo(QLXLogger::INSTANCE.Settings, "Vantor Hardware Detected on SPI port %d\n", 0);
    LogInfo(QLXLogger::INSTANCE.Settings, "    Model           : %s\n", model.text);
    LogInfo(QLXLogger::INSTANCE.Settings, "    Firmware Version: %d.%d\n", reply[1], reply[2]);
    if (!configure)
        return 1;
    LogInfo(QLXLogger::INSTANCE.Settings, "Setting SPI speed to %d for %s hardware.\n", model.speed, model.text);
    // Releases the old port first; the assignment alone would open the new one while the old was
    // still held.
    vantorSpi.reset();
    vantorSpi = std::make_unique<SPIUtils>(0, model.speed);
    if (!vantorSpi->isOk()) {
        vantorSpi.reset();
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Unable to set SPI speed to %d for %s\n", model.speed, model.text);
        return 0;
    }
    // The outcome is not passed on: a board whose configuration fails still counts as detected.
    // The partner board has no file and is skipped.
    if (model.configFile)
        VantorConfigureHardware(configPath(model.configFile));
    return 1;
}

// The handlers are not given the length, yet they read fixed positions in the packet, so parsing
// has to come first and set short packets aside.
void ProcessVantorPacket(int socket, sockaddr_in* sender, in_addr localAddress, unsigned char* packet, int length) {
    LogDebug(QLXLogger::INSTANCE.Settings, "ProcessVantorPacket(%p, %p)\n", static_cast<void*>(sender),
             static_cast<void*>(packet));
    VantorPacket p = ParseVantorPacket(packet, length);
    switch (p.command) {
    case VantorCommand::Short:
        LogWarn(QLXLogger::INSTANCE.Settings, "Ignoring a short Vantor packet of %d bytes from %s\n", length,
                sender ? inet_ntoa(sender->sin_addr) : "?");
        break;
    case VantorCommand::QueryHardware:
        VantorQueryHardware(socket, sender, localAddress, packet);
        break;
    case VantorCommand::SetData:
        VantorSetData(socket, sender, packet);
        break;
    case VantorCommand::GetData:
        VantorGetData(socket, sender, packet);
        break;
    case VantorCommand::ConfigurePlayer:
        VantorConfigurePi(socket, sender, localAddress, packet);
        break;
    case VantorCommand::PassThrough:
        // The block size is fixed; the packet supplies only the offset and the data.
        VantorPassThroughData(p.offset, p.data, VANTOR_PASS_THROUGH_DATA);
        break;
    case VantorCommand::Ignored:
        break;
    }
}
