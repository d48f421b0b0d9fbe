// Server services: the checks that keep names and addresses from the server harmless, and
// the builders and readers of the service frames, shared by the client, the scripted
// server and tests.
//
// Threads: plain functions; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/TalvaneProtocol.h"
#include "core/common/TalvaneRecords.h"

namespace talvane {

// A name that stays inside the folder it is put in: not empty, at most 255 bytes, no
// folder separator, no control character, not "." or "..", no drive colon.
bool IsPlainFileName(std::string_view name);
// An address the program may hand to the outside browser: http:// or https:// (letter
// case ignored) followed by a host, with no control character or blank in it.
bool IsWebAddress(std::string_view address);
// 32 hexadecimal digits (a face's MD5).
bool IsFaceMD5(std::string_view text);
// A file name as the last part of an address: bytes outside the unreserved set as %XX.
std::string EscapeUrlPart(std::string_view name);

// The database procedures this client itself runs. Only these are sent before login.
bool IsClientProcedure(std::string_view name);

// The most web tabs one message may announce (the count is one byte).
inline constexpr int kMaxWebTabs = 255;
// A short-message text or number is one length byte.
inline constexpr size_t kMaxSMSBytes = 255;
inline constexpr const char* kSMSTooLongText = "The short message is longer than 255 bytes";
inline constexpr const char* kSMSMobileTooLongText = "The mobile number is longer than 255 bytes";
inline constexpr const char* kBadFaceMD5Text = "A face is named by 32 hexadecimal digits";
inline constexpr const char* kBadFaceFileText = "A face file name may not name a folder";
inline constexpr const char* kProcedureBeforeLoginText = "This procedure needs a login";

// ---- frames ----
std::vector<uint8_t> BuildSystemMessage(const TTalvaneSystemMessage& m);
TTalvaneSystemMessage ReadSystemMessage(TFrameReader& reader);

struct TAdvertisementFields {
    bool MainPresent = false;
    std::string MainURL;
    int16_t MainHeight = 0;
    bool TalkingPresent = false;
    std::string TalkingURL;
    int16_t TalkingWidth = 0;
    bool SearchPresent = false;
    std::string SearchURL;
    std::string SearchKeyWord;
};
std::vector<uint8_t> BuildAdvertisement(const TAdvertisementFields& a);
TAdvertisementFields ReadAdvertisement(TFrameReader& reader);

// Type 40: the count byte and eight line-feed separated items per tab.
std::vector<uint8_t> BuildWebTabs(const std::vector<TWebTabRecord>& tabs);
// Throws TProtocolError when the text holds fewer items than the count announces.
std::vector<TWebTabRecord> ReadWebTabs(TFrameReader& reader);

} // namespace talvane
