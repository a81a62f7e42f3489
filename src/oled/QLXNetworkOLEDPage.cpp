/*
 * Shows and edits the network set-up of eth0. The constructor gathers live interface values and
 * configuration texts into one settings object and turns it into six entries whose positions stay
 * fixed. Choosing the type entry toggles between DHCP and static; choosing an address opens an
 * editor, which hands its text back through setParameterIP before the list is shown again. Changes
 * go to the configuration files at once.
 */
#include "QLXNetworkOLEDPage.h"

#include <map>

#include "ReplacementFile.h"
#include "SystemRoot.h"
#include "common.h"
#include "netutils.h"
#include "settings.h"

namespace {

// Keyed by the letters before the colon in an entry. The title travels through the editor and
// returns as the name setParameterIP looks up, so the two tables must agree.
const std::map<std::string, std::string> EDITOR_TITLES = {
    {"IP", "IP Address"}, {"NM", "Netmask"}, {"GW", "Gateway"}, {"D1", "DNS 1"}, {"D2", "DNS 2"}};

std::string configPath(const std::string& name) {
    return getQLXMediaDir("/config/" + name);
}

std::string fileText(const std::string& path) {
    return FileExists(path) ? GetFileContents(path) : "";
}

// Replaced whole (temporary file, renamed) with mode 0664 and the qlx user as owner. A file that cannot be written
// is skipped without a word: the page still shows the new values.
void writeFile(const std::string& path, const std::string& text) {
    ReplacementFile file(path);
    if (file.IsOpen() && file.Commit(text))
        SetFilePerms(path, false);
}

// The part at each of four positions of a dotted text, "missing" where there is none.
std::vector<std::string> fourParts(const std::string& value, const std::string& missing) {
    std::vector<std::string> parts = splitWithQuotes(value, '.');
    // Pads short values and cuts long ones, so joined can index four parts.
    parts.resize(4, missing);
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    return parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3];
}

// "10.0.0.5" as the editor shows it: "010.000.000.005".
std::string editorText(const std::string& value) {
    std::vector<std::string> parts = fourParts(value, "000");
    for (std::string& part : parts) {
        // Three digits a part give the editor a fixed 15-character text with the dots at 3, 7 and
        // 11.
        if (part.size() < 3)
            part.insert(0, 3 - part.size(), '0');
    }
    return joined(parts);
}

// "010.000.000.005" back to "10.0.0.5".
std::string storedText(const std::string& value) {
    std::vector<std::string> parts = fourParts(value, "0");
    for (std::string& part : parts) {
        // In "000" no other digit is found, so the whole part is erased and "0" is put back.
        part.erase(0, part.find_first_not_of('0'));
        if (part.empty())
            part = "0";
    }
    return joined(parts);
}

} // namespace

QLXNetworkOLEDPage::QLXNetworkOLEDPage(OLEDPage* parent) : MenuOLEDPage("eth0", {}, parent) {
    char address[20] = {0}, netmask[20] = {0}, gateway[20] = {0};
    GetInterfaceAddress("eth0", address, netmask, gateway);
    settings.address = address;
    settings.netmask = netmask;
    settings.gateway = gateway;
    settings.readInterfaceFile(fileText(configPath("interface.eth0")));
    settings.readDNSFile(fileText(configPath("dns")));
    settings.readResolvConf(fileText(SystemRootPath("/etc/resolv.conf")));
    // setProtocol and setParameterIP write to these positions: 0 is the type, 1 to 5 the
    // addresses.
    items = {settings.protocol == "dhcp" ? "Type: DHCP" : "Type: Static",
             "IP:" + settings.address,
             "NM:" + settings.netmask,
             "GW:" + settings.gateway,
             "D1:" + settings.dns1,
             "D2:" + settings.dns2};
}

bool QLXNetworkOLEDPage::doAction(const std::string& action) {
    // Under DHCP the selection stays on the type entry, so the addresses cannot be opened; "Enter"
    // there switches to static.
    if (settings.protocol == "dhcp" && action != "Enter" && action != "Back")
        return true;
    return MenuOLEDPage::doAction(action);
}

void QLXNetworkOLEDPage::setProtocol(const std::string& protocol) {
    settings.protocol = protocol;
    writeSettings();
    items[0] = protocol == "dhcp" ? "Type: DHCP" : "Type: Static";
    selected = 0;
    display();
}

