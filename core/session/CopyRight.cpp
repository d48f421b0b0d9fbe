#include "core/session/CopyRight.h"
