// Why a page of a browser tab did not load, as the tab tells it: the engine's error (its
// domain and code) becomes one of the language file's reasons. Plain logic, any thread.
#pragma once
#include <string>

namespace talvane::shell {

// The engine's error domains, in its own order.
enum class TPageErrorDomain { None, Internal, Connection, Certificate, Http, Ftp, Dns, HttpStatus };

struct TPageFailure {
    std::string ReasonKey;   // a key of section [TBrowserTabs]; empty: nothing to tell (a load
                             // stopped by the user or turned into a download)
    std::string Argument;    // what fills its "%s" (the host, the status, the code), or empty
};

TPageFailure PageFailureOf(TPageErrorDomain domain, int code, const std::string& host);

} // namespace talvane::shell
