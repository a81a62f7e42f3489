#pragma once

#include <string>

// The text with the user name and password of every URL in it ("scheme://user:pass@host") replaced by "****".
std::string RedactURLCredentials(const std::string& text);
