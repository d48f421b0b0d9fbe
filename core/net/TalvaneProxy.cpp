/*
 * Keeps a set of proxy settings that threads can share, and opens TCP connections to a target host
 * through a SOCKS5 or HTTP proxy. Both negotiations run over a small buffered socket wrapper,
 * which closes its descriptor on any exception and hands it to the caller on success. Bytes that
 * arrive behind the proxy's last answer already belong to the target's stream, so they are handed
 * over with the descriptor. The settings object and the negotiations don't call each other:
 * address and credentials come in as arguments, and failures leave as TSocketException with a text
 * for the user.
 */
#include "core/net/TalvaneProxy.h"

#include "platform/Encoding.h"
#include "core/net/NtlmAuth.h"
#include "core/net/TalvaneSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace talvane {

// ---- TProxy --------------------------------------------------------------------------

TProxyType TProxy::ProxyType() const
{
    std::lock_guard lock(mutex_);
    return proxyType_;
}

std::string TProxy::Address() const
{
    // The result is copied while the lock is held, so a setter on another thread can't change the
    // string halfway through the copy. Two getters called in a row may still see values from
    // before and after a change.
    std::lock_guard lock(mutex_);
    return address_;
}

int TProxy::Port() const
{
    std::lock_guard lock(mutex_);
    return port_;
}

std::string TProxy::Username() const
{
    std::lock_guard lock(mutex_);
    return username_;
}

std::string TProxy::Password() const
{
    std::lock_guard lock(mutex_);
    return password_;
}

std::string TProxy::Domain() const
{
    std::lock_guard lock(mutex_);
    return domain_;
}

// Shared body of the setters: stores a value that differs and then notifies. Setting an equal
// value returns early, without a call to OnChange.
template <typename T> void TProxy::Set(T& field, const T& value)
{
    {
        std::lock_guard lock(mutex_);
        if (field == value)
            return;
        field = value;
    }
    // Called after the inner block has released the lock, so a handler may use the getters, which
    // take the same mutex. It runs on the thread that called the setter.
    if (OnChange)
        OnChange(this);
}

void TProxy::SetProxyType(TProxyType Value) { Set(proxyType_, Value); }
void TProxy::SetAddress(const std::string& Value) { Set(address_, Value); }
void TProxy::SetUsername(const std::string& Value) { Set(username_, Value); }
void TProxy::SetPassword(const std::string& Value) { Set(password_, Value); }
void TProxy::SetDomain(const std::string& Value) { Set(domain_, Value); }

void TProxy::SetPort(int Value)
{
    {
        std::lock_guard lock(mutex_);
        if (port_ == Value)
            return;
    }
    // Checked before anything is stored, so a refused number leaves the old port in place and
    // OnChange silent. 0 and 65535 are both accepted.
    if (Value < 0 || Value > 65535)
        throw TSocketException("端口号必须为0-65535之间的数值");
    // Takes the lock again and repeats the comparison, which is why the block above must have let
    // go of it first.
    Set(port_, Value);
}

void TProxy::Assign(const TProxy& Source)
{
    // Self-assignment has nothing to copy.
    if (&Source == this)
        return;
    TProxyType type;
    std::string address, username, password, domain;
    int port;
    {
        // Source is copied out under its own lock, and that lock is released before this object's
        // is taken. Holding both at once could deadlock two threads that assign a to b and b to a.
        // Unlike the setters, Assign doesn't call OnChange.
        std::lock_guard lock(Source.mutex_);
        type = Source.proxyType_;
        address = Source.address_;
        port = Source.port_;
        username = Source.username_;
        password = Source.password_;
        domain = Source.domain_;
    }
    std::lock_guard lock(mutex_);
    proxyType_ = type;
    address_ = std::move(address);
    port_ = port;
    username_ = std::move(username);
    password_ = std::move(password);
    domain_ = std::move(domain);
}

// ---- negotiations --------------------------------------------------------------------

std::string Socks5ReplyText(int Rep)
{
    static const char* const kTexts[] = {
        "成功",
        "普通的SOCKS服务器请求失败",
        "现有的规则不允许的连接",
        "网络不可达",
        "主机不可达",
        "连接被拒",
        "TTL超时",
        "不支持的命令",
        "不支持的地址类型",
        "未知错误",
    };
    // The table is indexed by the reply code of the SOCKS5 answer. Codes above 8 share the last
    // text: 91 is clamped to 9, "未知错误".
    return kTexts[std::clamp(Rep, 0, 9)];
}

