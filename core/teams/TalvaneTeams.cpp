/*
 * Edits name lists kept as line-feed separated text, holds sent team messages until they are taken
 * out, and builds and reads the team frames. The list functions leave their input alone and return
 * a new string or a result. In the pending list, entries_ owns the messages, newest first, and
 * index_ maps each message ID to its place there, so every insertion and removal has to update
 * both. A message needs its ID, usually from NewID, before Insert. Frame fields are untagged, so a
 * builder and its reader must keep the same order.
 */
#include "core/teams/TalvaneTeams.h"

#include "platform/Encoding.h"
#include "core/contacts/TalvaneLists.h"

namespace talvane {

namespace {

// Calls fn for empty lines too: "a\n" gives "a" and "", and an empty list gives one empty line.
// Callers have to allow for that. The views passed to fn point into the list's own text.
template <class Fn>
void ForEachLine(std::string_view list, Fn fn)
{
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string_view::npos) end = list.size();
        fn(list.substr(start, end - start));
        if (end == list.size()) break;
        start = end + 1;
    }
}

// Strips control characters as well as blanks. The comparison is unsigned so that bytes from 0x80
// up are not taken for blanks.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

} // namespace

bool ListHasName(std::string_view list, std::string_view loginName)
{
    // An empty list still yields one empty line, which would otherwise match an empty name.
    if (loginName.empty()) return false;
    bool found = false;
    ForEachLine(list, [&](std::string_view line) {
        if (!found && SameText(line, loginName)) found = true;
    });
    return found;
}

// Drops every line that matches, not just the first: "Ann\nbob\nANN" without "ann" leaves "bob".
// An empty name matches nothing, and empty lines between names stay.
std::string ListWithoutName(std::string_view list, std::string_view loginName)
{
    std::string out;
    bool first = true;
    if (list.empty()) return out;
    ForEachLine(list, [&](std::string_view line) {
        if (!loginName.empty() && SameText(line, loginName)) return;
        if (!first) out += '\n';
        out.append(line);
        first = false;
    });
    // Names of a list never start or end it with a line feed.
    while (!out.empty() && out.front() == '\n') out.erase(out.begin());
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Does not look whether the name is already there; ListHasName answers that. One closing line feed
// is dropped first, so "a\n" with "b" gives "a\nb" without an empty line between.
std::string ListWithName(std::string_view list, std::string_view loginName)
{
    std::string out(list);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (out.empty()) return std::string(loginName);
    out += '\n';
    out.append(loginName);
    return out;
}

// Blank lines do not count, but repeated names do: "a\n\nb\na" gives 3.
size_t ListNameCount(std::string_view list)
{
    size_t count = 0;
    ForEachLine(list, [&](std::string_view line) {
        if (!TrimBlanks(line).empty()) ++count;
    });
    return count;
}

std::string FormatTeamText(const std::string& text, int32_t number)
{
    std::string out = text;
    // Only the first "%d" is replaced, and a text without one comes back unchanged. The text is
    // never used as a printf format, so other percent signs stay as they are.
    size_t at = out.find("%d");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(number));
    return out;
}

// ---- pending team messages ----

uint32_t TPendingTeamMessageList::NewID(platform::Tick now)
{
    // The ID is not reserved here; it counts as taken only once Insert has stored a message under
    // it.
    uint32_t id = ids_.Next(platform::WireTick(now));
    while (index_.count(id)) id = ids_.Next(platform::WireTick(now));
    return id;
}

TTalvaneTeamMessage& TPendingTeamMessageList::Insert(std::unique_ptr<TTalvaneTeamMessage> message, platform::Tick createdTick)
{
    // Read before the move below, which leaves the pointer null. The ID must not be in the list
    // yet, because the index has a single slot for each ID.
    uint32_t id = message->MessageID;
    entries_.push_front(Entry{createdTick, std::move(message)});
    index_[id] = entries_.begin();
    return *entries_.front().Message;
}

TTalvaneTeamMessage* TPendingTeamMessageList::Find(uint32_t messageID) const
{
    auto it = index_.find(messageID);
    // The list keeps ownership, so the pointer must not be used after the message has been
    // extracted and destroyed, or cleared.
    return it == index_.end() ? nullptr : it->second->Message.get();
}

