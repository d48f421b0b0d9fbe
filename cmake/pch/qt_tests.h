// The tests of the windows: Qt's common headers with GoogleTest. Not Qt's test helpers:
// Qt's test library defines a macro per test folder, and gcc refuses a precompiled header
// built under another value.
#pragma once
#include "cmake/pch/qt.h"
#include <gtest/gtest.h>
