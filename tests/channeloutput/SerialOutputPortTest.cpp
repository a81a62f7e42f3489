#include <gtest/gtest.h>

#include "PtyPeer.h"
#include "channeloutput/SerialOutputPort.h"

TEST(SerialOutputPort, DeviceNamesThatStayInDev) {
    struct Case {
        const char* name;
        bool safe;
    };
    for (Case c : {Case{"ttyUSB0", true}, Case{"pts/3", true}, Case{"serial/by-id/usb-FTDI_FT232R-if00-port0", true},
                   Case{"tty..USB", true}, Case{"...", true}, Case{"", true}, Case{"..", false}, Case{"../sda", false},
                   Case{"pts/..", false}, Case{"serial/../../etc/passwd", false}, Case{"a//../b", false}})
        EXPECT_EQ(SerialOutputPort::IsSafeDeviceName(c.name), c.safe) << c.name;
}

TEST(SerialOutputPort, OwnsItsDescriptor) {
    PtyPeer peer;
    {
        SerialOutputPort port;
        ASSERT_TRUE(port.Open("Test", peer.device(), 9600, "8N1", SerialOutputPort::OpenWarning::None));
        EXPECT_EQ(port.path(), peer.path());
        EXPECT_EQ(peer.openDescriptors(), 2);
        EXPECT_EQ(port.Write("ab", 2), 2);
        EXPECT_EQ(peer.read(2), B({'a', 'b'}));
    }
    EXPECT_EQ(peer.openDescriptors(), 1);
}
