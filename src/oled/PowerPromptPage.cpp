/*
 * Runs a confirmation prompt whose acceptance clears the screen, shows a last message and starts a
 * power command; the shutdown and reboot prompts differ just in their texts and command.
 */
#include "PowerPromptPage.h"

#include <unistd.h>

#include "ChildProcess.h"
#include "SystemRoot.h"

PowerPromptPage::PowerPromptPage(OLEDPage* back, const std::string& title, const std::string& line1,
                                 const std::string& line2, const std::string& text, std::vector<std::string> cmd)
    : PromptOLEDPage(title, line1, line2, {"OK", "Cancel"}), returnPage(back), message(text), command(std::move(cmd)) {}

void PowerPromptPage::ItemSelected(const std::string& option) {
    if (option == "Cancel") {
        SetCurrentPage(returnPage);
        return;
    }
    // The copies let the rest run without the page's own members once SetCurrentPage has released
    // it.
    std::string text = message;
    std::vector<std::string> args = command;
    SetCurrentPage(nullptr);
    clearDisplay();
    printString(4, 17, text, true);
    flushDisplay();
    sync();
    std::vector<std::string> argv(args.begin(), args.end());
    // The program sees its bare name, "shutdown" for "/sbin/shutdown", while the full path picks
    // the file to run. The command must hold at least that path.
    argv[0] = argv[0].substr(argv[0].rfind('/') + 1);
    ChildProcess(SystemRootPath(args[0]), argv).run();
}

ShutdownPromptPage::ShutdownPromptPage(OLEDPage* parent)
    : PowerPromptPage(parent, "Shutdown?", "Shutdown QLXD?", "", "Shutdown...", {"/sbin/shutdown", "-h", "now"}) {}

RebootPromptPage::RebootPromptPage(OLEDPage* parent) : RebootPromptPage(parent, "Reboot?", "Reboot QLXD?", "") {}

RebootPromptPage::RebootPromptPage(OLEDPage* parent, const std::string& title, const std::string& line1,
                                   const std::string& line2)
    : PowerPromptPage(parent, title, line1, line2, "Rebooting...", {"/sbin/reboot"}) {}
