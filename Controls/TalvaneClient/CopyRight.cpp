#include "CopyRight.h"
