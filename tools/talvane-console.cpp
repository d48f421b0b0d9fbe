// Console driver: runs the client core without any window.
#include <cstdio>

int main()
{
    std::puts("talvane-console: the client core has no login yet.");
    return 0;
}