void QLXNetworkOLEDPage::itemSelected(const std::string& item) {
    // item refers into items, whose first entry setProtocol rewrites, so it is not read after that
    // call.
    if (item == "Type: Static") {
        setProtocol("dhcp");
        return;
    }
    if (item == "Type: DHCP") {
        setProtocol("static");
        return;
    }
    std::vector<std::string> parts = splitWithQuotes(item, ':');
    auto title = EDITOR_TITLES.find(parts[0]);
    std::string value = parts.size() > 1 ? parts[1] : "";
    auto* editor = new EditIPOLEDPage(title == EDITOR_TITLES.end() ? "" : title->second, editorText(value), this);
    editor->autoDelete = true;
    SetCurrentPage(editor);
}

void QLXNetworkOLEDPage::setParameterIP(const std::string& name, const std::string& value) {
    std::string stored = storedText(value);
    // An octet above 255 would make the network set-up fail at the next boot; the old value stays.
    if (IsStorableAddress(stored)) {
        // Each row ties an editor title to its member, entry position and prefix, so the setting
        // and the displayed text change together.
        static const struct {
            const char* name;
            std::string NetworkSettings::*field;
            int entry;
            const char* prefix;
        } FIELDS[] = {{"IP Address", &NetworkSettings::address, 1, "IP:"},
                      {"Netmask", &NetworkSettings::netmask, 2, "NM:"},
                      {"Gateway", &NetworkSettings::gateway, 3, "GW:"},
                      {"DNS 1", &NetworkSettings::dns1, 4, "D1:"},
                      {"DNS 2", &NetworkSettings::dns2, 5, "D2:"}};
        for (const auto& f : FIELDS) {
            if (name == f.name) {
                settings.*f.field = stored;
                items[f.entry] = f.prefix + stored;
            }
        }
    }
    writeSettings();
}

void QLXNetworkOLEDPage::writeSettings() {
    writeFile(configPath("interface.eth0"), settings.interfaceFileText());
    writeFile(configPath("dns"), settings.dnsFileText());
}

EditIPOLEDPage::EditIPOLEDPage(const std::string& t, const std::string& a, QLXNetworkOLEDPage* page)
    : TitledOLEDPage(t), address(a), networkPage(page) {}

void EditIPOLEDPage::displaying() {
    if (oledForcedOff)
        return;
    clearDisplay();
    int y = displayTitle();
    // Characters are 6 pixels wide and the text starts at 10, so cursor 4 puts the arrows at 33,
    // around the digit at 34.
    short x = (short)(cursor * 6 + 9);
    fillTriangle(x, (short)(y + 7), (short)(x + 3), (short)(y + 3), (short)(x + 6), (short)(y + 7), true);
    printString(10, y + 10, address, true);
    fillTriangle(x, (short)(y + 20), (short)(x + 3), (short)(y + 24), (short)(x + 6), (short)(y + 20), true);
    flushDisplay();
}

bool EditIPOLEDPage::doAction(const std::string& action) {
    auto isDot = [](int position) { return position % 4 == 3; };
    if (action == "Up" || action == "Down" || action == "Test/Down") {
        if (cursor < (int)address.size()) {
            char& c = address[cursor];
            // Digits wrap singly without carrying, 9 up to 0 and 0 down to 9; the whole address is
            // checked in setParameterIP.
            c = action == "Up" ? (c >= '9' ? '0' : c + 1) : (c <= '0' ? '9' : c - 1);
        }
    } else if (action == "Enter") {
        cursor++;
        // Position 14 is the last digit, so "Enter" there stores the address. That comes before
        // the switch, as the network page redraws from its entries; returning at once keeps the
        // editor from drawing over it.
        if (cursor > 14) {
            networkPage->setParameterIP(title, address);
            SetCurrentPage(networkPage);
            return true;
        }
        if (isDot(cursor))
            cursor++;
    } else if (action == "Back") {
        // Back on the first digit leaves without storing; elsewhere it steps left and over a dot,
        // so 4 goes to 2.
        if (cursor == 0) {
            SetCurrentPage(networkPage);
            return true;
        }
        cursor--;
        if (isDot(cursor))
            cursor--;
    }
    displaying();
    return true;
}
