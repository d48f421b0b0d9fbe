// The console driver and the stand-alone loopback server as programs: the server started on
// its own, the driver given commands on standard input and read line by line, as the run
// script uses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/SocketTestSupport.h"
#include "core/net/Wmd5.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = TALVANE_PROGRAM_DIR;

// A program with pipes to its standard input and output.
class Program {
public:
    explicit Program(std::vector<std::string> argv)
        : name_(argv.empty() ? "" : fs::path(argv[0]).filename().string())
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        // Standard error goes to an unnamed file, shown with the transcript when a test fails
        // (a sanitizer's report included).
        char errName[] = "/tmp/talvane-console-test-XXXXXX";
        err_ = ::mkostemp(errName, O_CLOEXEC);
        if (err_ >= 0) ::unlink(errName);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (err_ >= 0) ::dup2(err_, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Program()
    {
        CloseInput();
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (::testing::Test::HasFailure()) PrintTranscript();
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    void Write(const std::string& line)
    {
        std::string text = line + "\n";
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseInput()
    {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // The next output line, or "" after ms without one (or at the end of the output).
    std::string ReadLine(int ms = 20000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                lines_.push_back(line);
                return line;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (left <= 0) return "";
            pollfd p { out_, POLLIN, 0 };
            if (::poll(&p, 1, left) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Reads lines until one starts with prefix; returns it ("" when none came within ms).
    // The time counts for the whole wait: a program that keeps printing other lines (progress
    // of a transfer that never ends) must not hold the test for ever.
    std::string WaitFor(const std::string& prefix, int ms = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            std::string line = ReadLine(static_cast<int>(left.count()));
            if (line.empty()) return "";
            if (line.rfind(prefix, 0) == 0) return line;
        }
    }
    // Waits for the exit; its status, or -1 after ms.
    int Wait(int ms = 20000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10000);
        }
        return -1;
    }
    void Terminate()
    {
        if (pid_ > 0 && !exited_) ::kill(pid_, SIGTERM);
    }
    // Ends the program at once, as a crash or a power cut would.
    void Kill()
    {
        if (pid_ <= 0 || exited_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
    }
    void Signal(int sig)
    {
        if (pid_ > 0 && !exited_) ::kill(pid_, sig);
    }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    // What the program printed, for a failed test: the lines read, what was left unread and
    // its standard error.
    void PrintTranscript()
    {
        std::string text = "---- " + name_ + " (pid " + std::to_string(pid_) + ") standard output:\n";
        for (const auto& line : lines_) text += "  " + line + "\n";
        if (out_ >= 0) {
            int flags = ::fcntl(out_, F_GETFL);
            ::fcntl(out_, F_SETFL, flags | O_NONBLOCK);
            char chunk[4096];
            ssize_t n;
            while ((n = ::read(out_, chunk, sizeof chunk)) > 0) buffer_.append(chunk, static_cast<size_t>(n));
        }
        for (size_t at = 0; at < buffer_.size();) {
            size_t eol = buffer_.find('\n', at);
            if (eol == std::string::npos) eol = buffer_.size();
            text += "  (unread) " + buffer_.substr(at, eol - at) + "\n";
            at = eol + 1;
        }
        text += "---- " + name_ + " standard error:\n";
        if (err_ >= 0) {
            char chunk[4096];
            ssize_t n;
            off_t at = 0;
            while ((n = ::pread(err_, chunk, sizeof chunk, at)) > 0) {
                text.append(chunk, static_cast<size_t>(n));
                at += n;
            }
        }
        std::fprintf(stderr, "%s\n", text.c_str());
    }

    std::string name_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
    std::string buffer_;
    std::vector<std::string> lines_;
};

// The stand-alone server on a free port, and a program folder that names it.
class ConsoleRun : public ::testing::Test {
protected:
    void StartServer(std::vector<std::string> extra = {})
    {
        // The server picks its own port: one found free here could be taken by another test
        // before the server binds it.
        std::vector<std::string> argv { kBin + "/talvane-loopback-server", "--port", "0" };
        argv.insert(argv.end(), extra.begin(), extra.end());
        server_ = std::make_unique<Program>(argv);
        const std::string listening = server_->ReadLine();
        const std::string prefix = "listening 127.0.0.1:";
        ASSERT_EQ(listening.rfind(prefix, 0), 0u) << listening;
        port_ = std::stoi(listening.substr(prefix.size()));
        ASSERT_GT(port_, 0);
        WriteHome(port_);
    }
    void WriteHome(int port)
    {
        for (const char* f : { "ClientConfig.XML", "PersonalConfig.XML" })
            fs::copy_file(std::string(TALVANE_SOURCE_DIR) + "/dist/" + f, home_.File(f), fs::copy_options::overwrite_existing);
        fs::create_directories(home_.File("Languages"));
        fs::copy_file(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini", home_.File("Languages/CHT.ini"),
            fs::copy_options::overwrite_existing);
        home_.Write("ServerConfig.XML",
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<ServerConfig>\n  <LoginServer Address=\"127.0.0.1\" Port=\""
                + std::to_string(port) + "\"/>\n</ServerConfig>\n");
        // Peers would listen from 6060 upward; keep parallel runs apart.
        std::string client = sockettest::ReadTextFile(home_.File("ClientConfig.XML"));
        const std::string from = "<MainListenPort Value=\"6060\"/>";
        size_t at = client.find(from);
        ASSERT_NE(at, std::string::npos);
        client.replace(at, from.size(), "<MainListenPort Value=\"" + std::to_string(sockettest::FreeTcpPort()) + "\"/>");
        std::ofstream(home_.File("ClientConfig.XML"), std::ios::binary | std::ios::trunc) << client;
    }
    std::unique_ptr<Program> Console(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv { kBin + "/talvane-console", "--home", home_.Path() };
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<Program>(argv);
    }
    void TearDown() override
    {
        if (server_) {
            server_->Terminate();
            EXPECT_EQ(server_->Wait(), 0) << "the server ends on SIGTERM";
        }
    }

    sockettest::TempDir home_;
    int port_ = 0;
    std::unique_ptr<Program> server_;
};

} // namespace

TEST_F(ConsoleRun, LogsInToTheStandAloneServerAndOut)
{
    StartServer();
    auto console = Console();
    console->Write("login 10001 123456");
    EXPECT_EQ(console->ReadLine(), "LoginStateChanged logging=1 logined=0 connected=0");
    EXPECT_EQ(console->WaitFor("LoginResult"), "LoginResult type=rtLoginOK message=\"\" login=10001");
    console->Write("logout");
    EXPECT_EQ(console->WaitFor("Disconnected"), "Disconnected") << "after the lists of the session";
    EXPECT_EQ(console->ReadLine(), "LoginStateChanged logging=0 logined=0 connected=0");
    console->Write("quit");
    EXPECT_EQ(console->Wait(), 0);
}

TEST_F(ConsoleRun, VerbosePrintsTheLogAmongTheEvents)
{
    StartServer({ "--account", "10001:secret word" });
    auto console = Console({ "--verbose" });
    console->Write("login 10001 \"secret word\"");
    EXPECT_EQ(console->WaitFor("log INFO login: connecting"), "log INFO login: connecting to 127.0.0.1:" + std::to_string(port_));
    EXPECT_EQ(console->WaitFor("log INFO login: login of"), "log INFO login: login of 10001 answered with result 0");
    EXPECT_EQ(console->WaitFor("LoginResult"), "LoginResult type=rtLoginOK message=\"\" login=10001");
    console->Write("quit");
    EXPECT_EQ(console->Wait(), 0);
}

TEST_F(ConsoleRun, ReportsRefusalsAndErrorsAsLines)
{
    StartServer({ "--mode", "2", "--account", "10001:secret word" });
    auto console = Console();
    console->Write("login 10001 wrong");
    EXPECT_EQ(console->WaitFor("LoginResult"), "LoginResult type=rtAuthorizationError message=\"\" login=10001");
    console->Write("login 10001 \"secret word\" away");
    EXPECT_EQ(console->WaitFor("LoginResult"), "LoginResult type=rtLoginOK message=\"\" login=10001");
    // Presence lines of the new session may come in between.
    console->Write("frobnicate now");
    EXPECT_EQ(console->WaitFor("error"), "error unknown command: frobnicate");
    console->Write("login onlyname");
    EXPECT_EQ(console->WaitFor("error"), "error usage: login NAME PASSWORD [STATE]");
    console->Write("login 10001 x sleepy");
    EXPECT_EQ(console->WaitFor("error").rfind("error unknown state: sleepy", 0), 0u);
    console->Write("quit");
    EXPECT_EQ(console->Wait(), 0);
}

// What a newcomer meets first: help lists every command on one line each; a command that
// needs a session says so before login; a second login while a session runs is refused
// and the session goes on; the server explains its options.
TEST_F(ConsoleRun, HelpSessionRefusalsAndTheServersOptions)
{
    Program help({ kBin + "/talvane-loopback-server", "--help" });
    std::string text;
    for (std::string line; !(line = help.ReadLine()).empty();) text += line + "\n";
    EXPECT_EQ(help.Wait(), 0);
    for (const char* option : { "--port", "--mode", "--account", "--teams", "--team-members", "--org", "--relayed", "--relay-limit", "--home-page" })
        EXPECT_NE(text.find(option), std::string::npos) << option;

    StartServer();
    auto console = Console();
    console->Write("help");
    EXPECT_EQ(console->ReadLine().rfind("help ", 0), 0u);
    std::vector<std::string> lines;
    for (std::string line; (line = console->ReadLine()).rfind("speaker on|off", 0) != 0;) {
        ASSERT_FALSE(line.empty()) << "help ended early";
        lines.push_back(line);
    }
    EXPECT_GT(lines.size(), 50u);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("send LOGIN TEXT", 0) == 0 && l.size() > 20;
    }));

