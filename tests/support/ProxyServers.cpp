/*
 * Gives the socket tests proxies to connect through. Dante and tinyproxy run as child processes on
 * configuration files written here, while the NTLM, SOCKS 5 and HTTP proxies are scripted in this
 * process: a ScriptedServer hands each connection to Serve, which plays the protocol and may end
 * by relaying to a local port. What the scripted proxies saw is stored under mutex_, so a test can
 * read it while connections are being served.
 */
#include "tests/support/ProxyServers.h"

#include "core/net/NtlmAuth.h"

#include <algorithm>
#include <cstring>

namespace sockettest {

namespace {

// Sent in the challenge and hashed again when the client's proof is checked, so both places must
// use these same bytes.
const uint8_t kServerChallenge[8] = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef };

// Keeps the first byte of each pair, which is right for ASCII text only: "T\0E\0" becomes "TE". An
// odd last byte is dropped.
std::string Utf16ToAscii(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out += s[i];
    return out;
}

// NTLM numbers are little-endian: 0x0102 is stored as 02 01.
void Put16(std::string& s, uint16_t v)
{
    s += char(v & 0xFF);
    s += char(v >> 8);
}

void Put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}

// The casts to uint8_t keep bytes above 0x7F from being sign-extended. The caller must have
// checked that at + 1 is within the string.
uint16_t Get16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

uint32_t Get32(const std::string& s, size_t at)
{
    return uint32_t(Get16(s, at)) | uint32_t(Get16(s, at + 2)) << 16;
}

// Reads an NTLM field descriptor: a 16-bit length at 0, a second length at 2 that is ignored, and
// a 32-bit offset from the message start at 4. Returns false if the descriptor or its data would
// pass the end.
bool Field(const std::string& msg, size_t at, std::string& out)
{
    if (at + 8 > msg.size())
        return false;
    const uint16_t len = Get16(msg, at);
    const uint32_t off = Get32(msg, at + 4);
    // The length is compared with what remains, so no sum can overflow: offset 48 and length 14 in
    // a message of 60 bytes leave 12 and are refused.
    if (off > msg.size() || len > msg.size() - off)
        return false;
    out = msg.substr(off, len);
    return true;
}

// A list of pairs, each a 16-bit id, a 16-bit length and the value, ended by a pair of zeros. The
// bytes are the same on each call, which lets Serve compare the client's copy with a fresh one.
// The time stamp must stay the last pair before the end, since Serve finds it by counting back
// from there.
std::string TargetInfo()
{
    std::string info;
    const std::string domain = talvane::ntlm::Utf16Le("TESTDOM");
    const std::string server = talvane::ntlm::Utf16Le("PROXY");
    Put16(info, 2);
    Put16(info, uint16_t(domain.size()));
    info += domain;
    Put16(info, 1);
    Put16(info, uint16_t(server.size()));
    info += server;
    Put16(info, 7); // MsvAvTimestamp
    Put16(info, 8);
    info.append("\x00\x80\x3e\xd5\xde\xb1\x9d\x01", 8);
    Put16(info, 0);
    Put16(info, 0);
    return info;
}

std::string ChallengeMessage()
{
    const std::string name = talvane::ntlm::Utf16Le("TESTDOM");
    const std::string info = TargetInfo();
    // The explicit length keeps the closing zero byte, which belongs to the signature.
    std::string msg("NTLMSSP\0", 8);
    Put32(msg, 2);
    Put16(msg, uint16_t(name.size()));
    Put16(msg, uint16_t(name.size()));
    // The fixed part takes 48 bytes: signature 8, type 4, name descriptor 8, flags 4, challenge 8,
    // reserved 8, info descriptor 8. The name starts there, and the target info follows it at 48 +
    // 14 = 62. A new fixed field would move both offsets.
    Put32(msg, 48);
    Put32(msg, talvane::ntlm::kNegotiateUnicode | talvane::ntlm::kNegotiateNtlm | talvane::ntlm::kRequestTarget
            | talvane::ntlm::kNegotiateExtendedSessionSecurity | talvane::ntlm::kNegotiateTargetInfo);
    msg.append(reinterpret_cast<const char*>(kServerChallenge), 8);
    msg.append(8, '\0');
    Put16(msg, uint16_t(info.size()));
    Put16(msg, uint16_t(info.size()));
    Put32(msg, uint32_t(48 + name.size()));
    msg += name;
    msg += info;
    return msg;
}

int StartAndWait(std::unique_ptr<ChildProcess>& process, const std::vector<std::string>& argv, const std::string& log,
    int port)
{
    process = std::make_unique<ChildProcess>(argv, log);
    // An open port alone is not enough: another program could hold it while the child has already
    // ended.
    return WaitForTcpListen(port, 20000) && process->Running();
}

} // namespace

