// The main of the test programs: the process-wide set-up every program does at its start,
// then the tests.
#include <gtest/gtest.h>

#include "platform/Http.h"

int main(int argc, char** argv)
{
    platform::SetUpHttpLibrary();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
