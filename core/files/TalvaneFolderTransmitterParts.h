// What the folder transfer's source files share: the class declarations and the headers they all
// use. Internal to core/files.
#pragma once
#include "core/files/TalvaneFolderTransmitter.h"
#include "core/contacts/TalvaneLists.h"
#include "core/files/TalvaneFolderPaths.h"
#include "platform/Encoding.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>