    for (const char* command : { "send 10002 hi", "state away lunch", "team 1001 hi", "sendfile 10002 /etc/hostname" }) {
        console->Write(command);
        EXPECT_EQ(console->ReadLine(), "error not logged in") << command;
    }
    console->Write("login 10001 123456");
    EXPECT_EQ(console->WaitFor("LoginResult"), "LoginResult type=rtLoginOK message=\"\" login=10001");
    console->Write("login 10002 123456");
    EXPECT_EQ(console->WaitFor("error"), "error a session runs as 10001: logout first");
    console->Write("send 10001 still here");
    const std::string sent = console->WaitFor("SendedMessage");
    EXPECT_EQ(sent.rfind("SendedMessage to=10001 ", 0), 0u) << "the session went on: " << sent;
    EXPECT_NE(sent.find("text=\"still here\""), std::string::npos) << sent;
    console->Write("quit");
    EXPECT_EQ(console->Wait(), 0);
}

TEST_F(ConsoleRun, TheEndOfInputWaitsForTheRunningLogin)
{
    StartServer();
    auto console = Console();
    console->Write("login 10001 123456");
    console->CloseInput();
    EXPECT_EQ(console->WaitFor("LoginResult"), "LoginResult type=rtLoginOK message=\"\" login=10001");
    EXPECT_EQ(console->Wait(), 0);
}

