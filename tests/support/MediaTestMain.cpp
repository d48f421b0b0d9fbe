// The main of the test programs whose clients talk: the media library is installed before
// any client is made, as the programs do at their start.
#include <gtest/gtest.h>

#include "MediaLibrary.h"

int main(int argc, char** argv)
{
    talvane::UseMediaLibrary();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
