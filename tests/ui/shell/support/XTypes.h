// The X types that the tests under Xvfb hold, declared as X11 declares them but without its
// headers: X11's macros (None, Bool, Status, True, Success...) would reach the other test files
// compiled in the same batch. The X calls themselves are made in XDesktop.cpp.
#pragma once

typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef unsigned long KeySym;
