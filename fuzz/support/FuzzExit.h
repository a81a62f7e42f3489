#pragma once

// What a unit that ends the process on some inputs throws instead, under the fuzzer (see FuzzExitMacro.h), so
// the target catches it and goes on with the next input.
struct FuzzExit {
    int status;
};

[[noreturn]] inline void FuzzExitInstead(int status) {
    throw FuzzExit{status};
}
