// Running the real program for the end-to-end tests and the benches: a program folder of its
// own (the built shipped files, a login server's port, a saved password with automatic
// login), the loopback server and the program as child processes, and waiting for lines of
// the program's log. Header only: the benches take it too.
#pragma once
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/session/ClientStateForTests.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace programrun {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The value of <Name Value="..."/> in a settings file ("" when missing).
inline std::string SettingValue(const std::string& file, const std::string& name)
{
    const std::string text = ReadFile(file);
    std::smatch m;
    if (std::regex_search(text, m, std::regex("<" + name + " Value=\"([^\"]*)\"")))
        return m[1].str();
    return {};
}

inline bool WaitFor(int ms, const std::function<bool()>& done, int stepMs = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return done();
}

// Asked when a run ends: true keeps its folder (the tests set it to "this test has failed", so
// every failing run leaves its logs behind; the benches leave it unset).
inline bool (*KeepRunWhen)() = nullptr;

// A child process whose output goes to a file.
class Child {
public:
    Child(std::vector<std::string> argv, const std::vector<std::string>& env, const std::string& output)
    {
        // Everything is built before the fork: the test's other threads may hold the heap's
        // lock at that moment, so the child only opens, duplicates and executes.
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
            environment.emplace_back(*e);
        for (const auto& e : env) {
            if (e.find('=') == std::string::npos)
                continue;
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(environment, [&](const std::string& have) { return have.starts_with(name); });
            environment.push_back(e);
        }
        std::vector<char*> args, envp;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    ~Child()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int sig) { kill(pid_, sig); }
    // The exit status (128 + signal when killed) within ms, or nullopt.
    std::optional<int> Wait(int ms)
    {
        std::optional<int> result;
        WaitFor(ms, [&] {
            int status = 0;
            rusage usage {};
            if (wait4(pid_, &status, WNOHANG, &usage) != pid_)
                return false;
            exited_ = true;
            peakKb_ = usage.ru_maxrss;
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }, 5);
        return result;
    }
    // The child's peak resident memory in KB, once it has been waited for.
    long PeakKb() const { return peakKb_; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    long peakKb_ = 0;
};

// /tmp/<name>-XXXXXX holding a program folder (home/), a private runtime folder (run/) and
// the program's state folder with its log (state/); removed at the end unless kept.
class Run {
public:
    explicit Run(const std::string& name, const std::string& builtProgramFolder)
        : built_(builtProgramFolder)
    {
        namespace fs = std::filesystem;
        std::string tmpl = "/tmp/" + name + "-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return;
        root_ = tmpl;
        home_ = root_ + "/home/";
        fs::create_directories(home_);
        fs::create_directories(root_ + "/run");
        fs::permissions(root_ + "/run", fs::perms::owner_all);
        for (const auto& entry : fs::directory_iterator(built_)) {
            std::string file = entry.path().filename();
            if (entry.is_directory() && file != "Users")
                fs::copy(entry.path(), home_ + file, fs::copy_options::recursive);
            else if (entry.is_regular_file() && (file.ends_with(".XML") || file.ends_with(".dat")))
                fs::copy_file(entry.path(), home_ + file);
        }
    }
    ~Run()
    {
        program_.reset();
        if (server_) {
            server_->Signal(SIGTERM);
            server_->Wait(5000);
        }
        server_.reset();
        if (!root_.empty() && !Keep && KeepRunWhen && KeepRunWhen())
            Keep = true;
        // An end that hung is cut short by the program itself and still ends with 0: keep
        // its log, which names the stage that hung.
        if (!root_.empty() && !Keep && Log().find("the program's end took over") != std::string::npos)
            Keep = true;
        if (!root_.empty() && !Keep)
            std::filesystem::remove_all(root_);
        else if (!root_.empty())
            std::fprintf(stderr, "program folder kept: %s\n", root_.c_str());
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool Ok() const { return !root_.empty(); }
    const std::string& Root() const { return root_; }
    const std::string& Home() const { return home_; }
    bool Keep = false;
    // Added to the program's environment (NAME=VALUE).
    std::vector<std::string> ExtraEnvironment;

    // Starts the loopback server with these options and points ServerConfig.XML at it.
    bool StartServer(std::vector<std::string> options)
    {
        std::vector<std::string> argv { built_ + "/talvane-loopback-server", "--port", "0" };
        argv.insert(argv.end(), options.begin(), options.end());
        server_ = std::make_unique<Child>(argv, std::vector<std::string> {}, root_ + "/server.out");
        std::smatch m;
        std::regex listening("listening 127\\.0\\.0\\.1:(\\d+)");
        std::string out;
        if (!WaitFor(20000, [&] {
                out = ReadFile(root_ + "/server.out");
                return std::regex_search(out, m, listening);
            }))
            return false;
        PointAt(static_cast<uint16_t>(std::stoi(m[1].str())));
        return true;
    }

    // Points ServerConfig.XML at a server the test runs itself.
    void PointAt(uint16_t port)
    {
        std::string config = ReadFile(home_ + "ServerConfig.XML");
        config = std::regex_replace(config, std::regex("Port=\"\\d+\""), "Port=\"" + std::to_string(port) + "\"");
        std::ofstream(home_ + "ServerConfig.XML", std::ios::binary) << config;
    }

    // A saved password with automatic login, written as the program writes them.
    void SaveAutoLogin(const std::string& login, const std::string& password) { SaveLogin(login, password, true); }

    // A saved password, with or without the automatic login (without, the panel waits for
    // the login button).
    void SaveLogin(const std::string& login, const std::string& password, bool autoLogin)
    {
        const std::string previous = talvane::GetProgramFolder();
        talvane::SetProgramFolder(home_);
        {
            talvane::TTalvaneClientOptions options;
            options.DetectDevicesOnCreate = false;
            talvane::TTalvaneClient client(options);
            client.Settings().LastLoginName = login;
            talvane::TClientStateForTests::SetPassword(client, password);
            client.Session().SetSavePassword(true);
            client.Settings().SaveLoginHistory();
            client.Settings().SetAutoLogin(autoLogin);
        }
        talvane::SetProgramFolder(previous);
    }

    std::vector<std::string> Environment(const std::string& display) const
    {
        std::vector<std::string> env { "XDG_RUNTIME_DIR=" + root_ + "/run", "XDG_STATE_HOME=" + root_ + "/state",
            "XDG_CONFIG_HOME=" + root_ + "/config", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent" };
        // Later entries replace earlier ones of the same name.
        env.insert(env.end(), ExtraEnvironment.begin(), ExtraEnvironment.end());
        if (display.empty()) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
            env.push_back("DISPLAY=");
        } else {
            env.push_back("QT_QPA_PLATFORM=xcb");
            env.push_back("DISPLAY=" + display);
        }
        return env;
    }

    // Starts the program; an empty display runs it offscreen.
    Child& StartProgram(const std::string& display, const std::string& output = "program.out")
    {
        program_ = std::make_unique<Child>(std::vector<std::string> { built_ + "/ostrelo", "--home", home_ },
            Environment(display), root_ + "/" + output);
        return *program_;
    }
    Child* Program() { return program_.get(); }
    std::string Log() const { return ReadFile(root_ + "/state/ostrelo/ostrelo.log"); }
    std::string Output(const std::string& name = "program.out") const { return ReadFile(root_ + "/" + name); }
    bool WaitForLog(const std::string& text, int ms) const
    {
        return WaitFor(ms, [&] { return Log().find(text) != std::string::npos; }, 5);
    }

private:
    std::string built_, root_, home_;
    std::unique_ptr<Child> server_, program_;
};

} // namespace programrun
