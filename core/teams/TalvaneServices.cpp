/*
 * Checks names, addresses and face digests byte by byte, and turns service records into frames and
 * back. Each builder writes its fields in the order in which the reader of the same frame takes
 * them. The fields carry no tags, so one added, dropped or resized on one side shifts all that
 * follow, and both functions must change together. Nothing here keeps state between calls.
 */
#include "core/teams/TalvaneServices.h"

#include "platform/Encoding.h"
#include "core/contacts/TalvaneLists.h"

namespace talvane {

bool IsPlainFileName(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass; as negative signed values
    // they would fail the test against 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    return true;
}

bool IsWebAddress(std::string_view address)
{
    size_t rest = 0;
    if (address.size() > 7 && SameText(address.substr(0, 7), "http://"))
        rest = 7;
    else if (address.size() > 8 && SameText(address.substr(0, 8), "https://"))
        rest = 8;
    else
        return false;
    if (address[rest] == '/') return false;     // no host
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

bool IsFaceMD5(std::string_view text)
{
    // Both letter cases pass, so two accepted texts can differ as strings and still name the same
    // digest.
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string EscapeUrlPart(std::string_view name)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits come first: a blank, 0x20, becomes "%20". The percent sign is
            // escaped too, so a name that is already escaped gets escaped again: "%20" turns into
            // "%2520".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool IsClientProcedure(std::string_view name)
{
    static const char* const names[] = {"GetUserPassword", "SetTeamAlertType", "GetTeamAlertType",
        "CheckDisplayNameLimit", "CheckEmailExists", "CheckUserNameExists", "UpdateYdbz"};
    for (const char* n : names)
        if (SameText(name, n)) return true;
    return false;
}

// ---- frames ----

std::vector<uint8_t> BuildSystemMessage(const TTalvaneSystemMessage& m)
{
    TFrameWriter w(mtSystemMessage);
    // Signed values travel as their 16-bit pattern: a Left of -5 goes out as 65531.
    w.U32(m.MessageID).Byte(m.MessageType).Bool(m.PopUp).Byte(m.PositionType)
        .U16(static_cast<uint16_t>(m.Left)).U16(static_cast<uint16_t>(m.Top))
        .U16(static_cast<uint16_t>(m.Width)).U16(static_cast<uint16_t>(m.Height))
        .U16(static_cast<uint16_t>(m.DelayTime)).U16(static_cast<uint16_t>(m.AutoCloseTime))
        .Byte(m.MaxShowTimes).ShortString(m.Title).LongText(m.Content).LongText(m.Url);
    return w.Finish();
}

TTalvaneSystemMessage ReadSystemMessage(TFrameReader& r)
{
    TTalvaneSystemMessage m;
    m.MessageID = r.U32();
    m.MessageType = r.Byte();
    m.PopUp = r.Bool();
    m.PositionType = r.Byte();
    // The cast to int16_t brings the sign back, 65531 becoming -5; without it a wider field would
    // keep the large positive number.
    m.Left = static_cast<int16_t>(r.U16());
    m.Top = static_cast<int16_t>(r.U16());
    m.Width = static_cast<int16_t>(r.U16());
    m.Height = static_cast<int16_t>(r.U16());
    m.DelayTime = static_cast<int16_t>(r.U16());
    m.AutoCloseTime = static_cast<int16_t>(r.U16());
    m.MaxShowTimes = r.Byte();
    m.Title = r.ShortString();
    m.Content = r.LongText();
    m.Url = r.LongText();
    return m;
}

std::vector<uint8_t> BuildAdvertisement(const TAdvertisementFields& a)
{
    TFrameWriter w(mtAdvertisement);
    w.Bool(a.MainPresent);
    // The flag goes out in either case, the fields only when it is true, so the reader must test
    // the flag before it takes them. Values set in an absent section are not sent.
    if (a.MainPresent) w.LongText(a.MainURL).U16(static_cast<uint16_t>(a.MainHeight));
    w.Bool(a.TalkingPresent);
    if (a.TalkingPresent) w.LongText(a.TalkingURL).U16(static_cast<uint16_t>(a.TalkingWidth));
    w.Bool(a.SearchPresent);
    if (a.SearchPresent) w.LongText(a.SearchURL).LongText(a.SearchKeyWord);
    return w.Finish();
}

TAdvertisementFields ReadAdvertisement(TFrameReader& r)
{
    TAdvertisementFields a;
    a.MainPresent = r.Bool();
    if (a.MainPresent) {
        a.MainURL = r.LongText();
        a.MainHeight = static_cast<int16_t>(r.U16());
    }
    a.TalkingPresent = r.Bool();
    if (a.TalkingPresent) {
        a.TalkingURL = r.LongText();
        a.TalkingWidth = static_cast<int16_t>(r.U16());
    }
    a.SearchPresent = r.Bool();
    if (a.SearchPresent) {
        a.SearchURL = r.LongText();
        a.SearchKeyWord = r.LongText();
    }
    return a;
}

std::vector<uint8_t> BuildWebTabs(const std::vector<TWebTabRecord>& tabs)
{
    // The count is written as one byte, and 256 tabs would go out as 0.
    if (tabs.size() > static_cast<size_t>(kMaxWebTabs)) throw TProtocolError("too many web tabs");
    std::vector<std::string> items;
    for (const TWebTabRecord& t : tabs) {
        // ReadWebTabs picks these eight items by position, so their order and number are part of
        // the format.
        items.insert(items.end(), {t.Name, t.Image, t.NavigateType, t.PostFields, t.URL, t.TabType, t.Size,
                                      t.AutoExplorer ? "1" : "0"});
    }
    TFrameWriter w(mtWebTabs);
    w.Byte(static_cast<uint8_t>(tabs.size()));
    // The list is written without a length and read up to the end of the frame, so nothing can
    // follow it.
    w.Bytes(platform::Utf8ToGbk(JoinList(items)));
    return w.Finish();
}

std::vector<TWebTabRecord> ReadWebTabs(TFrameReader& r)
{
    const uint8_t count = r.Byte();
    std::vector<std::string> items = SplitList(r.RestText());
    // Surplus items are ignored and only a shortage throws: a count of 2 needs at least 16 items.
    // This check is what keeps the indexing in the loop below inside the vector.
    if (items.size() < static_cast<size_t>(count) * 8) throw TProtocolError("web tabs: items missing");
    std::vector<TWebTabRecord> tabs;
    tabs.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string* it = &items[i * 8];
        TWebTabRecord t;
        t.Name = it[0];
        t.Image = it[1];
        t.NavigateType = it[2];
        t.PostFields = it[3];
        t.URL = it[4];
        t.TabType = it[5];
        t.Size = it[6];
        // Any text other than "1" reads as false.
        t.AutoExplorer = it[7] == "1";
        tabs.push_back(std::move(t));
    }
    return tabs;
}

} // namespace talvane
