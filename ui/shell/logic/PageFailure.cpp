/*
 * Turns a browser error into a text key and the argument for it. The domain is looked at first,
 * and where it settles the reason the code is not compared with the constants: an HTTP status of
 * 404 gives its own key with "404". The remaining domains share one table of codes.
 */
#include "ui/shell/logic/PageFailure.h"

namespace talvane::shell {

namespace {

// The network layer's codes the tab names; every other one is told by its number.
constexpr int kNameNotResolved = -105;
constexpr int kAddressUnreachable = -109;
constexpr int kConnectionRefused = -102;
constexpr int kConnectionReset = -101;
constexpr int kConnectionClosed = -100;
constexpr int kConnectionTimedOut = -118;
constexpr int kTimedOut = -7;
constexpr int kInternetDisconnected = -106;
constexpr int kNameResolutionFailed = -137;
// Gives an empty ReasonKey, so the caller must check for that before looking up a text.
constexpr int kAborted = -3;

} // namespace

TPageFailure PageFailureOf(TPageErrorDomain domain, int code, const std::string& host)
{
    switch (domain) {
    case TPageErrorDomain::Certificate:
        return { "StrPageCertificate", "" };
    case TPageErrorDomain::HttpStatus:
        return { "StrPageHttpError", std::to_string(code) };
    case TPageErrorDomain::Dns:
        return { "StrPageNotFound", host };
    default:
        break;
    }
    // Codes that mean the same to the user share a reason and name the host. An unlisted code is
    // shown as its number, sign included.
    switch (code) {
    case kAborted:
        return {};
    case kNameNotResolved:
    case kNameResolutionFailed:
        return { "StrPageNotFound", host };
    case kConnectionRefused:
    case kAddressUnreachable:
        return { "StrPageRefused", host };
    case kConnectionReset:
    case kConnectionClosed:
        return { "StrPageClosed", host };
    case kConnectionTimedOut:
    case kTimedOut:
        return { "StrPageTimedOut", host };
    case kInternetDisconnected:
        return { "StrPageOffline", "" };
    default:
        return { "StrPageOtherError", std::to_string(code) };
    }
}

} // namespace talvane::shell
