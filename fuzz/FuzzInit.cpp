// Every fuzz program's start, run by libFuzzer (or the replay driver) on the main thread
// before the first input: the set-up each program does in its main.
#include "platform/Http.h"
#include "platform/SavedPassword.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::SetUpHttpLibrary();
    // A saved password is opened in a few key rounds: under the sanitizers the stored count
    // costs seconds an input, and the targets look at the reader, not at the key's strength.
    platform::SetSavedPasswordRoundsForTests(2);
    return 0;
}
