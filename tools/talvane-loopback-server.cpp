// The loopback messaging server on its own: plays the login server on 127.0.0.1 so that the
// console driver (and the program) can log in on a machine without a real server.
//
//   talvane-loopback-server [--port N] [--mode 0|1|2] [--account NAME:PASSWORD]...
//                           [--teams N] [--team-members M] [--relayed 0|1]
//
// --port: the port to listen on (default 17000, the one the shipped ServerConfig.XML
// names; 0 picks a free one). --mode: the password mode of the hello (0 plain, 1 MD5,
// 2 crypt(3) with a salt; default 1). --account: accept only these names and passwords;
// without any, every name and password is accepted. --teams: N teams numbered from 1001,
// "Team 1" on, each with the members "1000" followed by 1 to M, that is 10001-10009 and
// 100010-1000M (--team-members, default 500; the first is creator and manager); none by
// default. --help explains every option. --relayed 1: box offers are passed on
// without their addresses, so every peer-to-peer box stays relayed through this server.
// The server also plays team messages, system messages, short messages, head images
// (uploads, served over HTTP on a free port), the client's database procedures and the
// heartbeat's answer. Prints
// "listening 127.0.0.1:PORT" once
// it accepts connections; runs until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "platform/Log.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/LoopbackStandalone.h"

namespace {

std::atomic<bool> g_stop { false };
std::atomic<bool> g_lift { false };

void OnSignal(int) { g_stop = true; }
void OnLift(int) { g_lift = true; }

const char* const kUsage =
    "usage: talvane-loopback-server [--port N] [--mode 0|1|2] [--account NAME:PASSWORD]...\n"
    "                               [--teams N] [--team-members M] [--org EMPLOYEES:BRANCHES] [--relayed 0|1]\n"
    "                               [--relay-limit TYPE:COUNT] [--home-page URL]\n";

const char* const kHelp =
    "A messaging server for trying the client on one machine: it logs clients in, relays chat,\n"
    "files, folders and talks between them, and plays teams, contact lists, system and short\n"
    "messages and head images. It prints \"listening 127.0.0.1:PORT\" once it accepts\n"
    "connections and runs until SIGINT or SIGTERM.\n"
    "\n"
    "  --port N              port on 127.0.0.1 (default 17000, the one the shipped\n"
    "                        ServerConfig.XML names; 0 picks a free port)\n"
    "  --mode 0|1|2          password mode of the hello: 0 plain, 1 MD5 (default), 2 crypt(3)\n"
    "  --account NAME:PASS   accept only these accounts (repeatable); without any, every login\n"
    "                        name with any password is accepted\n"
    "  --teams N             seed teams 1001 to 1000+N (\"Team 1\" on, default none)\n"
    "  --team-members M      members of each seeded team: \"1000\" followed by 1..M, that is\n"
    "                        10001-10009 then 100010 up to 1000M (default 500, at most 500);\n"
    "                        the first is creator and manager\n"
    "  --org E:B             every login's friend list is an organisation of E employees in\n"
    "                        B branches (default: no branches, only the own record)\n"
    "  --relayed 0|1         1 keeps every peer-to-peer link relayed through this server\n"
    "  --relay-limit T:N     relays only the first N peer messages of type T and drops the\n"
    "                        rest until SIGUSR1 (65: a relayed file stops part-way, to try\n"
    "                        how a receiver resumes it)\n"
    "  --home-page URL       the page every login's main window opens in a tab\n"
    "  --help                this text\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // What goes wrong (a connection dropped for a frame it could not handle, a handler's
    // error) is said on standard error.
    platform::AddLogSink(
        [](platform::LogLevel level, std::string_view area, std::string_view text) {
            std::fprintf(stderr, "%s\n", platform::FormatLogLine(level, area, text).c_str());
        },
        platform::LogLevel::Warning);
    loopback::TLoopbackOptions options;
    options.Port = loopback::kDefaultLoginPort;
    options.PasswordMode = talvane::pmMD5;
    options.MaxFramesKept = 200;
    loopback::TLoginScript script;
    int teamCount = 0, teamMembers = 500;
    int orgEmployees = 0, orgBranches = 1;
    bool relayed = false;
    int limitType = -1;
    size_t limitCount = SIZE_MAX;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (i + 1 >= argc) return Usage();
        std::string value = argv[++i];
        try {
            if (arg == "--port") {
                int port = std::stoi(value);
                if (port < 0 || port > 65535) return Usage();
                options.Port = static_cast<uint16_t>(port);
            } else if (arg == "--mode") {
                int mode = std::stoi(value);
                if (mode < 0 || mode > 2) return Usage();
                options.PasswordMode = static_cast<uint8_t>(mode);
            } else if (arg == "--account") {
                size_t colon = value.find(':');
                if (colon == std::string::npos || colon == 0) return Usage();
                loopback::TLoginAccount account;
                account.Password = value.substr(colon + 1);
                script.Accounts[value.substr(0, colon)] = account;
            } else if (arg == "--teams") {
                teamCount = std::stoi(value);
                if (teamCount < 0 || teamCount > 1000) return Usage();
            } else if (arg == "--org") {
                // The friend list: an organisation of this many employees in this many branches.
                size_t colon = value.find(':');
                if (colon == std::string::npos) return Usage();
                orgEmployees = std::stoi(value.substr(0, colon));
                orgBranches = std::stoi(value.substr(colon + 1));
                if (orgEmployees < 0 || orgEmployees > 60000 || orgBranches < 1 || orgBranches > 10000) return Usage();
            } else if (arg == "--relayed") {
                if (value != "0" && value != "1") return Usage();
                relayed = value == "1";
            } else if (arg == "--relay-limit") {
                size_t colon = value.find(':');
                if (colon == std::string::npos) return Usage();
                limitType = std::stoi(value.substr(0, colon));
                const long long count = std::stoll(value.substr(colon + 1));
                if (limitType < 0 || limitType > 255 || count < 0) return Usage();
                limitCount = static_cast<size_t>(count);
            } else if (arg == "--home-page") {
                script.HomePageURL = value;
            } else if (arg == "--team-members") {
                teamMembers = std::stoi(value);
                if (teamMembers < 1 || teamMembers > 500) return Usage();
            } else {
                return Usage();
            }
        } catch (const std::exception&) {
            return Usage();
        }
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGUSR1, OnLift);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        loopback::TLoopbackServer server(options);
        loopback::TStandaloneServices services(server,
            loopback::TStandaloneOptions { .TeamCount = teamCount, .TeamMembers = teamMembers,
                .OrgEmployees = orgEmployees, .OrgBranches = orgBranches, .Relayed = relayed },
            script);
        if (limitType >= 0)
            services.Relay().SetRelayLimit(static_cast<uint8_t>(limitType), limitCount);
        std::cout << "listening 127.0.0.1:" << server.Port() << std::endl;
        while (!g_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (limitType >= 0 && g_lift.exchange(false)) {
                services.Relay().SetRelayLimit(static_cast<uint8_t>(limitType), SIZE_MAX);
                std::cout << "relay limit lifted" << std::endl;
            }
            server.PruneClosed();
        }
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "talvane-loopback-server: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
