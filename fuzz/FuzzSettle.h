// The end of one input in a whole-client target: the main thread's queue runs until what the
// input started has gone (threads whose join was left to the pump, the session lists handed
// to the remains, threads beyond those the process keeps), so threads and memory stay flat
// and the leak check after the input meets no thread half way through its exit.
// Threads: the fuzzer's thread, which is the main thread.
#pragma once
#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/contacts/TalvaneListRemains.h"
#include "platform/MainThread.h"

namespace fuzzsession {

inline size_t ThreadCount()
{
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

inline std::string ThreadNames()
{
    std::string names;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string name;
            std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), name);
            names += name + " ";
        }
        ::closedir(d);
    }
    return names;
}

// Runs the queue until the input's leftovers are gone, for at most ms. The threads the
// process keeps (the sink, the background writer, libFuzzer's own) are counted the first
// time; a wait that runs out says what was left, and only a thread left over is taken into
// the process's count (a join or a list still pending says nothing about it).
inline void Settle(uint32_t ms = 3000)
{
    static size_t kept = 0;
    platform::ProcessMessages();
    auto settled = [] {
        return platform::ThreadsAwaitingJoin() == 0 && talvane::TListRemains::OfSessions().Empty() &&
            (kept == 0 || ThreadCount() <= kept);
    };
    if (!platform::ProcessMessagesFor(ms, settled)) {
        const size_t threads = ThreadCount();
        std::fprintf(stderr, "fuzz: left after an input: %d joins, %s, %zu threads (%zu kept): %s\n",
            platform::ThreadsAwaitingJoin(), talvane::TListRemains::OfSessions().Empty() ? "no lists" : "lists",
            threads, kept, ThreadNames().c_str());
        if (kept != 0 && threads > kept) kept = threads;
    }
    if (kept == 0) kept = ThreadCount();
}

} // namespace fuzzsession
