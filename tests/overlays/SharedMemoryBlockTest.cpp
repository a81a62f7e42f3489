#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "OverlayTestSupport.h"
#include "overlays/SharedMemoryBlock.h"

namespace {

// The size of the object the name holds now; -1 when it holds none.
long long objectSize(const std::string& name) {
    std::error_code ec;
    auto size = std::filesystem::file_size("/dev/shm" + name, ec);
    return ec ? -1 : (long long)size;
}

constexpr size_t BIG = 1 << 20;

// A second block under a name another block maps, in this process or another one, gets an object of its own: the
// first block's mapping keeps its whole size (shrinking the shared object would fault the first block's next write
// past the new end) and neither removes the other's name when it goes.
TEST(SharedMemoryBlock, ASecondBlockOfTheSameNameLeavesTheFirstMappingWhole) {
    const std::string name = "/" + uniqueName("QLX-Block-Twice");
    SharedMemoryBlock first;
    ASSERT_TRUE(first.create(name, BIG));
    ASSERT_TRUE(first.isShared());
    {
        SharedMemoryBlock second;
        ASSERT_TRUE(second.create(name, 16));
        EXPECT_TRUE(second.isShared());
        first.data()[BIG - 1] = 7;
        EXPECT_EQ(second.data()[0], 0);
        EXPECT_EQ(objectSize(name), 16);
        first.release();
        EXPECT_EQ(objectSize(name), 16) << "the first block leaves the second one's name alone";
    }
    EXPECT_EQ(objectSize(name), -1);
}

TEST(SharedMemoryBlock, AnotherProcessMakingTheSameBlockLeavesOurMappingWhole) {
    const std::string name = "/" + uniqueName("QLX-Block-Other");
    SharedMemoryBlock ours;
    ASSERT_TRUE(ours.create(name, BIG));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SharedMemoryBlock theirs;
        bool made = theirs.create(name, 16) && theirs.isShared();
        theirs.release();
        _exit(made ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ours.data()[BIG - 1] = 9;
    EXPECT_EQ(ours.data()[BIG - 1], 9);
}

} // namespace