// ---- dante ---------------------------------------------------------------------------

DanteProxy::DanteProxy(Auth auth)
{
    port_ = FreeTcpPort();
    const std::string method = auth == Auth::None ? "none" : "username";
    // The rules pass loopback clients and CONNECT to loopback targets only; dante blocks what no
    // rule passes. The login method changes with auth, the rules do not.
    dir_.Write("danted.conf",
        "logoutput: " + dir_.File("danted.log") + "\n"
        "internal: 127.0.0.1 port = " + std::to_string(port_) + "\n"
        "external: 127.0.0.1\n"
        "clientmethod: none\n"
        "socksmethod: " + method + "\n"
        "user.privileged: root\n"
        "user.unprivileged: nobody\n"
        "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
        "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n}\n");
    ok_ = StartAndWait(process_, { "danted", "-f", dir_.File("danted.conf"), "-N", "1", "-p", dir_.File("danted.pid") },
        dir_.File("danted.out"), port_);
}

std::string DanteProxy::Log() const
{
    return ReadTextFile(dir_.File("danted.out")) + ReadTextFile(dir_.File("danted.log"));
}

// ---- tinyproxy -----------------------------------------------------------------------

TinyProxy::TinyProxy(int connectPort, const std::string& user, const std::string& password)
{
    port_ = FreeTcpPort();
    // ConnectPort limits CONNECT to this one port, so a tunnel to another is refused.
    std::string conf = "Port " + std::to_string(port_) + "\n"
        "Listen 127.0.0.1\n"
        "Timeout 30\n"
        "MaxClients 16\n"
        "Allow 127.0.0.1\n"
        "ConnectPort " + std::to_string(connectPort) + "\n"
        "DisableViaHeader Yes\n"
        "LogLevel Info\n"
        "LogFile \"" + dir_.File("tinyproxy.log") + "\"\n"
        "PidFile \"" + dir_.File("tinyproxy.pid") + "\"\n";
    // Without a user the BasicAuth line is left out and the proxy asks for no login.
    if (!user.empty())
        conf += "BasicAuth " + user + " " + password + "\n";
    dir_.Write("tinyproxy.conf", conf);
    // With -d tinyproxy stays in the foreground, so the child process being watched is the proxy
    // itself.
    ok_ = StartAndWait(process_, { "tinyproxy", "-d", "-c", dir_.File("tinyproxy.conf") }, dir_.File("tinyproxy.out"),
        port_);
}

std::string TinyProxy::Log() const
{
    return ReadTextFile(dir_.File("tinyproxy.out")) + ReadTextFile(dir_.File("tinyproxy.log"));
}

// ---- scripted NTLM proxy -------------------------------------------------------------

NtlmProxy::NtlmProxy(int targetPort, Expect expect, bool chunked)
    : targetPort_(targetPort)
    , expect_(std::move(expect))
    , chunked_(chunked)
    , server_(std::make_unique<ScriptedServer>([this](ScriptedConnection& c) { Serve(c); }))
{
}

std::string NtlmProxy::LastError() const
{
    std::lock_guard lock(mutex_);
    return lastError_;
}

std::string NtlmProxy::LastWorkstation() const
{
    std::lock_guard lock(mutex_);
    return lastWorkstation_;
}

