// The windows' benches share one program: the windows' headers are compiled once for all of
// them and the windows' libraries linked once. Each bench keeps its name (bin/<bench> links
// to this program, which runs the bench it is started as) and its options.
//
//   <bench> [options]   or   ui_benches <bench> [options]
#include <cstdio>
#include <cstring>

#define TALVANE_UI_BENCH(name) namespace name { int Main(int argc, char** argv); }
#include "UiBenches.inc"
#undef TALVANE_UI_BENCH

namespace {

struct Bench {
    const char* name;
    int (*main)(int, char**);
};

const Bench kBenches[] = {
#define TALVANE_UI_BENCH(name) { #name, name::Main },
#include "UiBenches.inc"
#undef TALVANE_UI_BENCH
};

const Bench* Named(const char* name)
{
    for (const Bench& b : kBenches)
        if (std::strcmp(b.name, name) == 0)
            return &b;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const char* slash = std::strrchr(argv[0], '/');
    if (const Bench* b = Named(slash ? slash + 1 : argv[0]))
        return b->main(argc, argv);
    if (argc > 1)
        if (const Bench* b = Named(argv[1]))
            return b->main(argc - 1, argv + 1);
    std::fprintf(stderr, "usage: ui_benches <bench> [options]; the benches:\n");
    for (const Bench& b : kBenches)
        std::fprintf(stderr, "  %s\n", b.name);
    return 2;
}
