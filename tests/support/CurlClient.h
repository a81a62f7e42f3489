#pragma once

#include <string>
#include <vector>

// What curl received: status 0 when no reply came (refused, reset, timed out).
struct CurlReply {
    int status = 0;
    std::string contentType;
    std::string body;
};

// Runs the curl program, so requests are made by a client independent of the server under test.
class CurlClient {
public:
    // method, full URL, optional body (sent as is) and extra header lines ("Name: value").
    static CurlReply Fetch(const std::string& method, const std::string& url, const std::string& body = "",
                           const std::vector<std::string>& headers = {});
    // curl with the given arguments after the ones that capture the reply; for options Fetch does not cover.
    static CurlReply Run(const std::vector<std::string>& args);
};