// The handshake stays on one connection: a type 1 message gets the challenge and the loop reads
// on, and a type 3 message is checked and, if right, turns the connection into a tunnel. Each
// failed check ends the connection.
void NtlmProxy::Serve(ScriptedConnection& c)
{
    // The reason is stored before the 407 is written, so a test that sees the refusal can already
    // read it with LastError.
    auto fail = [&](const std::string& why) {
        {
            std::lock_guard lock(mutex_);
            lastError_ = why;
        }
        c.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
                "Content-Length: 0\r\nConnection: close\r\n\r\n");
    };
    for (;;) {
        std::string head;
        if (!c.ReadUntil("\r\n\r\n", head))
            return;
        // Matched exactly, in this letter case and without a space after the colon.
        const std::string key = "Proxy-Authorization:NTLM ";
        const size_t at = head.find(key);
        if (at == std::string::npos) {
            c.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
            // A request without credentials is no failure, so lastError_ stays as it was. The
            // connection ends as the header announced, and the client has to start the handshake
            // on a new one.
            return;
        }
        const size_t end = head.find("\r\n", at);
        std::string msg;
        // 12 bytes are the signature and the type number read next.
        if (!talvane::ntlm::Base64Decode(head.substr(at + key.size(), end - at - key.size()), msg) || msg.size() < 12
            || std::memcmp(msg.data(), "NTLMSSP\0", 8) != 0)
            return fail("not an NTLM message");
        const uint32_t type = Get32(msg, 8);
        if (type == 1) {
            std::string domain, workstation;
            // The names of a type 1 message are compared as single-byte text, unlike those of type
            // 3, which are UTF-16.
            if (!Field(msg, 16, domain) || !Field(msg, 24, workstation))
                return fail("bad negotiate fields");
            if (domain != expect_.domain)
                return fail("negotiate domain " + domain);
            {
                std::lock_guard lock(mutex_);
                lastWorkstation_ = workstation;
            }
            negotiates_.fetch_add(1);
            const std::string challenge = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM "
                + talvane::ntlm::Base64Encode(ChallengeMessage()) + "\r\nContent-Type: text/plain\r\n";
            // Both forms carry the same 21-byte body. The chunked one splits it into 6 and 15 (hex
            // f) bytes and adds a chunk extension and a trailer. The client must read all of it,
            // or the remainder would stand in front of the next response.
            if (chunked_)
                c.Write(challenge + "Transfer-Encoding: chunked\r\n\r\n6\r\nauthen\r\nf;note=1\r\ntication needed\r\n0\r\n"
                                    "X-Trailer: 1\r\n\r\n");
            else
                c.Write(challenge + "Content-Length: 21\r\n\r\nauthentication needed");
            continue;
        }
        if (type != 3)
            return fail("unexpected message type");
        std::string lm, nt, domain, user, workstation;
        // 64 bytes reach to the end of the flags, 4 bytes at offset 60, which are read below.
        if (msg.size() < 64 || !Field(msg, 12, lm) || !Field(msg, 20, nt) || !Field(msg, 28, domain)
            || !Field(msg, 36, user) || !Field(msg, 44, workstation))
            return fail("bad authenticate fields");
        if (!(Get32(msg, 60) & talvane::ntlm::kNegotiateUnicode))
            return fail("authenticate not in Unicode");
        domain = Utf16ToAscii(domain);
        user = Utf16ToAscii(user);
        if (domain != expect_.domain || user != expect_.user)
            return fail("authenticate names " + domain + "\\" + user);
        // The field must hold exactly 24 zero bytes; one of length 0 fails too.
        if (lm != std::string(24, '\0'))
            return fail("LM response not empty although the challenge carried a time stamp");
        // 16 bytes of proof and the 28 bytes of the blob before its target info. This also keeps
        // the compare positions below within the blob, where compare would otherwise throw.
        if (nt.size() < 16 + 28)
            return fail("NT response too short");
        const std::string blob = nt.substr(16);
        const std::string info = TargetInfo();
        // The blob has its time stamp at 8 and the target info at 28. In info the stamp starts 12
        // bytes before the end: 8 of its own and 4 of the closing pair. Bytes after the client's
        // copy of the info are allowed.
        if (blob.compare(0, 2, "\x01\x01") != 0 || blob.compare(8, 8, info.substr(info.size() - 12, 8)) != 0
            || blob.compare(28, info.size(), info) != 0)
            return fail("NTLMv2 blob does not carry the challenge's time stamp and target info");
        // Repeats the client's calculation: a key from password, user and domain, then HMAC-MD5
        // over the server challenge and the blob. The result must equal the first 16 bytes of the
        // NT response.
        const auto key2 = talvane::ntlm::NtOwfV2(expect_.password, expect_.user, expect_.domain);
        const auto proof = talvane::ntlm::HmacMd5(std::string_view(reinterpret_cast<const char*>(key2.data()), 16),
            std::string(reinterpret_cast<const char*>(kServerChallenge), 8) + blob);
        if (nt.compare(0, 16, std::string(reinterpret_cast<const char*>(proof.data()), 16)) != 0)
            return fail("NTLMv2 proof does not match the password");
        accepted_.fetch_add(1);
        c.Write("HTTP/1.1 200 Connection established\r\n\r\n");
        // The tunnel goes to targetPort_, whatever address the CONNECT line named.
        c.RelayTo(targetPort_);
        return;
    }
}

// ---- scripted SOCKS 5 ------------------------------------------------------------------

ScriptedSocks5Proxy::ScriptedSocks5Proxy(Script script)
    : script_(std::move(script))
    , server_(std::make_unique<ScriptedServer>([this](ScriptedConnection& c) { Serve(c); }))
{
}

std::string ScriptedSocks5Proxy::Greeting() const
{
    std::lock_guard lock(mutex_);
    return greeting_;
}

