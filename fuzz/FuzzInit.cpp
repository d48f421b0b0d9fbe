// Every fuzz program's start, run by libFuzzer (or the replay driver) on the main thread
// before the first input: the set-up each program does in its main.
#include "platform/Http.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::SetUpHttpLibrary();
    return 0;
}
