// The tests of the windows: Qt's common headers with GoogleTest and Qt's test helpers.
#pragma once
#include "qt.h"
#include <gtest/gtest.h>
#include <QTest>
