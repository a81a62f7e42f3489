// Arbitrary bytes as what discovery sees of a device: the text up to the first NUL byte is its front page, each
// further NUL-separated piece the answer to the next HTTP request it makes; once they run out requests fail.
#include <cstdint>
#include <string>
#include <vector>

#include "NetworkController.h"
#include "log.h"

namespace {

std::vector<std::string> answers;
size_t nextAnswer = 0;

bool fuzzGet(const std::string&, std::string& response) {
    if (nextAnswer >= answers.size())
        return false;
    response = answers[nextAnswer++];
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        // Every line formatted, none kept.
        SetLogFile("/dev/null", false);
        QLXLogger::INSTANCE.SetAllLevel(LOG_EXCESS);
        NetworkController::SetHTTPGet(fuzzGet);
        return true;
    }();
    (void)ready;
    std::string input(reinterpret_cast<const char*>(data), size);
    answers.clear();
    nextAnswer = 0;
    size_t end = input.find('\0');
    std::string html = input.substr(0, end);
    while (end != std::string::npos) {
        size_t start = end + 1;
        end = input.find('\0', start);
        answers.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    delete NetworkController::DetectControllerViaHTML("10.0.0.1", html);
    return 0;
}
