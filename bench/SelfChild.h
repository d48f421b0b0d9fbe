// A copy of the running bench as one end of a transfer, so that each end's memory and time
// are its own process's: it is started with the arguments given, reads the lines it is told
// on its standard input and answers with lines on its standard output.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace benchsupport {

inline std::string SelfPath()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// In the child: the parent's next line without its line end; empty once it has gone.
inline std::string ParentLine()
{
    char line[4096] = {};
    if (!std::fgets(line, sizeof line, stdin))
        return {};
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

class TSelfChild {
public:
    // graceMs: how long the end may take to finish by itself before it is killed.
    explicit TSelfChild(std::vector<std::string> args, int graceMs = 0)
        : graceMs_(graceMs)
    {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t a;
        posix_spawn_file_actions_init(&a);
        posix_spawn_file_actions_adddup2(&a, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&a, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&a, toChild[1]);
        posix_spawn_file_actions_addclose(&a, fromChild[0]);
        const std::string self = SelfPath();
        args.insert(args.begin(), self);
        std::vector<char*> argv;
        for (auto& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, self.c_str(), &a, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&a);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = toChild[1];
        out_ = ::fdopen(fromChild[0], "r");
    }
    ~TSelfChild()
    {
        for (int waited = 0; waited < graceMs_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; waited += 10)
            ::usleep(10000);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::fclose(out_);
        ::close(in_);
    }
    TSelfChild(const TSelfChild&) = delete;
    TSelfChild& operator=(const TSelfChild&) = delete;

    // The end's next line without its line end; empty once it has gone.
    std::string Line()
    {
        char line[4096] = {};
        if (!std::fgets(line, sizeof line, out_))
            return {};
        std::string s = line;
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    void Say(const std::string& s) { (void)!::write(in_, (s + "\n").data(), s.size() + 1); }

private:
    const int graceMs_;
    pid_t pid_ = -1;
    int in_ = -1;
    FILE* out_ = nullptr;
};

} // namespace benchsupport