namespace {

const char kBadData[] = "代理服务器上返回了错误的数据";
const char kHttpFailed[] = "未能通过HTTP代理连接到指定的主机";
const char kHttpAuthFailed[] = "未能建立HTTP代理连接，用户名和密码错误";
// Bounds a request as well as an answer head, in bytes.
const size_t kHttpLimit = 8192;

// A socket to the proxy with the bytes read from it but not yet used. Closes the socket
// unless it is released to the caller.
class ProxyLink {
public:
    ProxyLink() = default;
    ~ProxyLink() { Close(); }
    ProxyLink(const ProxyLink&) = delete;
    ProxyLink& operator=(const ProxyLink&) = delete;

    void Open(const std::string& address, uint16_t port)
    {
        // Drops an earlier connection together with its unread bytes, so one link can be opened
        // again for a fresh attempt.
        Close();
        fd_ = detail::CreateTcpSocket();
        if (fd_ < 0)
            throw TSocketException("创建套接字失败，错误代码：" + std::to_string(errno));
        const int err = detail::ConnectTo(fd_, address, port);
        if (err != 0) {
            Close();
            throw TSocketException("无法建立与代理服务器的连接，错误代码：" + std::to_string(err));
        }
    }

    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        pending_.clear();
    }

    bool Send(std::string_view bytes) { return detail::SendAll(fd_, bytes.data(), bytes.size()); }

    // Reads once more into the pending bytes; false at the end of the stream or on an error.
    bool ReadMore()
    {
        char chunk[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                pending_.append(chunk, static_cast<size_t>(n));
                return true;
            }
            // A signal that interrupts recv is no failure of the connection, so the read is
            // repeated.
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
    }

    // Exactly n bytes (replies may arrive in pieces).
    bool ReadExact(size_t n, std::string& out)
    {
        // Bytes left from an earlier read are used first, so recv may not be called at all. What
        // arrives beyond n stays pending for the next read.
        while (pending_.size() < n)
            if (!ReadMore())
                return false;
        out = pending_.substr(0, n);
        pending_.erase(0, n);
        return true;
    }

    // The status line and headers up to and including the blank line. At the end of the
    // stream, or past the size limit, whatever came is returned (false).
    bool ReadHead(std::string& head)
    {
        for (;;) {
            // Searched from the start after each read, because the four bytes of the blank line
            // may be split between two reads.
            const size_t end = pending_.find("\r\n\r\n");
            if (end != std::string::npos && end + 4 <= kHttpLimit) {
                head = pending_.substr(0, end + 4);
                pending_.erase(0, end + 4);
                return true;
            }
            if (pending_.size() >= kHttpLimit || !ReadMore()) {
                head = pending_.substr(0, std::min(pending_.size(), kHttpLimit));
                pending_.erase(0, head.size());
                return false;
            }
        }
    }

    // Skips the body of an answer so the next answer on this connection starts clean.
    bool DrainBody(const std::string& head)
    {
        const std::string lower = Lower(head);
        // Chunked coding is tested before the length header because it decides where the body ends
        // when both are present. With neither header the body counts as empty.
        if (lower.find("\r\ntransfer-encoding:") != std::string::npos && lower.find("chunked") != std::string::npos)
            return DrainChunked();
        size_t at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos)
            return true;
        // 17 is the length of the searched text, line break and colon included. Lowercasing keeps
        // positions, so the offset found in lower also fits head. atoll skips the blank after the
        // colon.
        const long long length = std::atoll(head.c_str() + at + 17);
        if (length < 0 || length > kMaxBody)
            return false;
        return Skip(static_cast<size_t>(length));
    }

    // Gives up ownership: with fd_ at -1 the destructor closes nothing, and the caller has to
    // close the returned descriptor. A null leftover discards the pending bytes.
    int Release(std::string* leftover)
    {
        if (leftover)
            *leftover = pending_;
        pending_.clear();
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    const std::string& Pending() const { return pending_; }

private:
    static constexpr long long kMaxBody = 1 << 20;

    static std::string Lower(const std::string& s)
    {
        std::string r = s;
        for (char& c : r)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return r;
    }

    // The bytes are collected in pending_ before they are erased, so the callers' checks against
    // kMaxBody also limit the memory used here.
    bool Skip(size_t n)
    {
        while (pending_.size() < n)
            if (!ReadMore())
                return false;
        pending_.erase(0, n);
        return true;
    }

    bool ReadLine(std::string& line)
    {
        for (;;) {
            const size_t end = pending_.find("\r\n");
            if (end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                return true;
            }
            // Chunk size lines and trailers are short; with more than 1024 bytes pending and no
            // line break the answer is given up.
            if (pending_.size() > 1024 || !ReadMore())
                return false;
        }
    }

    bool DrainChunked()
    {
        long long total = 0;
        std::string line;
        for (;;) {
            if (!ReadLine(line))
                return false;
            // Chunk sizes are hexadecimal, and strtoll stops at a chunk extension such as ";name".
            // The sum of the sizes is held to kMaxBody, as a plain body is.
            const long long size = std::strtoll(line.c_str(), nullptr, 16);
            if (size < 0 || (total += size) > kMaxBody)
                return false;
            if (size == 0) {
                // Trailers end with a blank line.
                do {
                    if (!ReadLine(line))
                        return false;
                } while (!line.empty());
                return true;
            }
            // The 2 covers the line break that follows the chunk's data: a size line "1a" means 26
            // bytes, so 28 are skipped.
            if (!Skip(static_cast<size_t>(size) + 2))
                return false;
        }
    }

    int fd_ = -1;
    std::string pending_;
};