// The end of the input while logged in and while a peer's messages still arrive: the
// program logs out and ends, whatever its socket threads were doing.
TEST_F(ConsoleRun, TheEndOfInputWhileLoggedInEndsTheProgram)
{
    StartServer();
    // With the log, so a failure's transcript shows what each was doing.
    auto alice = Console({ "--verbose" });
    auto bob = Console({ "--verbose" });
    alice->Write("login 10001 123456");
    EXPECT_EQ(alice->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);
    bob->Write("login 10002 123456");
    EXPECT_EQ(bob->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);
    for (int i = 0; i < 20; ++i) bob->Write("send 10001 message " + std::to_string(i));
    EXPECT_EQ(alice->WaitFor("ReceivedMessage").rfind("ReceivedMessage from=10002", 0), 0u);
    alice->CloseInput();
    EXPECT_EQ(alice->Wait(), 0);
    bob->CloseInput();
    EXPECT_EQ(bob->Wait(), 0);
}

TEST_F(ConsoleRun, AFailedLoginQuotesItsText)
{
    WriteHome(sockettest::FreeTcpPort());   // nothing listens there
    auto console = Console();
    console->Write("login 10001 123456");
    std::string failed = console->WaitFor("LoginFailed");
    EXPECT_EQ(failed.rfind("LoginFailed error=", 0), 0u) << failed;
    console->Write("quit");
    EXPECT_EQ(console->Wait(), 0);
}

