/*
 * Opens three FFmpeg libraries at run time and fills a table of function pointers by name. The
 * static in the accessor makes this happen once per process. Loaded turns true only when each
 * library opened and each name was found; without it a pointer may be null.
 */
#include "platform/FfmpegLibraries.h"

#include "platform/Log.h"

#include <dlfcn.h>

#include <string>

namespace platform {

namespace {

// The major versions the headers were built against: their ABI.
void* OpenLibrary(const char* name, int major)
{
    const std::string file = std::string(name) + ".so." + std::to_string(major);
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        Log(LogLevel::Warning, "media", "cannot open " + file + ": " + ::dlerror());
    return handle;
}

TFfmpeg Load()
{
    TFfmpeg ff;
    void* libs[] = { OpenLibrary("libavutil", LIBAVUTIL_VERSION_MAJOR), OpenLibrary("libavcodec", LIBAVCODEC_VERSION_MAJOR),
        OpenLibrary("libswscale", LIBSWSCALE_VERSION_MAJOR) };
    for (void* lib : libs)
        if (!lib)
            return ff;
    bool all = true;
    // The search goes on after a miss, so the log names each absent function.
    auto find = [&](const char* symbol) -> void* {
        for (void* lib : libs)
            if (void* f = ::dlsym(lib, symbol))
                return f;
        Log(LogLevel::Warning, "media", std::string("FFmpeg lacks ") + symbol);
        all = false;
        return nullptr;
    };
#define TALVANE_FFMPEG_FIND(name) ff.name = reinterpret_cast<decltype(ff.name)>(find(#name));
    TALVANE_FFMPEG_FUNCTIONS(TALVANE_FFMPEG_FIND)
#undef TALVANE_FFMPEG_FIND
    ff.Loaded = all;
    return ff;
}

} // namespace

const TFfmpeg& Ffmpeg()
{
    // The libraries stay open to the program's end.
    static const TFfmpeg ff = Load();
    return ff;
}

} // namespace platform
