// Whole files written atomically (a temporary file, flushed to disk, renamed over the old
// one, which keeps its permissions), either at once or on a writer thread of their own, so
// that a slow disk (one fsync can take hundreds of milliseconds) never stalls the thread of
// the windows.
//
// Writes to one path keep their order: a write queued behind another that has not begun
// replaces it, and a write made at once waits for the queued ones of its path first.
// Readers see their own writes: PendingWrite gives the bytes queued for a path and not yet
// on disk.
//
// Threads: every function may be called from any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Writes now; the error text, empty on success.
std::string WriteFileAtomically(const std::string& path, const std::string& bytes);

// Queues the write and returns at once. A failure is logged (area "settings"): nobody
// waits for it.
void WriteFileLater(const std::string& path, std::string bytes);

// Writes once every earlier queued write of the path is done; the error text, empty on
// success.
std::string WriteFileNow(const std::string& path, std::string bytes);

// The bytes queued for path and not yet on disk.
std::optional<std::string> PendingWrite(const std::string& path);

// The names of the files directly in folder whose writes are queued or under way. Taken
// before a listing of the folder, the two together name every file written so far.
std::vector<std::string> PendingWritesIn(const std::string& folder);

// Waits until every write queued so far is on disk (or failed).
void FlushWrites();

// Queued writes done so far (tests).
uint64_t QueuedWritesDone();

// Waits for the queued writes and ends the writer thread; the next queued write starts it
// again. Tests end it so that a later test of the same process (one that forks, above all)
// does not inherit a thread its child lacks.
void EndWriterThread();

} // namespace platform