// Two consoles in the teams the stand-alone server seeds: a team message reaches the other
// member and only comes back to its sender as the echo.
TEST_F(ConsoleRun, TeamMessagesBetweenTwoConsoles)
{
    StartServer({ "--teams", "3", "--team-members", "5" });
    auto alice = Console();
    auto bob = Console();
    for (auto* c : { &alice, &bob }) {
        (*c)->Write(std::string("login ") + (c == &alice ? "10001" : "10002") + " 123456");
        EXPECT_EQ((*c)->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);
        EXPECT_EQ((*c)->WaitFor("TeamInfoReady team=1003"), "TeamInfoReady team=1003 caption=\"Team 3\"");
    }
    alice->Write("team 1001 你好 世界");
    EXPECT_EQ(alice->WaitFor("SendedTeamMessage").rfind("SendedTeamMessage team=1001 id=", 0), 0u);
    EXPECT_EQ(bob->WaitFor("ReceivedTeamMessage"), "ReceivedTeamMessage team=1001 from=10001 text=\"你好 世界\"");
    alice->Write("team 999 nobody");
    EXPECT_EQ(alice->WaitFor("error"), "error 您已不再是群组 999 的成员");
    alice->Write("teamlist");
    std::string line;
    do {
        line = alice->ReadLine();
        EXPECT_EQ(line.rfind("ReceivedTeamMessage", 0), std::string::npos) << "the echo is no received message";
    } while (!line.empty() && line.rfind("Team team=1003", 0) != 0);
    EXPECT_EQ(line, "Team team=1003 caption=\"Team 3\" members=5 manager=1 alert=0");
    for (auto* c : { &alice, &bob }) {
        (*c)->Write("quit");
        EXPECT_EQ((*c)->Wait(), 0);
    }
}

TEST_F(ConsoleRun, ChatBetweenTwoConsoles)
{
    StartServer();
    // With the log, so a failure's transcript shows what each was doing.
    auto alice = Console({ "--verbose" });
    auto bob = Console({ "--verbose" });
    alice->Write("login 10001 123456");
    EXPECT_EQ(alice->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);
    bob->Write("login 10002 123456");
    EXPECT_EQ(bob->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);
    alice->Write("send 10002 你好 世界");
    EXPECT_EQ(alice->WaitFor("SendedMessage").rfind("SendedMessage", 0), 0u);
    std::string received = bob->WaitFor("ReceivedMessage");
    EXPECT_EQ(received.rfind("ReceivedMessage from=10001 id=", 0), 0u) << received;
    EXPECT_NE(received.find("text=\"你好 世界\""), std::string::npos) << received;
    std::string pending;
    for (int i = 0; i < 100 && pending != "Pending count=0"; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));   // the acknowledgement's way back
        alice->Write("pending");
        pending = alice->WaitFor("Pending");
    }
    EXPECT_EQ(pending, "Pending count=0") << "acknowledged";
    alice->Write("typing 10002");
    EXPECT_EQ(bob->WaitFor("Inputting"), "Inputting login=10001 inputting=1");
    alice->Write("shake 10002");
    EXPECT_EQ(bob->WaitFor("ShakeWindow"), "ShakeWindow login=10001");
    alice->Write("state 2 \"at lunch\"");
    EXPECT_EQ(bob->WaitFor("UserInformationReady login=10001 state=2").rfind("UserInformationReady login=10001 state=2", 0), 0u);
    for (auto* c : { &alice, &bob }) {
        (*c)->Write("quit");
        EXPECT_EQ((*c)->Wait(), 0);
    }
}