std::string ScriptedSocks5Proxy::Auth() const
{
    std::lock_guard lock(mutex_);
    return auth_;
}

std::string ScriptedSocks5Proxy::Request() const
{
    std::lock_guard lock(mutex_);
    return request_;
}

// Plays greeting, optional login, request and reply in that order, storing the raw bytes of each
// client message before answering it. A client that closes early leaves the later records
// unchanged.
void ScriptedSocks5Proxy::Serve(ScriptedConnection& c)
{
    std::string greeting;
    if (!c.ReadExact(2, greeting))
        return;
    std::string methods;
    // The second byte is the number of methods offered; the cast keeps counts above 127 from
    // turning negative.
    if (!c.ReadExact(uint8_t(greeting[1]), methods))
        return;
    {
        std::lock_guard lock(mutex_);
        greeting_ = greeting + methods;
    }
    // The scripted method is sent whether or not the client offered it. 0xFF means that none is
    // acceptable and ends the talk.
    c.Write(std::string("\x05", 1) + char(script_.method));
    if (script_.method == 0xFF)
        return;
    if (script_.method == 0x02) {
        std::string head, user, plen, pass;
        if (!c.ReadExact(2, head) || !c.ReadExact(uint8_t(head[1]), user) || !c.ReadExact(1, plen)
            || !c.ReadExact(uint8_t(plen[0]), pass))
            return;
        {
            std::lock_guard lock(mutex_);
            // Stored before the check, so a refused login can be read too.
            auth_ = head + user + plen + pass;
        }
        const bool ok = user == script_.user && pass == script_.password;
        // Status 0 accepts the login, any other value refuses it.
        c.Write(std::string("\x01", 1) + (ok ? '\0' : '\x01'));
        if (!ok)
            return;
    }
    std::string head, address, port;
    if (!c.ReadExact(4, head))
        return;
    // The address type decides the length: 1 is four bytes of IPv4, 3 a name behind a length byte.
    // Other types, IPv6 among them, end the connection without a reply.
    switch (head[3]) {
    case 1:
        c.ReadExact(4, address);
        break;
    case 3: {
        std::string len;
        c.ReadExact(1, len);
        c.ReadExact(uint8_t(len[0]), address);
        // The length byte is put back so request_ holds the bytes as sent: 9 and then "localhost".
        address = len + address;
        break;
    }
    default:
        return;
    }
    if (!c.ReadExact(2, port))
        return;
    {
        std::lock_guard lock(mutex_);
        request_ = head + address + port;
    }
    // Runs while the client is still waiting, with its request already stored.
    if (script_.beforeReply)
        script_.beforeReply();
    std::string reply = script_.reply;
    // The length is given because the literal contains zero bytes and would otherwise end at the
    // first of them.
    if (reply.empty())
        reply = std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 10);
    if (script_.split) {
        c.WriteInPieces(reply);
        c.Write(script_.behindReply);
    } else {
        // Sent in one write, so the client may receive the first tunnel bytes together with the
        // reply and must not lose them.
        c.Write(reply + script_.behindReply);
    }
    if (script_.closeAfterReply)
        return;
    if (script_.relayPort)
        c.RelayTo(script_.relayPort);
    else
        c.ReadToEnd();
}

// ---- scripted HTTP proxy ---------------------------------------------------------------

ScriptedHttpProxy::ScriptedHttpProxy(std::vector<Answer> answers, int relayPort)
    : answers_(std::move(answers))
    , relayPort_(relayPort)
    , server_(std::make_unique<ScriptedServer>([this](ScriptedConnection& c) { Serve(c); }))
{
}

std::vector<std::string> ScriptedHttpProxy::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedHttpProxy::Serve(ScriptedConnection& c)
{
    for (;;) {
        std::string head;
        if (!c.ReadUntil("\r\n\r\n", head))
            return;
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(head);
            // Requests are counted over all connections, and the last answer repeats: with 2
            // answers request 3 takes index min(3, 2) - 1 = 1. The list must not be empty.
            answer = answers_[std::min(requests_.size(), answers_.size()) - 1];
        }
        if (answer.split)
            c.WriteInPieces(answer.text, 3);
        else
            c.Write(answer.text);
        if (answer.close)
            return;
        // The status code stands at index 9, behind "HTTP/1.1 ", so an answer needs at least 9
        // characters. After another status the loop reads the next request on the same connection,
        // as a login in several steps needs.
        if (answer.text.compare(9, 3, "200") == 0) {
            if (relayPort_)
                c.RelayTo(relayPort_);
            else
                c.ReadToEnd();
            return;
        }
    }
}

} // namespace sockettest
