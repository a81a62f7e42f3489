/*
 * Checks how the network page fills its six lines and how changes reach the files. Values come
 * from the interface and DNS files, then from eth0 itself and resolv.conf, so a test writes its
 * files before it builds the page. Enter on the first line switches the type and writes at once;
 * on an address line it opens an editor, whose last Enter stores the address and returns to the
 * page. The pages live on the tests' stacks, the editors do not.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "OLEDFiles.h"
#include "OLEDFixture.h"
#include "QLXNetworkOLEDPage.h"
#include "TestSupport.h"
#include "settings.h"

namespace {

// A function, so the media folder is asked for when a test runs and not during static
// initialisation.
std::string interfaceFile() {
    return getQLXMediaDir("/config/interface.eth0");
}
std::string dnsFile() {
    return getQLXMediaDir("/config/dns");
}
const char* RESOLV = "/etc/resolv.conf";

class NetworkPageTest : public OLEDFixture {
protected:
    void SetUp() override {
        startDisplay(1);
        // Makes the config folder, which the page needs for its files.
        PutFile(getQLXMediaDir("/config/.keep"), "");
        unlink(interfaceFile().c_str());
        unlink(dnsFile().c_str());
        RemoveRootFile(RESOLV);
    }

    // Entry counts presses of Down: from the first line, 1 is the address and 3 the gateway. The
    // result is null if Enter opened no editor, and it must not be used once the editor has been
    // left and released.
    EditIPOLEDPage* edit(QLXNetworkOLEDPage& page, int entry) {
        OLEDPage::SetCurrentPage(&page);
        for (int i = 0; i < entry; i++)
            page.doAction("Down");
        page.doAction("Enter");
        return dynamic_cast<EditIPOLEDPage*>(OLEDPage::currentPage);
    }

    // The current page is looked up for each press, since a press may change it. Pages are
    // released after the last press, not in between.
    void press(const std::string& action, int times) {
        for (int i = 0; i < times; i++)
            OLEDPage::currentPage->doAction(action);
        OLEDPage::ReleasePendingPages();
    }
};

TEST_F(NetworkPageTest, DHCPInterfaceAndSwitchingToStaticAndBack) {
    QLXNetworkOLEDPage page(nullptr);
    OLEDPage::SetCurrentPage(&page);
    EXPECT_EQ(page.getLines(), (std::vector<std::string>{"Type: DHCP", "IP:192.168.1.50", "NM:255.255.255.0",
                                                         "GW:192.168.1.1", "D1:", "D2:"}));
    page.doAction("Down");
    page.doAction("Up");
    EXPECT_EQ(page.getSelected(), 0);
    // On the type line Enter switches to static and writes the addresses in use to the file.
    page.doAction("Enter");
    EXPECT_EQ(page.getLines()[0], "Type: Static");
    EXPECT_EQ(ReadWholeFile(interfaceFile()),
              "INTERFACE=eth0\nPROTO=static\nADDRESS=192.168.1.50\nNETMASK=255.255.255.0\nGATEWAY=192.168.1.1\n");
    EXPECT_EQ(ReadWholeFile(dnsFile()), "DNS1=\"\"\nDNS2=\"\"\n");
    struct stat before;
    ASSERT_EQ(stat(interfaceFile().c_str(), &before), 0);
    page.doAction("Enter");
    EXPECT_EQ(ReadWholeFile(interfaceFile()), "INTERFACE=eth0\nPROTO=dhcp\n");
    struct stat after;
    ASSERT_EQ(stat(interfaceFile().c_str(), &after), 0);
    // During the rename both files exist, so their inode numbers must differ; writing in place
    // would keep the number.
    EXPECT_NE(before.st_ino, after.st_ino) << "written to a new file and renamed into place";
    EXPECT_EQ(after.st_mode & 0777, 0664u);
    // The DHCP file held no address, so this one was kept by the page.
    page.doAction("Enter");
    EXPECT_NE(ReadWholeFile(interfaceFile()).find("ADDRESS=192.168.1.50"), std::string::npos);
}

TEST_F(NetworkPageTest, FilesWinAndResolvConfFillsDNS) {
    // Netmask and gateway are not in the file and come from eth0. The line without an equals sign
    // is passed over.
    PutFile(interfaceFile(), "INTERFACE=eth0\nPROTO=static\nADDRESS=10.0.0.5\nbroken line\n");
    PutFile(dnsFile(), "DNS1=\"\"\n");
    // The empty DNS1 counts as not set, so the first two name servers fill D1 and D2 and the third
    // is left out.
    PutRootFile(RESOLV, "# comment\nnameserver 8.8.8.8\nnameserver 1.1.1.1\nnameserver 9.9.9.9\n");
    QLXNetworkOLEDPage page(nullptr);
    EXPECT_EQ(page.getLines(), (std::vector<std::string>{"Type: Static", "IP:10.0.0.5", "NM:255.255.255.0",
                                                         "GW:192.168.1.1", "D1:8.8.8.8", "D2:1.1.1.1"}));
}

TEST_F(NetworkPageTest, EditorStepsAndStoresTheAddress) {
    // An empty GATEWAY stays empty, while one that is not in the file would be taken from the
    // system.
    PutFile(interfaceFile(), "PROTO=static\nADDRESS=10.0.0.5\nGATEWAY=\n");
    QLXNetworkOLEDPage page(nullptr);
    EditIPOLEDPage* editor = edit(page, 1);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getAddress(), "010.000.000.005");
    ExpectGolden("editor", panel().pgm());
    std::vector<int> visited;
    for (int i = 0; i < 11; i++) {
        visited.push_back(editor->getCursor());
        editor->doAction("Enter");
    }
    visited.push_back(editor->getCursor());
    // The cursor counts characters of the padded address and skips the dots at 3, 7 and 11. Eleven
    // presses reach the last digit; a twelfth would store.
    EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14}));
    editor->doAction("Back");
    EXPECT_EQ(editor->getCursor(), 13);
    // From 13, one Enter moves to 14 and the next stores. The leading zeros are dropped again.
    press("Enter", 2);
    EXPECT_EQ(OLEDPage::currentPage, &page);
    EXPECT_EQ(page.getLines()[1], "IP:10.0.0.5");
    EXPECT_NE(ReadWholeFile(interfaceFile()).find("ADDRESS=10.0.0.5\n"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(dnsFile()), "DNS1=\"\"\nDNS2=\"\"\n");

    // Up on 9 wraps to 0, Down on 0 wraps to 9; Back at the start cancels.
    editor = edit(page, 3);
    EXPECT_EQ(editor->getAddress(), "000.000.000.000");
    editor->doAction("Down");
    EXPECT_EQ(editor->getAddress(), "900.000.000.000");
    editor->doAction("Up");
    EXPECT_EQ(editor->getAddress(), "000.000.000.000");
    editor->doAction("Enter");
    editor->doAction("Enter");
    editor->doAction("Enter");
    EXPECT_EQ(editor->getCursor(), 4);
    editor->doAction("Back");
    EXPECT_EQ(editor->getCursor(), 2);
    // From 2 the presses lead to 1, to 0 and then out of the editor, with the gateway left empty.
    press("Back", 3);
    EXPECT_EQ(OLEDPage::currentPage, &page);
    EXPECT_EQ(page.getLines()[3], "GW:");
}

TEST_F(NetworkPageTest, AnOctetAbove255IsNotStored) {
    PutFile(interfaceFile(), "PROTO=static\nADDRESS=10.0.0.5\n");
    QLXNetworkOLEDPage page(nullptr);
    EditIPOLEDPage* editor = edit(page, 1);
    editor->doAction("Up");
    editor->doAction("Up");
    editor->doAction("Up"); // 310.000.000.005
    // Eleven moves and the storing press. 310 is refused, so the old address stays on the page and
    // in the file.
    press("Enter", 12);
    EXPECT_EQ(page.getLines()[1], "IP:10.0.0.5");
    EXPECT_NE(ReadWholeFile(interfaceFile()).find("ADDRESS=10.0.0.5\n"), std::string::npos);

    page.setParameterIP("Netmask", "1234.1.1.1");
    EXPECT_EQ(page.getLines()[2], "NM:255.255.255.0");
}

TEST_F(NetworkPageTest, AFileThatCannotBeWrittenIsSkippedWithoutAWord) {
    // A folder in the file's place cannot be replaced, not even by root.
    std::filesystem::create_directories(interfaceFile());
    LogCapture log;
    QLXNetworkOLEDPage page(nullptr);
    page.doAction("Enter");
    // The page changes its type although the interface file cannot be replaced, and the DNS file
    // is still written.
    EXPECT_EQ(page.getLines()[0], "Type: Static");
    EXPECT_EQ(ReadWholeFile(dnsFile()), "DNS1=\"\"\nDNS2=\"\"\n");
    EXPECT_EQ(log.Text(), "");
    // The unlink() in SetUp() does not remove folders, so this one has to go here or later tests
    // would find it.
    std::filesystem::remove(interfaceFile());
}

TEST_F(NetworkPageTest, ValuesFromFilesAreNeverWrittenBackAsCommands) {
    // The unknown type is written as static and the malformed address as empty, while the valid
    // netmask is kept.
    PutFile(interfaceFile(), "PROTO=$(reboot)\nADDRESS=1.2.3.4;reboot\nNETMASK=255.0.0.0\n");
    // SetUp() removed resolv.conf, so nothing fills in for the refused DNS1.
    PutFile(dnsFile(), "DNS1=\"8.8.8.8\\\"; reboot\"\n");
    QLXNetworkOLEDPage page(nullptr);
    page.writeSettings();
    EXPECT_EQ(ReadWholeFile(interfaceFile()),
              "INTERFACE=eth0\nPROTO=static\nADDRESS=\nNETMASK=255.0.0.0\nGATEWAY=192.168.1.1\n");
    EXPECT_EQ(ReadWholeFile(dnsFile()), "DNS1=\"\"\nDNS2=\"\"\n");
}

} // namespace
