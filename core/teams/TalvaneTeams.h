// Teams: the line-feed lists of a team's managers and members, the pending list of sent
// team messages, and the builders and readers of the team frames, shared by the client,
// the scripted server and tests.
//
// Threads: the pending list belongs to the main thread; the list and frame functions are
// plain data and may be used on any thread.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/contacts/TalvaneLists.h"
#include "core/net/TalvaneProtocol.h"
#include "core/common/TalvaneRecords.h"
#include "platform/Tick.h"

namespace talvane {

// The most members a team may have; the team windows use it too.
inline constexpr int MaxTeamMembers = 500;
// Teams the client keeps at most: a server that keeps announcing new teams cannot grow the
// list without limit.
inline constexpr size_t kMaxTeams = 5000;
// Names a team's member list may hold at most through member notices (129).
inline constexpr size_t kMaxTeamListNames = 10 * MaxTeamMembers;
// An own team message the server has not echoed after this long is reported as failed.
inline constexpr uint32_t kTeamMessageFailMs = 60000;
// Sent team messages waiting for their echo at most (the oldest are reported failed first).
inline constexpr size_t kMaxPendingTeamMessages = 10000;

// ---- line-feed lists (Managers, Members) ----
// Login names compare without regard to ASCII letter case; names are taken as they stand
// (no trimming), empty lines never match.
bool ListHasName(std::string_view list, std::string_view loginName);
// Removes every line equal to loginName (letter case ignored), keeping the order of the
// others, and without a leading or trailing line feed.
std::string ListWithoutName(std::string_view list, std::string_view loginName);
// Appends a name: one trailing line feed is dropped first; an empty list becomes the name.
std::string ListWithName(std::string_view list, std::string_view loginName);
// Lines that are not empty after trimming blanks.
size_t ListNameCount(std::string_view list);

// A language text with one "%d" replaced by the decimal number.
std::string FormatTeamText(const std::string& text, int32_t number);

// Sent team messages waiting for the server's echo, newest first. The ID of a new message
// is the tick at its creation, moved on by one while a waiting message holds it, so IDs
// are unique without pausing; the age that decides the failure report counts from the
// tick the entry was made.
class TPendingTeamMessageList {
public:
    struct Entry {
        platform::Tick CreatedTick = 0;
        std::unique_ptr<TTalvaneTeamMessage> Message;
    };
    uint32_t NewID(platform::Tick now);
    TTalvaneTeamMessage& Insert(std::unique_ptr<TTalvaneTeamMessage> message, platform::Tick createdTick);
    TTalvaneTeamMessage* Find(uint32_t messageID) const;
    std::unique_ptr<TTalvaneTeamMessage> Extract(uint32_t messageID);
    // The entries whose age reached ageMs at now, oldest first, taken out of the list.
    std::vector<std::unique_ptr<TTalvaneTeamMessage>> ExtractOlderThan(platform::Tick now, uint64_t ageMs);
    // The oldest entry, taken out (nullptr when empty).
    std::unique_ptr<TTalvaneTeamMessage> ExtractOldest();
    size_t Count() const { return entries_.size(); }
    bool Contains(uint32_t messageID) const { return index_.count(messageID) != 0; }
    void Clear();

private:
    std::list<Entry> entries_;      // front = newest
    std::unordered_map<uint32_t, std::list<Entry>::iterator> index_;
    TTickIdSequence ids_;
};

// ---- frames ----
// Builders throw TProtocolError, before anything is sent, when a text does not fit its
// length field or the frame would pass 32,767 bytes.
std::vector<uint8_t> BuildTeamMessageToServer(int32_t teamID, uint32_t messageID, TDateTime sendDateTime,
    const std::string& fontStr, const std::string& messageStr);
std::vector<uint8_t> BuildTeamMessageFromServer(int32_t teamID, const std::string& sender, uint32_t messageID,
    TDateTime sendDateTime, const std::string& fontStr, const std::string& messageStr);

struct TTeamMessageFields {
    int32_t TeamID = 0;
    std::string Sender;     // empty on the client's own frame
    uint32_t MessageID = 0;
    TDateTime SendDateTime = 0;
    std::string FontStr;
    std::string MessageStr;
};
TTeamMessageFields ReadTeamMessageToServer(TFrameReader& reader);
TTeamMessageFields ReadTeamMessageFromServer(TFrameReader& reader);

// The information of one team as type 119 carries it.
struct TTeamInformationFields {
    int32_t TeamID = 0;
    std::string TeamCaption;
    uint8_t Validate = 0;
    bool Temporary = false;
    std::string CallBoard;
    std::string Intro;
    std::string Creater;
    std::string Managers;
    std::string Members;
};
std::vector<uint8_t> BuildTeamInformation(const TTeamInformationFields& team);
TTeamInformationFields ReadTeamInformation(TFrameReader& reader);

// A text that fills the rest of a frame, written in GBK.
TFrameWriter& WriteRestText(TFrameWriter& writer, std::string_view utf8);

} // namespace talvane