// A head image sent by one console reaches the other through the server's announcement and
// its HTTP download; files that cannot be head images are refused as error lines.
TEST_F(ConsoleRun, HeadImageBetweenTwoConsoles)
{
    StartServer();
    std::string picture(1500, '\0');
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7 + 3);
    home_.Write("me.gif", picture);
    home_.Write("me.png", "not accepted");
    const std::string hash = talvane::MD5Hex(picture);
    auto alice = Console();
    auto bob = Console();
    alice->Write("login 10001 123456");
    EXPECT_EQ(alice->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);
    bob->Write("login 10002 123456");
    EXPECT_EQ(bob->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);
    alice->Write("headimage " + home_.File("me.png"));
    EXPECT_EQ(alice->WaitFor("error"), "error 头像仅支持 BMP/GIF/JPG 格式的文件");
    alice->Write("headimage " + home_.File("none.jpg"));
    EXPECT_EQ(alice->WaitFor("error"), "error Not sent: no such picture file: " + home_.File("none.jpg"));
    alice->Write("headimage " + home_.File("me.gif"));
    EXPECT_EQ(alice->WaitFor("HeadImageUploaded"),
        "HeadImageUploaded file=" + home_.File("me.gif") + " succeeded=1 error=\"\"");
    EXPECT_EQ(alice->WaitFor("HeadImageReady login=10001"), "HeadImageReady login=10001 hash=" + hash + " kind=1 cached=1");
    EXPECT_EQ(bob->WaitFor("HeadImageReady login=10001"), "HeadImageReady login=10001 hash=" + hash + " kind=1 cached=1");
    EXPECT_EQ(sockettest::ReadTextFile(home_.File("Users/10002/HeadImages/" + hash + ".GIF")), picture);
    alice->Write("clearheadimage");
    EXPECT_EQ(bob->WaitFor("HeadImageReady login=10001"), "HeadImageReady login=10001 hash=\"\" kind=255 cached=0");
    for (auto* c : { &alice, &bob }) {
        (*c)->Write("quit");
        EXPECT_EQ((*c)->Wait(), 0);
    }
}

// The organisation the stand-alone server plays, search, a friend request answered between
// two consoles, a password change with the re-login, and a registration followed by a login.
TEST_F(ConsoleRun, ContactsRequestsPasswordAndRegistration)
{
    StartServer({ "--org", "30:3" });
    auto alice = Console();
    auto bob = Console();
    for (auto* c : { &alice, &bob }) {
        (*c)->Write(std::string("login ") + (c == &alice ? "10001" : "10002") + " 123456");
        EXPECT_EQ((*c)->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);
        EXPECT_EQ((*c)->WaitFor("GettedBlacklists"), "GettedBlacklists");
    }
    alice->Write("branches");
    EXPECT_EQ(alice->WaitFor("Branch id=3"), "Branch id=3 parent=1 caption=分部3 users=10");
    alice->Write("search 1 10002 1");
    EXPECT_EQ(alice->WaitFor("SearchResult"),
        "SearchResult records=10 pages=1 page=1 logins=100020,100021,100022,100023,100024,100025,100026,100027,100028,100029");

    alice->Write("addfriend 10002 我是10001");
    EXPECT_EQ(bob->WaitFor("AddFriendRequest"), "AddFriendRequest login=10001 tag=我是10001");
    bob->Write("answerfriend 10001 yes 好");
    EXPECT_EQ(alice->WaitFor("AddFriendResponse"), "AddFriendResponse login=10002 tag=好 accepted=1");

    alice->Write("passwd 123456 654321");
    EXPECT_EQ(alice->WaitFor("ChangePasswordResult"), "ChangePasswordResult changed=1");
    alice->Write("relogin");
    EXPECT_EQ(alice->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);
    alice->Write("logout");
    EXPECT_EQ(alice->WaitFor("Disconnected"), "Disconnected");

    alice->Write("regconnect");
    EXPECT_EQ(alice->WaitFor("GettedRegisterCodeImage"),
        "GettedRegisterCodeImage byurl=0 numberassigned=0 imagebytes=13");
    alice->Write("register neo 红色药丸 7K3Q 尼奥");
    EXPECT_EQ(alice->WaitFor("RegResult"), "RegResult login=neo type=0 message=\"\"");
    alice->Write("login neo 红色药丸");
    EXPECT_EQ(alice->WaitFor("LoginResult"), "LoginResult type=rtLoginOK message=\"\" login=neo");
    for (auto* c : { &alice, &bob }) {
        (*c)->Write("quit");
        EXPECT_EQ((*c)->Wait(), 0);
    }
}

