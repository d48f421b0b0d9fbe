// The program folder a test (or a bench) runs its clients in: a temporary folder holding the
// shipped settings files and the language file, made the program folder (and the home of
// the autostart entry) while it lives, and removed with everything in it at the end. The
// program folder and the current login are process-wide: one folder at a time.
//
// Threads: the test's thread, which is the main thread.
#pragma once
#include <string>

namespace testsupport {

class TProgramFolder {
public:
    // prefix names the folder under /tmp ("talvane-<prefix>-XXXXXX").
    explicit TProgramFolder(const std::string& prefix = "test");
    // Waits for the socket threads still running, flushes queued writes, clears the session's
    // unit-wide state and removes the folder.
    ~TProgramFolder();
    TProgramFolder(const TProgramFolder&) = delete;
    TProgramFolder& operator=(const TProgramFolder&) = delete;

    // The folder, with a trailing "/".
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }
    // Writes ServerConfig.XML: clients made afterwards log in there.
    void SetServer(const std::string& hosts, int port);
    void SetServer(int port) { SetServer("127.0.0.1", port); }

private:
    std::string path_;
};

} // namespace testsupport
