// The core's widest headers, precompiled for the core's libraries and programs.
#pragma once
#include "cmake/pch/std.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Tick.h"