// Video and audio talks between two consoles with the synthetic camera and tone: invitations
// answered, cancelled and declined, pictures and sound levels on both sides, either side
// ending the talk.
TEST_F(ConsoleRun, VideoAndAudioTalksBetweenTwoConsoles)
{
    StartServer();
    auto alice = Console({ "--media", "synthetic" });
    auto bob = Console({ "--media", "synthetic" });
    alice->Write("login 10001 123456");
    EXPECT_EQ(alice->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);
    bob->Write("login 10002 123456");
    EXPECT_EQ(bob->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);

    // Cancelled before the answer.
    alice->Write("video 10002");
    EXPECT_EQ(alice->WaitFor("SendedVideoTransmiteRequest"), "SendedVideoTransmiteRequest login=10002");
    EXPECT_EQ(bob->WaitFor("GettedVideoTransmiteRequest"), "GettedVideoTransmiteRequest login=10001");
    alice->Write("videocancel 10002");
    EXPECT_EQ(alice->WaitFor("GettedCancelVideoTransmite"), "GettedCancelVideoTransmite login=10002");
    EXPECT_EQ(bob->WaitFor("GettedCancelVideoTransmite"), "GettedCancelVideoTransmite login=10001");

    // Accepted: pictures both ways, then alice stops.
    alice->Write("video 10002");
    EXPECT_EQ(bob->WaitFor("GettedVideoTransmiteRequest"), "GettedVideoTransmiteRequest login=10001");
    bob->Write("videoaccept 10001");
    EXPECT_EQ(alice->WaitFor("GettedVideoTransmiteResponse"), "GettedVideoTransmiteResponse login=10002 accepted=1");
    EXPECT_EQ(alice->WaitFor("GettedVideoTransmiteConnectted").rfind("GettedVideoTransmiteConnectted login=10002 sendbig=", 0), 0u);
    EXPECT_EQ(alice->WaitFor("ReceivedVideoImage").rfind("ReceivedVideoImage login=10002 width=", 0), 0u);
    EXPECT_EQ(bob->WaitFor("ReceivedVideoImage").rfind("ReceivedVideoImage login=10001 width=", 0), 0u);
    alice->Write("videostop 10002");
    EXPECT_EQ(alice->WaitFor("GettedStopVideoTransmite"), "GettedStopVideoTransmite login=10002 stopper=1");
    EXPECT_EQ(bob->WaitFor("GettedStopVideoTransmite"), "GettedStopVideoTransmite login=10001 stopper=0");

    // Audio: declined, then accepted with levels on both sides, and bob stops.
    alice->Write("audio 10002");
    EXPECT_EQ(bob->WaitFor("GettedAudioTransmiteRequest"), "GettedAudioTransmiteRequest login=10001");
    bob->Write("audiodecline 10001");
    EXPECT_EQ(alice->WaitFor("GettedAudioTransmiteResponse"), "GettedAudioTransmiteResponse login=10002 accepted=0");
    alice->Write("audio 10002");
    EXPECT_EQ(bob->WaitFor("GettedAudioTransmiteRequest"), "GettedAudioTransmiteRequest login=10001");
    bob->Write("audioaccept 10001");
    EXPECT_EQ(alice->WaitFor("GettedAudioTransmiteConnectted"), "GettedAudioTransmiteConnectted login=10002");
    EXPECT_EQ(alice->WaitFor("CalculatedWaveInVolume").rfind("CalculatedWaveInVolume login=10002 volume=", 0), 0u);
    EXPECT_EQ(bob->WaitFor("CalculatedWaveOutVolume").rfind("CalculatedWaveOutVolume login=10001 volume=", 0), 0u);
    alice->Write("mic maybe");
    EXPECT_EQ(alice->WaitFor("error"), "error expected yes or no: maybe");
    bob->Write("audiostop 10001");
    EXPECT_EQ(bob->WaitFor("GettedStopAudioTransmite"), "GettedStopAudioTransmite login=10001 stopper=1");
    EXPECT_EQ(alice->WaitFor("GettedStopAudioTransmite"), "GettedStopAudioTransmite login=10002 stopper=0");
    for (auto* c : { &alice, &bob }) {
        (*c)->Write("quit");
        EXPECT_EQ((*c)->Wait(), 0);
    }
}

