// Test main for programs whose tests need a private installation, so getQLXDDir and getQLXMediaDir point at
// temporary folders.
#include <gtest/gtest.h>

#include "ThrowawayInstall.h"

int main(int argc, char** argv) {
    if (!InThrowawayInstall())
        return RunInThrowawayInstall(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
