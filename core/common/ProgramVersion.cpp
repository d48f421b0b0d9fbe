// The version compiled into the program: the build passes the project's version to this one
// file only, so a new version rebuilds nothing else.
#include "core/common/MyUtils.h"

#include <algorithm>
#include <string>

#ifndef TALVANE_PROJECT_VERSION
#define TALVANE_PROJECT_VERSION ""
#endif

namespace talvane {

FileVersion ProgramVersion()
{
    FileVersion v;
    uint16_t* parts[] = { &v.major, &v.minor, &v.release, &v.build };
    const std::string text = TALVANE_PROJECT_VERSION;
    size_t part = 0;
    unsigned value = 0;
    bool digits = false;
    for (size_t i = 0; i <= text.size() && part < 4; ++i) {
        if (i == text.size() || text[i] == '.') {
            if (!digits)
                break;
            *parts[part++] = uint16_t(value);
            value = 0;
            digits = false;
        } else if (text[i] >= '0' && text[i] <= '9' && value < 65535) {
            value = std::min(65535u, value * 10 + unsigned(text[i] - '0'));
            digits = true;
        } else {
            break;
        }
    }
    v.text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.release) + "."
        + std::to_string(v.build);
    return v;
}

} // namespace talvane
