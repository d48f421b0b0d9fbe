// The tests' private X server: many started at once on a busy machine each come up on a
// display of their own, and one that cannot start says why at once.
#include <gtest/gtest.h>

#include "tests/support/XvfbServer.h"

#include <cstddef>
#include <latch>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::XvfbServer;

namespace {

// True when the display's socket takes a connection, reached as the X library reaches it
// first: by its name in the abstract namespace.
bool XvfbSocketAccepts(const std::string& display)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + display.substr(1);
    name.copy(addr.sun_path + 1, sizeof addr.sun_path - 2);
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), size) == 0;
    close(fd);
    return ok;
}

} // namespace

TEST(XvfbStart, ServersStartedTogetherEachGetADisplayOfTheirOwn)
{
    if (!XvfbServer::Available())
        GTEST_SKIP() << "Xvfb is not installed";
    // More servers than a small machine starts within a few seconds: each start costs
    // processor time, which they share.
    constexpr int kServers = 12;
    std::vector<std::unique_ptr<XvfbServer>> servers(kServers);
    std::vector<std::string> errors(kServers);
    // A server ends with the thread that started it: each starter stays until the checks end.
    std::latch started(kServers);
    std::latch checked(1);
    std::vector<std::thread> starters;
    for (int i = 0; i < kServers; ++i)
        starters.emplace_back([&, i] {
            servers[i] = XvfbServer::Start("1280x1024x24", {}, &errors[i]);
            started.count_down();
            checked.wait();
            servers[i].reset();
        });
    started.wait();
    std::set<std::string> displays;
    for (int i = 0; i < kServers; ++i) {
        EXPECT_TRUE(servers[i]) << errors[i];
        if (!servers[i])
            continue;
        EXPECT_TRUE(XvfbSocketAccepts(servers[i]->Display())) << servers[i]->Display();
        displays.insert(servers[i]->Display());
    }
    checked.count_down();
    for (auto& t : starters)
        t.join();
    EXPECT_EQ(displays.size(), size_t(kServers));
}

TEST(XvfbStart, AServerThatCannotStartReportsItsOwnMessage)
{
    if (!XvfbServer::Available())
        GTEST_SKIP() << "Xvfb is not installed";
    std::string error;
    auto server = XvfbServer::Start("640x480x24", { "-no-such-option" }, &error);
    EXPECT_FALSE(server);
    EXPECT_NE(error.find("ended before it was ready"), std::string::npos) << error;
    EXPECT_NE(error.find("-no-such-option"), std::string::npos) << error;
}
