#include <gtest/gtest.h>

#include "log.h"

TEST(Log, DefaultLevelString) {
    QLXLogger::INSTANCE.Init();
    EXPECT_EQ(QLXLogger::INSTANCE.GetLogLevelString(),
              "info:General,ChannelOut,ChannelData,Command,E131Bridge,Effect,MediaOut,Playlist,Schedule,Sequence,"
              "Settings,Control,Sync,Plugin,GPIO,HTTP");
}
