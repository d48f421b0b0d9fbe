// Every fuzz program's start, run by libFuzzer (or the replay driver) on the main thread
// before the first input: the set-up each program does in its main.
#include <stdlib.h>
#include <unistd.h>

#include "platform/BackgroundWrites.h"
#include "platform/Http.h"
#include "platform/SavedPassword.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::SetUpHttpLibrary();
    // A saved password is opened in a few key rounds: under the sanitizers the stored count
    // costs seconds an input, and the targets look at the reader, not at the key's strength.
    platform::SetSavedPasswordRoundsForTests(2);
    // The settings writer runs for the rest of the process from the first file saved later:
    // started now, the whole-client targets count it among the threads the process keeps,
    // instead of waiting out the first input that saves as if it had left a thread behind.
    char path[] = "/tmp/talvane-fuzz-writer-XXXXXX";
    if (const int fd = ::mkstemp(path); fd >= 0) {
        ::close(fd);
        platform::WriteFileLater(path, {});
        platform::FlushWrites();
        ::unlink(path);
    }
    return 0;
}
