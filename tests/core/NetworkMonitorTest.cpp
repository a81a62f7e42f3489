/*
 * Feeds hand-built netlink datagrams to a NetworkMonitor and checks the events that come out, so
 * no interface has to change. The append helpers put messages one after another into a byte
 * vector, process() runs it through processDatagram, and the registered callback turns each event
 * into a "type value name" string. The last test calls the callbacks directly to check their order
 * and removal.
 */
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "NetworkMonitor.h"

namespace {

// Appends one message with its header. A non-zero lengthOverride changes only the length written
// in the header, not the bytes stored, which is how the tests make a header lie about its message.
void appendMessage(std::vector<uint8_t>& datagram, uint16_t type, const void* body, size_t bodyLength,
                   uint32_t lengthOverride = 0) {
    struct nlmsghdr header;
    memset(&header, 0, sizeof(header));
    header.nlmsg_len = lengthOverride ? lengthOverride : (uint32_t)(NLMSG_HDRLEN + bodyLength);
    header.nlmsg_type = type;
    size_t start = datagram.size();
    // Netlink messages start on 4-byte boundaries, so the padding is added here while nlmsg_len
    // leaves it out.
    datagram.resize(start + NLMSG_ALIGN(NLMSG_HDRLEN + bodyLength), 0);
    memcpy(datagram.data() + start, &header, sizeof(header));
    memcpy(datagram.data() + start + NLMSG_HDRLEN, body, bodyLength);
}

void appendLink(std::vector<uint8_t>& d, uint16_t type, int index, unsigned int flags) {
    struct ifinfomsg info;
    memset(&info, 0, sizeof(info));
    info.ifi_index = index;
    info.ifi_flags = flags;
    appendMessage(d, type, &info, sizeof(info));
}

void appendAddress(std::vector<uint8_t>& d, uint16_t type, int family, int index) {
    struct ifaddrmsg addr;
    memset(&addr, 0, sizeof(addr));
    addr.ifa_family = (uint8_t)family;
    addr.ifa_index = (uint32_t)index;
    appendMessage(d, type, &addr, sizeof(addr));
}

struct MonitorFixture : public ::testing::Test {
    MonitorFixture() {
        monitor.registerCallback([this](NetworkMonitor::NetEventType type, int value, const std::string& name) {
            events.push_back(std::to_string(type) + " " + std::to_string(value) + " " + name);
        });
    }
    // Clears the list first, so the result holds the events of this datagram alone.
    std::vector<std::string> process(const std::vector<uint8_t>& d) {
        events.clear();
        monitor.processDatagram(d.data(), d.size());
        return events;
    }
    NetworkMonitor monitor;
    std::vector<std::string> events;
    // Events carry a name looked up from the index, so the tests use the index that loopback
    // really has on this machine.
    const int lo = (int)if_nametoindex("lo");
};

} // namespace

// The value of a link event follows IFF_RUNNING, so IFF_UP alone gives "0 0 lo". The IPv6 address
// and the route give no event. Index 99999 belongs to no interface, hence the empty name in "1 1
// ". The link after NLMSG_DONE is not read.
TEST_F(MonitorFixture, OneEventPerLinkOrIPv4MessageUpToDone) {
    std::vector<uint8_t> d;
    appendLink(d, RTM_NEWLINK, lo, IFF_UP | IFF_RUNNING);
    appendLink(d, RTM_NEWLINK, lo, IFF_UP);
    appendAddress(d, RTM_NEWADDR, AF_INET, lo);
    appendAddress(d, RTM_NEWADDR, AF_INET6, lo);
    appendMessage(d, RTM_NEWROUTE, "\0\0\0\0\0\0\0\0\0\0\0\0", 12);
    appendAddress(d, RTM_DELADDR, AF_INET, lo);
    appendLink(d, RTM_DELLINK, 99999, IFF_RUNNING);
    appendMessage(d, NLMSG_DONE, "\0\0\0\0", 4);
    appendLink(d, RTM_NEWLINK, lo, IFF_RUNNING);
    EXPECT_EQ(process(d), (std::vector<std::string>{"0 1 lo", "0 0 lo", "2 1 lo", "3 0 lo", "1 1 "}));
}

TEST_F(MonitorFixture, MalformedMessagesAreBoundsChecked) {
    std::vector<uint8_t> d;
    appendLink(d, RTM_NEWLINK, lo, IFF_RUNNING);
    // Its length of 16 + 4 = 20 bytes is consistent, so the reader can step over it and still
    // report the address that follows.
    appendMessage(d, RTM_NEWLINK, "\0\0\0\0", 4); // too short for its header: skipped
    appendAddress(d, RTM_NEWADDR, AF_INET, lo);
    EXPECT_EQ(process(d), (std::vector<std::string>{"0 1 lo", "2 1 lo"}));

    std::vector<uint8_t> overlong;
    appendLink(overlong, RTM_NEWLINK, lo, IFF_RUNNING);
    struct ifinfomsg info = {};
    // The header claims 4096 bytes where 32 are left, so there is no next message to step to and
    // reading ends.
    appendMessage(overlong, RTM_NEWLINK, &info, sizeof(info), 4096); // claims more than arrived
    EXPECT_EQ(process(overlong), std::vector<std::string>{"0 1 lo"});

    std::vector<uint8_t> tiny;
    appendMessage(tiny, RTM_NEWLINK, &info, sizeof(info), 8); // length below a netlink header
    EXPECT_EQ(process(tiny), std::vector<std::string>{});
    // One byte less than the 16 of a netlink header.
    EXPECT_EQ(process(std::vector<uint8_t>(15, 0)), std::vector<std::string>{});
}

TEST_F(MonitorFixture, CallbacksAreCalledInIdOrderAndRemovedById) {
    // A monitor of its own, because the fixture's already has a callback and the ids here are
    // expected to start at 0.
    NetworkMonitor m;
    std::vector<int> calls;
    int first = m.registerCallback([&](NetworkMonitor::NetEventType, int, const std::string&) { calls.push_back(0); });
    // Declared before the call because the callback captures it by reference and reads the id that
    // registerCallback returns later.
    int second = -1;
    second = m.registerCallback([&](NetworkMonitor::NetEventType, int, const std::string&) {
        calls.push_back(1);
        m.removeCallback(second); // removing itself while being called
    });
    int third = m.registerCallback([&](NetworkMonitor::NetEventType, int, const std::string&) { calls.push_back(2); });
    EXPECT_EQ(std::vector<int>({first, second, third}), std::vector<int>({0, 1, 2}));

    m.callCallbacks(NetworkMonitor::NEW_ADDR, 1, "eth0");
    m.callCallbacks(NetworkMonitor::NEW_ADDR, 1, "eth0");
    // Removing the second callback during the first round must not make that round skip the third.
    // The second round then has only 0 and 2.
    EXPECT_EQ(calls, std::vector<int>({0, 1, 2, 0, 2}));

    // An id already removed and one never given out are both ignored.
    m.removeCallback(second);
    m.removeCallback(42);
    m.removeCallback(first);
    calls.clear();
    m.callCallbacks(NetworkMonitor::DEL_ADDR, 0, "eth0");
    EXPECT_EQ(calls, std::vector<int>({2}));
}
