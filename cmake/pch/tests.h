// What nearly every test program includes: the core's widest headers, the client, GoogleTest
// and the loopback server.
#pragma once
#include "core.h"
#include <gtest/gtest.h>
#include "LoopbackServer.h"
#include "SocketTestSupport.h"
#include "TalvaneClient.h"
