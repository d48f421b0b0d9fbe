// The core's widest headers, precompiled for the core's libraries and programs.
#pragma once
#include "std.h"
#include "Log.h"
#include "MainThread.h"
#include "Tick.h"