std::unique_ptr<TTalvaneTeamMessage> TPendingTeamMessageList::Extract(uint32_t messageID)
{
    auto it = index_.find(messageID);
    if (it == index_.end()) return nullptr;
    std::unique_ptr<TTalvaneTeamMessage> message = std::move(it->second->Message);
    // The entry goes first, because erasing the index slot invalidates the iterator that leads to
    // it.
    entries_.erase(it->second);
    index_.erase(it);
    return message;
}

std::vector<std::unique_ptr<TTalvaneTeamMessage>> TPendingTeamMessageList::ExtractOlderThan(platform::Tick now, uint64_t ageMs)
{
    std::vector<std::unique_ptr<TTalvaneTeamMessage>> out;
    // Walks from the back, so the result is ordered oldest first. The step back comes before the
    // access because end() has no element.
    for (auto it = entries_.end(); it != entries_.begin();) {
        --it;
        // A message exactly ageMs old is taken: with a limit of 60000, an age of 59999 stays.
        if (platform::TickDiff(now, it->CreatedTick) < ageMs) continue;
        // The index slot must go before the move, since the ID is read through the pointer that
        // the move empties.
        index_.erase(it->Message->MessageID);
        out.push_back(std::move(it->Message));
        it = entries_.erase(it);
    }
    return out;
}

std::unique_ptr<TTalvaneTeamMessage> TPendingTeamMessageList::ExtractOldest()
{
    if (entries_.empty()) return nullptr;
    // The back is the entry inserted first; the ticks are not compared.
    return Extract(entries_.back().Message->MessageID);
}

void TPendingTeamMessageList::Clear()
{
    index_.clear();
    entries_.clear();
}

// ---- frames ----

TFrameWriter& WriteRestText(TFrameWriter& writer, std::string_view utf8)
{
    // Writes no length, so this must be the last field of a frame.
    return writer.Bytes(platform::Utf8ToGbk(utf8));
}

// Carries no sender, unlike the frame from the server, although both have the type mtTeamMessage.
// The reader must therefore be chosen by direction, not by type.
std::vector<uint8_t> BuildTeamMessageToServer(int32_t teamID, uint32_t messageID, TDateTime sendDateTime,
    const std::string& fontStr, const std::string& messageStr)
{
    TFrameWriter w(mtTeamMessage);
    w.I32(teamID).U32(messageID).DateTime(sendDateTime).ShortString(fontStr).LongText(messageStr);
    return w.Finish();
}

std::vector<uint8_t> BuildTeamMessageFromServer(int32_t teamID, const std::string& sender, uint32_t messageID,
    TDateTime sendDateTime, const std::string& fontStr, const std::string& messageStr)
{
    TFrameWriter w(mtTeamMessage);
    w.I32(teamID).ShortString(sender).U32(messageID).DateTime(sendDateTime).ShortString(fontStr).LongText(messageStr);
    return w.Finish();
}

TTeamMessageFields ReadTeamMessageToServer(TFrameReader& r)
{
    // Sender keeps its default, as this direction does not carry one.
    TTeamMessageFields f;
    f.TeamID = r.I32();
    f.MessageID = r.U32();
    f.SendDateTime = r.DateTime();
    f.FontStr = r.ShortString();
    f.MessageStr = r.LongText();
    return f;
}

TTeamMessageFields ReadTeamMessageFromServer(TFrameReader& r)
{
    TTeamMessageFields f;
    f.TeamID = r.I32();
    f.Sender = r.ShortString();
    f.MessageID = r.U32();
    f.SendDateTime = r.DateTime();
    f.FontStr = r.ShortString();
    f.MessageStr = r.LongText();
    return f;
}

std::vector<uint8_t> BuildTeamInformation(const TTeamInformationFields& t)
{
    TFrameWriter w(mtTeamInformation);
    w.I32(t.TeamID).ShortString(t.TeamCaption).Byte(t.Validate).Bool(t.Temporary).ShortString(t.CallBoard)
        .ShortString(t.Intro).ShortString(t.Creater).LongText(t.Managers);
    // Managers has its own length, which shows the reader where Members begins; Members runs to
    // the end of the frame.
    WriteRestText(w, t.Members);
    return w.Finish();
}

TTeamInformationFields ReadTeamInformation(TFrameReader& r)
{
    TTeamInformationFields t;
    t.TeamID = r.I32();
    t.TeamCaption = r.ShortString();
    t.Validate = r.Byte();
    t.Temporary = r.Bool();
    t.CallBoard = r.ShortString();
    t.Intro = r.ShortString();
    t.Creater = r.ShortString();
    t.Managers = r.LongText();
    t.Members = r.RestText();
    return t;
}

} // namespace talvane