bool IsDottedIPv4(const std::string& text, in_addr& out) { return inet_pton(AF_INET, text.c_str(), &out) == 1; }

std::string Trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Compares the first 12 characters: 9 for the version with its blank and 3 for the status.
// "HTTP/1.1 200 OK" matches "200" whatever the reason text says; a shorter answer simply doesn't
// match.
bool Starts(const std::string& answer, const char* status)
{
    return answer.compare(0, 12, std::string("HTTP/1.0 ") + status) == 0
        || answer.compare(0, 12, std::string("HTTP/1.1 ") + status) == 0;
}

} // namespace

// Returns a connected descriptor that the caller owns. BoundAddress is left untouched until the
// proxy has accepted the request.
int Socks5Connect(const std::string& TargetHost, uint16_t TargetPort, const std::string& ProxyAddress,
    uint16_t ProxyPort, const std::string& Username, const std::string& Password, sockaddr_in& BoundAddress,
    std::string* Leftover)
{
    ProxyLink link;
    link.Open(ProxyAddress, ProxyPort);

    std::string reply;
    // Offers two methods, no login (0) and name with password (2). The explicit length is needed
    // because the bytes contain a zero, which would end a C string.
    if (!link.Send(std::string("\x05\x02\x00\x02", 4)) || !link.ReadExact(2, reply))
        throw TSocketException(kBadData);
    const uint8_t method = uint8_t(reply[1]);
    if (method == 0xFF)
        throw TSocketException("客户端所列出的方法列表中没有一个方法被代理服务器选中，连接必须被关闭");
    if (method == 0x02) {
        const std::string user = platform::Utf8ToGbkLenient(Username);
        const std::string pass = platform::Utf8ToGbkLenient(Password);
        // Measured after the conversion, since one length byte precedes the GBK bytes. 128 Chinese
        // characters at two bytes each make 256 and are refused.
        if (user.size() > 255 || pass.size() > 255)
            throw TSocketException("代理服务器登录名或密码过长");
        std::string auth;
        auth += '\x01';
        auth += char(user.size());
        auth += user;
        auth += char(pass.size());
        auth += pass;
        if (!link.Send(auth) || !link.ReadExact(2, reply))
            throw TSocketException(kBadData);
        if (reply[1] != 0)
            throw TSocketException("代理服务器登录名或密码错误");
    }

    std::string request("\x05\x01\x00", 3);
    in_addr ip {};
    // A dotted address goes out as four bytes, already in network order from inet_pton. Any other
    // text is sent as a name for the proxy to resolve, behind one length byte, hence the limit of
    // 255.
    if (IsDottedIPv4(TargetHost, ip)) {
        request += '\x01';
        request.append(reinterpret_cast<const char*>(&ip), 4);
    } else {
        if (TargetHost.empty() || TargetHost.size() > 255)
            throw TSocketException(Socks5ReplyText(8));
        request += '\x03';
        request += char(TargetHost.size());
        request += TargetHost;
    }
    // High byte first: port 8080 is 0x1F90 and goes out as 1F 90.
    request += char(TargetPort >> 8);
    request += char(TargetPort & 0xFF);
    if (!link.Send(request) || !link.ReadExact(4, reply))
        throw TSocketException(kBadData);
    if (uint8_t(reply[0]) != 5)
        throw TSocketException(kBadData);
    if (reply[1] != 0)
        throw TSocketException(Socks5ReplyText(uint8_t(reply[1])));

    // The bound address: IPv4, a name or IPv6; only an IPv4 address fits BoundAddress.
    std::memset(&BoundAddress, 0, sizeof BoundAddress);
    BoundAddress.sin_family = AF_INET;
    std::string address;
    // A name or an IPv6 address is read and dropped, leaving sin_addr zero. It must still be
    // consumed, or its bytes would be taken for the port and end up in Leftover.
    switch (uint8_t(reply[3])) {
    case 1:
        if (!link.ReadExact(4, address))
            throw TSocketException(kBadData);
        std::memcpy(&BoundAddress.sin_addr, address.data(), 4);
        break;
    case 3: {
        std::string len;
        if (!link.ReadExact(1, len) || !link.ReadExact(uint8_t(len[0]), address))
            throw TSocketException(kBadData);
        break;
    }
    case 4:
        if (!link.ReadExact(16, address))
            throw TSocketException(kBadData);
        break;
    default:
        throw TSocketException(kBadData);
    }
    std::string port;
    if (!link.ReadExact(2, port))
        throw TSocketException(kBadData);
    // Copied without swapping, as the reply and sin_port both use network byte order.
    std::memcpy(&BoundAddress.sin_port, port.data(), 2);
    return link.Release(Leftover);
}