// A folder sent from one console to another: the offer with its listing, accepted into a
// folder of the receiver's choice, every item printed, the tree arriving whole; a second offer
// declined.
TEST_F(ConsoleRun, FolderBetweenTwoConsoles)
{
    StartServer();
    sockettest::TempDir files;
    fs::create_directories(files.File("tree/a/b"));
    fs::create_directories(files.File("tree/empty"));
    fs::create_directories(files.File("inbox"));
    files.Write("tree/a/b/c.txt", "deep");
    files.Write("tree/top.txt", std::string(100000, 'x'));
    auto alice = Console();
    auto bob = Console();
    alice->Write("login 10001 123456");
    EXPECT_EQ(alice->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);
    bob->Write("login 10002 123456");
    EXPECT_EQ(bob->WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);

    auto offerId = [](const std::string& line) {
        const size_t at = line.find("id=");
        return at == std::string::npos ? std::string() : line.substr(at + 3, line.find(' ', at) - at - 3);
    };
    alice->Write("sendfolder 10002 " + files.File("tree"));
    const std::string offered = alice->WaitFor("FolderOffered");
    EXPECT_NE(offered.find("items=6"), std::string::npos) << offered;
    const std::string offer = bob->WaitFor("GettedSendFolderRequest");
    EXPECT_EQ(offer, "GettedSendFolderRequest id=" + offerId(offered) + " count=6 login=10001 listing=\"<tree>\\r\\n\"");
    bob->Write("accept " + offerId(offer) + " " + files.File("inbox"));
    EXPECT_EQ(alice->WaitFor("FolderAccepted"), "FolderAccepted id=" + offerId(offered) + " login=10002");
    EXPECT_EQ(bob->WaitFor("FolderFinished"), "FolderFinished id=" + offerId(offered) + " login=10001 failed=0");
    EXPECT_EQ(alice->WaitFor("FolderFinished"), "FolderFinished id=" + offerId(offered) + " login=10002 failed=0");
    for (const char* line : { "FolderDirectoryCreated", "FolderFileStarted", "FolderFileFinished" })
        EXPECT_TRUE(std::any_of(bob->Lines().begin(), bob->Lines().end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; }))
            << line;
    EXPECT_EQ(sockettest::ReadTextFile(files.File("inbox/tree/a/b/c.txt")), "deep");
    EXPECT_EQ(sockettest::ReadTextFile(files.File("inbox/tree/top.txt")), std::string(100000, 'x'));
    EXPECT_TRUE(fs::is_directory(files.File("inbox/tree/empty")));

    alice->Write("sendfolder 10002 " + files.File("tree/top.txt"));
    const std::string second = alice->WaitFor("FolderOffered");
    EXPECT_EQ(bob->WaitFor("GettedSendFolderRequest"),
        "GettedSendFolderRequest id=" + offerId(second) + " count=1 login=10001 listing=\"top.txt\\r\\n\"");
    bob->Write("decline " + offerId(second));
    EXPECT_EQ(alice->WaitFor("FolderRefused"), "FolderRefused id=" + offerId(second) + " login=10002");
    for (auto* c : { &alice, &bob }) {
        (*c)->Write("quit");
        EXPECT_EQ((*c)->Wait(), 0);
    }
}

