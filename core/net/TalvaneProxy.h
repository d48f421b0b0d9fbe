// Proxy settings and the two negotiations an outgoing connection runs through a proxy:
// SOCKS 5 (no authentication or user name and password) and an HTTP CONNECT tunnel
// (Basic or NTLM authorisation).
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>

namespace talvane {

enum TProxyType : uint8_t { ptNone = 0, ptSocks5 = 1, ptHttp = 2 };

// Settings of one proxy. Setters and getters from any thread (the box connect threads copy
// the settings while the main thread may change them); OnChange fires in the setting thread.
class TProxy {
public:
    TProxy() = default;
    TProxy(const TProxy&) = delete;
    TProxy& operator=(const TProxy&) = delete;

    TProxyType ProxyType() const;
    std::string Address() const;
    int Port() const;
    std::string Username() const;
    std::string Password() const;
    // The NTLM domain; an empty domain turns NTLM off.
    std::string Domain() const;

    // Each setter does nothing when the value is unchanged, else stores it and fires OnChange.
    void SetProxyType(TProxyType Value);
    void SetAddress(const std::string& Value);
    // Raises TSocketException for a changed value outside 0..65535.
    void SetPort(int Value);
    void SetUsername(const std::string& Value);
    void SetPassword(const std::string& Value);
    void SetDomain(const std::string& Value);

    // Copies the six values without firing OnChange.
    void Assign(const TProxy& Source);

    std::function<void(TProxy* Sender)> OnChange;

private:
    template <typename T> void Set(T& field, const T& value);
    mutable std::mutex mutex_;
    TProxyType proxyType_ = ptNone;
    std::string address_;
    int port_ = 0;
    std::string username_;
    std::string password_;
    std::string domain_;
};

// Text of a SOCKS 5 reply code (codes of 9 and above share the last text).
std::string Socks5ReplyText(int Rep);

// Both negotiations run in the calling thread with blocking calls, read every proxy reply
// to its end (replies split over several reads included), and raise TSocketException on any
// failure after closing the socket they opened. They return the connected socket; bytes the
// proxy relayed from the target behind its reply are put in Leftover (they begin the
// target's first message and belong to the connection's receive buffer).
// User names, passwords and the domain are UTF-8; they go on the wire in code page 936
// (NTLM with a Unicode peer: UTF-16).
int Socks5Connect(const std::string& TargetHost, uint16_t TargetPort, const std::string& ProxyAddress,
    uint16_t ProxyPort, const std::string& Username, const std::string& Password, sockaddr_in& BoundAddress,
    std::string* Leftover = nullptr);

int HttpProxyConnect(const std::string& TargetHost, uint16_t TargetPort, const std::string& ProxyAddress,
    uint16_t ProxyPort, const std::string& Username, const std::string& Password, const std::string& Domain,
    std::string* Leftover = nullptr);

} // namespace talvane