// Tries Basic, or no credentials when the user name is blank, and turns to NTLM if the proxy
// answers 407, names NTLM and a domain is set. NTLM takes two more requests: one to fetch the
// challenge, one to answer it.
int HttpProxyConnect(const std::string& TargetHost, uint16_t TargetPort, const std::string& ProxyAddress,
    uint16_t ProxyPort, const std::string& Username, const std::string& Password, const std::string& Domain,
    std::string* Leftover)
{
    ProxyLink link;
    const std::string target = TargetHost + ":" + std::to_string(TargetPort);

    // One request and its answer head; fresh: on a new connection to the proxy.
    auto exchange = [&](const std::string& requestLines, bool fresh) {
        if (fresh)
            link.Open(ProxyAddress, ProxyPort);
        const std::string request = requestLines
            + "Accept: */*\r\nContent-Type: text/html\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n"
              "Content-length: 0\r\n\r\n";
        if (request.size() > kHttpLimit)
            throw TSocketException("未能建立HTTP代理连接，请求过长");
        std::string head;
        if (!link.Send(request))
            throw TSocketException(kHttpFailed);
        link.ReadHead(head);
        if (head.empty())
            throw TSocketException(kHttpFailed);
        return head;
    };

    std::string lines = "CONNECT " + target + " HTTP/1.1\r\n";
    if (!Trimmed(Username).empty()) {
        lines += "Proxy-Authorization:Basic "
            + ntlm::Base64Encode(platform::Utf8ToGbkLenient(Username) + ":" + platform::Utf8ToGbkLenient(Password))
            + "\r\n";
    }
    std::string answer = exchange(lines, true);
    if (Starts(answer, "200"))
        return link.Release(Leftover);

    if (Starts(answer, "407")) {
        const std::string domain = Trimmed(Domain);
        if (domain.empty() || answer.find("NTLM") == std::string::npos)
            throw TSocketException(kHttpAuthFailed);
        const std::string workstation = platform::Utf8ToGbkLenient(TargetHost);
        const std::string negotiate = ntlm::NegotiateMessage(platform::Utf8ToGbkLenient(domain), workstation);
        // Sent on a new connection, so nothing unread from the first 407 can be mistaken for the
        // answer to this request.
        answer = exchange("CONNECT " + target + " HTTP/1.1\r\nProxy-Authorization:NTLM "
                + ntlm::Base64Encode(negotiate) + "\r\n",
            true);
        const size_t at = answer.find("NTLM ");
        if (!Starts(answer, "407") || at == std::string::npos)
            throw TSocketException(kHttpAuthFailed);
        const size_t end = answer.find("\r\n", at);
        std::string challengeBytes;
        ntlm::ChallengeMessage challenge;
        if (!ntlm::Base64Decode(Trimmed(answer.substr(at + 5, end - (at + 5))), challengeBytes)
            || !ntlm::ParseChallengeMessage(challengeBytes, challenge))
            throw TSocketException(kHttpAuthFailed);
        // The body of the 407 has to be off the connection first, or the next ReadHead would start
        // in the middle of it.
        if (!link.DrainBody(answer))
            throw TSocketException(kHttpAuthFailed);
        const ntlm::Credentials credentials { Username, Password, domain, TargetHost };
        const std::string authenticate = ntlm::AuthenticateMessage(
            challenge, credentials, ntlm::RandomClientChallenge(), ntlm::FiletimeNow());
        // Not fresh: NTLM authenticates a connection, and the challenge holds for the one it was
        // issued on.
        answer = exchange("CONNECT " + target + " HTTP/1.1\r\nProxy-Authorization:NTLM "
                + ntlm::Base64Encode(authenticate) + "\r\n",
            false);
        if (Starts(answer, "200"))
            return link.Release(Leftover);
        throw TSocketException(kHttpAuthFailed);
    }

    // The answer as the proxy gave it: its head and what of its body has arrived.
    std::string text = answer + link.Pending().substr(0, kHttpLimit - std::min(kHttpLimit, answer.size()));
    // Reached for a first answer other than 200 or 407. Head and body excerpt together stay within
    // kHttpLimit: a head of 300 bytes leaves room for 7892. The proxy's bytes are read as GBK for
    // the message.
    throw TSocketException("未能建立HTTP代理连接，错误信息：" + platform::GbkToUtf8Lenient(text));
}

} // namespace talvane
