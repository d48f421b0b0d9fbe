// The main of the test programs whose clients talk: the media library is installed before
// any client is made, as the programs do at their start (with the HTTP library's set-up).
#include <gtest/gtest.h>

#include "platform/Http.h"
#include "core/talks/MediaLibrary.h"

int main(int argc, char** argv)
{
    platform::SetUpHttpLibrary();
    talvane::UseMediaLibrary();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