// The value of key=VALUE in an event line ("" when absent).
std::string Field(const std::string& line, const std::string& key)
{
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

// A file offered between two consoles through the server (relayed boxes); the receiving
// program is killed outright part-way: the server relays the first 6 MiB of blocks and no
// more, so the end cannot come first however fast the blocks go. A new receiving program accepts the same file offered
// again and carries on from what the first one left: the sender sends only the rest, and the
// result is byte-identical.
TEST_F(ConsoleRun, AReceiverKilledMidwayResumesInANewProcess)
{
    StartServer({ "--relayed", "1", "--relay-limit", "65:6144" });
    sockettest::TempDir files;
    const std::string src = files.File("holiday.bin"), inbox = files.Path() + "/inbox";
    fs::create_directories(inbox);
    const int64_t size = 24ll << 20;
    {
        std::ofstream f(src, std::ios::binary);
        std::mt19937 rng(12);
        std::vector<uint32_t> chunk(1 << 16);
        for (int64_t done = 0; done < size; done += static_cast<int64_t>(chunk.size() * 4)) {
            for (auto& w : chunk) w = rng();
            f.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 4));
        }
    }
    auto alice = Console({ "--verbose" });
    auto bob = Console({ "--verbose" });
    auto login = [](Program& c, const char* name) {
        c.Write(std::string("login ") + name + " 123456");
        EXPECT_EQ(c.WaitFor("LoginResult").rfind("LoginResult type=rtLoginOK", 0), 0u);
    };
    login(*alice, "10001");
    login(*bob, "10002");

    alice->Write("sendfile 10002 " + src);
    const std::string first = Field(alice->WaitFor("FileOffered"), "id");
    ASSERT_FALSE(first.empty());
    const std::string offer = bob->WaitFor("GettedSendFileRequest");
    ASSERT_EQ(Field(offer, "size"), std::to_string(size)) << offer;
    bob->Write("accept " + Field(offer, "id") + " " + inbox);
    EXPECT_EQ(Field(bob->WaitFor("FileStarted"), "resume"), "0");
    // Killed once the part it keeps says a good part is whole. The progress lines come at
    // most twice a second, none at all for a transfer shorter than that: the part is the
    // point to wait on.
    std::string resumeFile;
    int64_t left = 0;
    for (int i = 0; i < 2000 && left < (2 << 20); ++i) {
        if (resumeFile.empty())
            for (const auto& e : fs::directory_iterator(inbox))
                if (e.path().extension() == ".RSUM") resumeFile = e.path().string();
        if (!resumeFile.empty()) {
            std::ifstream f(resumeFile, std::ios::binary);
            f.read(reinterpret_cast<char*>(&left), 8);
        }
        if (left < (2 << 20))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bob->Kill();
    ASSERT_FALSE(resumeFile.empty());
    ASSERT_GE(left, 2 << 20) << "the part never held 2 MiB";
    EXPECT_LE(left, 6 << 20) << "more than the server relayed";
    EXPECT_FALSE(fs::exists(inbox + "/holiday.bin")) << "nothing in place yet";

    // The sender gives up on the lost transfer and offers the file again to the new program.
    alice->Write("cancelfile " + first);
    EXPECT_EQ(alice->WaitFor("FileFreed"), "FileFreed id=" + first);
    server_->Signal(SIGUSR1);
    ASSERT_EQ(server_->WaitFor("relay limit lifted"), "relay limit lifted");
    auto bob2 = Console({ "--verbose" });
    login(*bob2, "10002");
    alice->Write("sendfile 10002 " + src);
    const std::string second = Field(alice->WaitFor("FileOffered"), "id");
    const std::string again = bob2->WaitFor("GettedSendFileRequest");
    bob2->Write("accept " + Field(again, "id") + " " + inbox);
    const int64_t resumed = std::stoll(Field(bob2->WaitFor("FileStarted"), "resume"));
    EXPECT_GT(resumed, 0) << "continued, not started over";
    EXPECT_LE(resumed, left);
    EXPECT_EQ(bob2->WaitFor("FileCompleted", 120000).rfind("FileCompleted", 0), 0u);
    const std::string sent = alice->WaitFor("FileCompleted id=" + second, 20000);
    ASSERT_FALSE(sent.empty());
    const int64_t blocks = std::stoll(Field(sent, "blocks"));
    EXPECT_LT(blocks, size / 1024) << "the sender sent only the rest";
    EXPECT_GE(blocks, (size - resumed) / 1024);

    EXPECT_EQ(sockettest::ReadTextFile(inbox + "/holiday.bin"), sockettest::ReadTextFile(src));
    EXPECT_FALSE(fs::exists(resumeFile));
    for (auto* c : { &alice, &bob2 }) {
        (*c)->Write("quit");
        EXPECT_EQ((*c)->Wait(), 0);
    }
}
