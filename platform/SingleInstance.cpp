#include "platform/SingleInstance.h"

#include "platform/MainThread.h"
#include "platform/ThreadEnd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

const char kActivate[] = "activate\n";

// A folder only this user can enter: ours, a real directory, no access for group or others.
bool PrivateFolder(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()
        && (st.st_mode & 077) == 0;
}

// Stable across builds and runs (std::hash is not promised to be).
uint64_t Fnv1a(const std::string& text)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

int ConnectTo(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string SingleInstance::RuntimeFolder()
{
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/' && PrivateFolder(xdg))
        return xdg;
    std::string tmp = "/tmp/ostrelo-" + std::to_string(geteuid());
    if (mkdir(tmp.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Someone else may have made it first to catch our socket: then it is not ours to use.
    return PrivateFolder(tmp) ? tmp : std::string();
}

std::unique_ptr<SingleInstance> SingleInstance::Acquire(const std::string& key, TResult* result, std::string* error)
{
    auto fail = [&](std::string why) -> std::unique_ptr<SingleInstance> {
        if (result)
            *result = TResult::Failed;
        if (error)
            *error = std::move(why);
        return nullptr;
    };
    std::string folder = RuntimeFolder();
    if (folder.empty())
        return fail("no private runtime folder for the instance lock");
    char name[32];
    std::snprintf(name, sizeof name, "/ostrelo-%016llx", static_cast<unsigned long long>(Fnv1a(key)));
    std::string base = folder + name;
    std::string socketPath = base + ".sock";
    if (socketPath.size() >= sizeof(sockaddr_un::sun_path))
        return fail("runtime folder path too long: " + folder);

    int lockFd = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0)
        return fail("cannot open the instance lock: " + std::string(std::strerror(errno)));
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        close(lockFd);
        if (errno != EWOULDBLOCK)
            return fail("cannot take the instance lock: " + std::string(std::strerror(errno)));
        // The other copy may still be starting: its socket comes a moment after its lock.
        for (int attempt = 0; attempt < 50; ++attempt) {
            int fd = ConnectTo(socketPath);
            if (fd >= 0) {
                (void)!write(fd, kActivate, sizeof kActivate - 1);
                close(fd);
                break;
            }
            usleep(20 * 1000);
        }
        if (result)
            *result = TResult::AskedOther;
        return nullptr;
    }

    // Ours now: a socket file left by a copy that crashed goes.
    unlink(socketPath.c_str());
    int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd, 4) != 0) {
        std::string why = std::strerror(errno);
        if (listenFd >= 0)
            close(listenFd);
        close(lockFd);
        return fail("cannot listen for other copies: " + why);
    }
    if (result)
        *result = TResult::First;
    return std::unique_ptr<SingleInstance>(new SingleInstance(lockFd, listenFd, socketPath));
}

struct SingleInstance::TState {
    int lockFd;
    int listenFd;
    int wake;
    std::string socketPath;
    std::atomic<bool> stop { false };
    std::atomic<bool> pending { false };

    ~TState()
    {
        unlink(socketPath.c_str());
        close(listenFd);
        close(wake);
        close(lockFd);   // the lock goes last, so the next copy finds no socket of ours
    }
};

SingleInstance::SingleInstance(int lockFd, int listenFd, std::string socketPath)
    : state_(new TState { lockFd, listenFd, eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), std::move(socketPath) })
    , end_(std::make_shared<TThreadEnd>())
{
    TThreadEnd::Start(thread_, end_, "single-instance", state_,
        [self = this](TState& state, const HandOffChannel& channel) { Run(self, state, channel); });
}

SingleInstance::~SingleInstance()
{
    state_->stop = true;
    uint64_t one = 1;
    (void)!write(state_->wake, &one, sizeof one);
    // The program's exit: the socket and the lock go with the thread's end, waited for briefly.
    end_->Stop(thread_, kStopWaitMs, "single-instance");
}

void SingleInstance::Run(SingleInstance* self, TState& state, const HandOffChannel& channel)
{
    while (!state.stop) {
        pollfd fds[2] = { { state.listenFd, POLLIN, 0 }, { state.wake, POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0 || state.stop)
            continue;
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = accept4(state.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A short, bounded read: a copy that connects and says nothing must not stall us.
        char buffer[sizeof kActivate] = {};
        size_t got = 0;
        pollfd in { fd, POLLIN, 0 };
        while (got < sizeof kActivate - 1 && poll(&in, 1, 500) > 0) {
            ssize_t n = read(fd, buffer + got, sizeof kActivate - 1 - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        close(fd);
        if (got != sizeof kActivate - 1 || std::memcmp(buffer, kActivate, got) != 0 || state.pending.exchange(true))
            continue;
        // Runs on the main thread, and only while this copy is there (a stop closes the channel).
        channel.Queue([self, held = &state] {
            held->pending = false;
            if (self->OnActivate)
                self->OnActivate();
        });
    }
}

} // namespace platform
