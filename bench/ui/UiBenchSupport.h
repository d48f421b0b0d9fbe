// What the control benches share: the offscreen platform, a millisecond stopwatch and
// the sizes a bench runs at (the figure's size and twice it, to show how costs grow).
#pragma once
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace uibench {

// Offscreen unless the caller chose a platform; call before making the application.
inline void UseOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline bool Small(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--small") == 0)
            return true;
    return false;
}

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double Ms() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

} // namespace uibench
