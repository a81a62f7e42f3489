#pragma once

#include <functional>
#include <map>

// The main loop's descriptors and their handlers. A handler gets the ready descriptor and returns true when the
// current frame must go out at once.
using FdCallbackMap = std::map<int, std::function<bool(int)>>;
