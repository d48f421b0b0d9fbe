// What nearly every test program includes: the core's widest headers, the client, GoogleTest
// and the loopback server.
#pragma once
#include "cmake/pch/core.h"
#include <gtest/gtest.h>
#include "tests/support/LoopbackServer.h"
#include "tests/support/SocketTestSupport.h"
#include "core/session/TalvaneClient.h"
