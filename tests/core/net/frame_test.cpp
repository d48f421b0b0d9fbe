// The message frame, the link cipher and the server connection's dispatcher.
#include "core/net/BotEncrypty.h"
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"
#include "tests/support/HexBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace talvane;

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::Hex;

// The key as a vector, so that gtest compares and prints all eight bytes.
Bytes Key(const uint8_t* key) { return Bytes(key, key + 8); }

// ---- cipher ----

TEST(BotEncrypty, KnownAnswerVectors)
{
    struct Vector {
        const char* key;
        const char* plain;
        const char* cipher;
        const char* nextKey;
    };
    // The first vector worked through: 41^01 is 40, then 42^02^40 is 00, since each byte is also
    // mixed with the cipher byte before it. The key takes in the plain bytes, 01+41=42 and
    // 02+42=44. In the ten-byte vector, key byte 0 takes two: 10+F0 is 100, folded to 01, and
    // 01+F8 is F9.
    const Vector vectors[] = {
        { "01 02 03 04 05 06 07 08", "41 42", "40 00", "42 44 03 04 05 06 07 08" },
        // 0xFF into 0x01 folds the carry back in: 0x01, not 0x00.
        { "01 00 00 00 00 00 00 00", "FF", "FE", "01 00 00 00 00 00 00 00" },
        // Ten bytes: key bytes 0 and 1 absorb two plain bytes each.
        { "10 20 30 40 50 60 70 80", "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9", "E0 31 F3 40 E4 71 F7 80 68 B1",
            "F9 0C 23 34 45 56 67 78" },
        { "FF FF FF FF FF FF FF FF", "01 80 FF", "FE 81 81", "01 80 FF FF FF FF FF FF" },
        { "A5 5A 00 FF 12 34 56 78", "48 65 6C 6C 6F 2C 20 77 6F 72 6C 64 21 21 21 21 21",
            "ED D2 BE 2D 50 48 3E 31 FB D3 BF 24 17 02 75 2C A8", "7E 32 D8 D0 A2 81 97 11" },
        { "00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00 00",
            "00 00 00 00 00 00 00 00" },
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.plain);
        const Bytes key = Hex(v.key);
        TBotEncrypty sender, receiver;
        sender.SetSessionKey(key.data());
        receiver.SetSessionKey(key.data());

        Bytes data = Hex(v.plain);
        sender.Encrypt(data.data(), 0, static_cast<int>(data.size()));
        EXPECT_EQ(data, Hex(v.cipher));
        EXPECT_EQ(Key(sender.SendKey), Hex(v.nextKey));
        EXPECT_EQ(Key(sender.RecvKey), key) << "enciphering must not touch the receive state";

        receiver.Decrypt(data.data(), 0, static_cast<int>(data.size()));
        EXPECT_EQ(data, Hex(v.plain));
        // The receiver arrives at the same next key as the sender because both add the plain text,
        // which it has only after deciphering.
        EXPECT_EQ(Key(receiver.RecvKey), Hex(v.nextKey));
        EXPECT_EQ(Key(receiver.SendKey), key);
    }
}

// The cipher one byte at a time, deciphering backwards, as the far end may well do it.
void ReferenceEncrypt(uint8_t key[8], Bytes& p)
{
    // The next key is worked out from the plain bytes before the loop below overwrites them. The
    // old key serves for the whole text; the new one counts from the next text on.
    uint8_t next[8];
    std::memcpy(next, key, 8);
    for (size_t i = 0; i < p.size(); ++i)
        next[i % 8] = EndAroundAdd(next[i % 8], p[i]);
    // Runs forwards, so p[i - 1] is already a cipher byte when p[i] is mixed with it.
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(p[i] ^ key[i % 8] ^ (i > 0 ? p[i - 1] : 0));
    std::memcpy(key, next, 8);
}

void ReferenceDecrypt(uint8_t key[8], Bytes& c)
{
    uint8_t next[8];
    std::memcpy(next, key, 8);
    // Runs backwards, so c[i - 1] is still a cipher byte when c[i] needs it. In place, a forward
    // loop would mix in a plain byte and go wrong from the second byte on.
    for (size_t i = c.size(); i-- > 0;)
        c[i] = static_cast<uint8_t>(c[i] ^ key[i % 8] ^ (i > 0 ? c[i - 1] : 0));
    // Has to come after deciphering, since the key takes in plain bytes.
    for (size_t i = 0; i < c.size(); ++i)
        next[i % 8] = EndAroundAdd(next[i % 8], c[i]);
    std::memcpy(key, next, 8);
}

// Holds TBotEncrypty against the two reference functions, for the bytes as well as for the keys
// left behind. A wrong key would otherwise show only in the next frame.
TEST(BotEncrypty, MatchesTheByteWiseDefinition)
{
    std::mt19937 random(11);
    std::vector<size_t> lengths;
    // Lengths 0 to 70 give every remainder modulo 8 several times over, with and without whole
    // words in front. 32764 is the longest body a frame can hold.
    for (size_t n = 0; n <= 70; ++n)
        lengths.push_back(n);
    for (size_t n : { 255, 256, 2047, 2048, 2049, 4104, 8192, 32764 })
        lengths.push_back(n);
    for (size_t n : lengths) {
        // Fill 0 is random data under a random key, fill 1 is zeros under a zero key, and fill 2
        // is bytes of 0xFF under a random key, where nearly every addition carries.
        for (int fill = 0; fill < 3; ++fill) {
            uint8_t key[8];
            for (auto& b : key)
                b = fill == 1 ? 0 : static_cast<uint8_t>(random());
            Bytes plain(n);
            for (auto& b : plain)
                b = fill == 0 ? static_cast<uint8_t>(random()) : fill == 1 ? 0 : 0xFF;
            uint8_t refKey[8];
            std::memcpy(refKey, key, 8);
            Bytes expected = plain;
            ReferenceEncrypt(refKey, expected);

            TBotEncrypty c;
            c.SetSessionKey(key);
            // Three bytes stand in front as in a real frame, so the cipher starts at index 3 and
            // not at the start of the buffer.
            Bytes framed(n + 3, 0xAA);
            std::copy(plain.begin(), plain.end(), framed.begin() + 3);
            c.Encrypt(framed.data(), 3, static_cast<int>(n));
            ASSERT_EQ(Bytes(framed.begin() + 3, framed.end()), expected) << n << " fill " << fill;
            ASSERT_EQ(Key(c.SendKey), Key(refKey)) << n << " fill " << fill;

            uint8_t decKey[8];
            std::memcpy(decKey, key, 8);
            Bytes back = expected;
            ReferenceDecrypt(decKey, back);
            ASSERT_EQ(back, plain);
            // Out of the buffer into another, as a frame leaves the receive buffer.
            TBotEncrypty apart;
            apart.SetSessionKey(key);
            // One byte more than the text. It must still be 0xAA afterwards, which shows that
            // DecryptTo wrote no further than n.
            Bytes into(n + 1, 0xAA);
            apart.DecryptTo(framed.data() + 3, into.data(), static_cast<int>(n));
            ASSERT_EQ(Bytes(into.begin(), into.begin() + static_cast<long>(n)), plain) << n << " fill " << fill;
            ASSERT_EQ(into.back(), 0xAA) << n;
            ASSERT_EQ(Key(apart.RecvKey), Key(decKey)) << n;
            // Comes after DecryptTo because it turns framed back into plain text in place. The
            // object that enciphered can decipher too: Encrypt moved its send key, and its receive
            // key is still the one it was given.
            c.Decrypt(framed.data(), 3, static_cast<int>(n));
            ASSERT_EQ(Bytes(framed.begin() + 3, framed.end()), plain) << n;
            ASSERT_EQ(Key(c.RecvKey), Key(decKey)) << n;
        }
    }
}

// The sum of two bytes with the carry added back in: F0+20 is 110, so 10+1 gives 11. FF added to a
// byte other than zero therefore leaves it as it was, and zero comes out only of 00+00.
TEST(BotEncrypty, EndAroundAddition)
{
    EXPECT_EQ(EndAroundAdd(0xF0, 0x20), 0x11);
    EXPECT_EQ(EndAroundAdd(0xFF, 0x01), 0x01);
    EXPECT_EQ(EndAroundAdd(0x01, 0xFF), 0x01);
    EXPECT_EQ(EndAroundAdd(0xFF, 0xFF), 0xFF);
    EXPECT_EQ(EndAroundAdd(0x7F, 0x80), 0xFF);
    EXPECT_EQ(EndAroundAdd(0x00, 0x00), 0x00);
}

TEST(BotEncrypty, StartIndexUsesKeyByteZeroAndLeavesTheHeader)
{
    const Bytes key = Hex("01 02 03 04 05 06 07 08");
    TBotEncrypty c;
    c.SetSessionKey(key.data());
    Bytes frame = Hex("3A 05 00 41 42");
    // The first body byte pairs with key byte 0, whatever the start index: 41^01 is 40. Pairing by
    // position in the buffer would take key byte 3 and give 45.
    c.Encrypt(frame.data(), 3, 2);
    EXPECT_EQ(frame, Hex("3A 05 00 40 00"));

    TBotEncrypty unchanged;
    unchanged.SetSessionKey(key.data());
    Bytes empty = Hex("3A 03 00");
    // A body of zero bytes, or a negative count, changes neither the data nor the keys.
    unchanged.Encrypt(empty.data(), 3, 0);
    unchanged.Decrypt(empty.data(), 3, -1);
    EXPECT_EQ(empty, Hex("3A 03 00"));
    EXPECT_EQ(Key(unchanged.SendKey), key);
    EXPECT_EQ(Key(unchanged.RecvKey), key);
}

TEST(BotEncrypty, SequencesStayInStep)
{
    std::mt19937 random(7);
    uint8_t key[8];
    for (auto& b : key)
        b = static_cast<uint8_t>(random());
    TBotEncrypty client, server;
    client.SetSessionKey(key);
    server.SetSessionKey(key);
    // Every frame is enciphered under the key the frames before it left, so a slip in one would
    // garble those that follow. The lengths run from 0 to 69, empty frames included.
    for (int frame = 0; frame < 200; ++frame) {
        Bytes plain(random() % 70);
        for (auto& b : plain)
            b = static_cast<uint8_t>(random());
        Bytes wire = plain;
        client.Encrypt(wire.data(), 0, static_cast<int>(wire.size()));
        // A single byte goes out unchanged whenever key byte 0 happens to be zero, and an empty
        // frame has nothing to change, so the check is made on longer ones.
        if (plain.size() > 1) {
            EXPECT_NE(wire, plain);
        }
        server.Decrypt(wire.data(), 0, static_cast<int>(wire.size()));
        ASSERT_EQ(wire, plain) << "frame " << frame;
        ASSERT_EQ(Key(client.SendKey), Key(server.RecvKey)) << "frame " << frame;
    }
}

// ---- frame writer and reader ----

TEST(FrameWriter, LayoutAndLittleEndianFields)
{
    TFrameWriter w(mtMessageAck);
    // Numbers go low byte first, and the address in the order it is written. A short string has
    // one length byte and a long text two. The length 1E is 30: header 3, then 1, 2, 4, 8, 4, 3
    // and 5 bytes.
    w.Byte(0xAB).U16(0x1234).U32(0xDEADBEEF).I64(-2).IPv4("192.168.1.20").ShortString("ab").LongText("xyz");
    Bytes frame = w.Finish();
    EXPECT_EQ(frame, Hex("3B 1E 00 AB 34 12 EF BE AD DE FE FF FF FF FF FF FF FF C0 A8 01 14 02 61 62 03 00 78 79 7A"));
    EXPECT_EQ(FrameLength(frame.data()), static_cast<int>(frame.size()));

    // The reader is given the body without the header and must ask for the fields in the order
    // they were written; the frame holds no field types.
    TFrameReader r(frame.data() + 3, frame.size() - 3);
    EXPECT_EQ(r.Byte(), 0xAB);
    EXPECT_EQ(r.U16(), 0x1234);
    EXPECT_EQ(r.U32(), 0xDEADBEEFu);
    EXPECT_EQ(r.I64(), -2);
    EXPECT_EQ(r.IPv4(), "192.168.1.20");
    EXPECT_EQ(r.ShortString(), "ab");
    EXPECT_EQ(r.LongText(), "xyz");
    EXPECT_TRUE(r.AtEnd());
}

TEST(FrameWriter, TextsTravelAsGbkAndLimitsCountGbkBytes)
{
    // "你好" is 6 bytes of UTF-8 and 4 of GBK.
    Bytes frame = TFrameWriter(mtMessage).ShortString("你好").Finish();
    EXPECT_EQ(frame, Hex("3A 08 00 04 C4 E3 BA C3"));
    TFrameReader r(frame.data() + 3, frame.size() - 3);
    EXPECT_EQ(r.ShortString(), "你好");

    // A short string has one length byte, so 255 is its limit. 127 characters of two GBK bytes and
    // one "a" make exactly 255 and pass, though their UTF-8 form has 382 bytes. One more character
    // instead of the "a" makes 256 and raises.
    std::string fits, over;
    for (int i = 0; i < 127; ++i)
        fits += "中"; // 254 GBK bytes, 381 UTF-8 bytes
    over = fits + "中"; // 256 GBK bytes
    EXPECT_NO_THROW(TFrameWriter(mtMessage).ShortString(fits + "a"));
    EXPECT_THROW(TFrameWriter(mtMessage).ShortString(over), TProtocolError);
    EXPECT_THROW(TFrameWriter(mtMessage).ShortStringRaw(std::string(256, 'x')), TProtocolError);
    // The emoji has no GBK form. The writer refuses such text, while the reader below is lenient
    // about bytes it cannot convert.
    EXPECT_THROW(TFrameWriter(mtMessage).LongText("smile \xF0\x9F\x98\x80"), TProtocolError);

    // Bytes that are not GBK come out as '?' instead of failing the whole frame.
    Bytes bad = Hex("03 41 FF 42");
    TFrameReader lenient(bad);
    EXPECT_EQ(lenient.ShortString(), "A?B");
}

// Texts one after another on one thread, long and short, ASCII and not, one that fails
// between: each frame carries its own text and nothing of the one before.
TEST(FrameWriter, TextsInTurnCarryOnlyTheirOwn)
{
    std::string longText;
    for (int i = 0; i < 3000; ++i)
        longText += "中a";
    const std::vector<std::string> texts = { "你好, a chat line", "x", longText, "", "ab", "\xF0\x9F\x98\x80 smile", "第二", "plain",
        std::string(70000, 'y'), "z" };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        // Two kinds of text must fail: those with an emoji, found by its first UTF-8 byte F0, and
        // the one of 70,000 bytes, too long for a frame. longText passes, with 12,000 bytes of
        // UTF-8 and 9,000 of GBK.
        const bool fits = text.find('\xF0') == std::string::npos && text.size() < 65536;
        TFrameWriter w(mtMessage, 8);
        if (!fits) {
            EXPECT_THROW(w.LongText(text), TProtocolError);
            continue;
        }
        // The short string has room for 255 bytes at most, so longer texts travel in the long
        // field alone.
        const std::string shortOne = text.size() < 100 ? text : "s";
        Bytes frame = w.ShortString(shortOne).LongText(text).Finish();
        TFrameReader r(frame.data() + 3, frame.size() - 3);
        EXPECT_EQ(r.ShortString(), shortOne);
        EXPECT_EQ(r.LongText(), text);
        EXPECT_TRUE(r.AtEnd());
    }
}

TEST(FrameWriter, FrameSizeLimit)
{
    TFrameWriter exact(mtStreamData);
    // The largest body is 32,764 bytes, which with the header makes 32,767, the highest length a
    // frame may state.
    exact.Bytes(std::string(kMaxFrameBody, 'x'));
    Bytes frame = exact.Finish();
    EXPECT_EQ(frame.size(), 32767u);
    EXPECT_EQ(FrameLength(frame.data()), 32767);

    TFrameWriter over(mtStreamData);
    over.Bytes(std::string(kMaxFrameBody, 'x'));
    // The limit is enforced as each field is written, not first at Finish.
    EXPECT_THROW(over.Byte(0), TProtocolError);
    EXPECT_THROW(BuildFrame(mtStreamData, Bytes(kMaxFrameBody + 1)), TProtocolError);
    // 40,000 would fit the two length bytes of a long text, but not the frame around it.
    EXPECT_THROW(TFrameWriter(mtMessage).LongTextRaw(std::string(40000, 'x')), TProtocolError);

    TFrameWriter twice(mtHeartbeat);
    twice.Finish();
    EXPECT_THROW(twice.Finish(), TProtocolError);
    // Its bytes handed over, a finished writer still refuses every field.
    EXPECT_THROW(twice.Byte(1), TProtocolError);
    EXPECT_THROW(twice.U32(1), TProtocolError);
    EXPECT_THROW(twice.ShortString("a"), TProtocolError);
    EXPECT_THROW(twice.LongTextRaw("a"), TProtocolError);
}

// A writer lent a room starts it afresh, whatever it held, and leaves the frame there; the
// limits count from the frame's start, not from what the room held.
TEST(FrameWriter, WritesIntoALentRoom)
{
    // Already longer than a frame may be. If the writer counted what the room held, its first
    // field would raise; if it did not clear the room, 0xEE bytes would be left behind the frame.
    Bytes room(40000, 0xEE);
    TFrameWriter w(mtMessageAck, room);
    w.Byte(0xAB).U16(0x1234).U32(0xDEADBEEF).I64(-2).IPv4("192.168.1.20").ShortString("ab").LongText("xyz");
    w.FinishInPlace();
    EXPECT_EQ(room, Hex("3B 1E 00 AB 34 12 EF BE AD DE FE FF FF FF FF FF FF FF C0 A8 01 14 02 61 62 03 00 78 79 7A"));
    EXPECT_THROW(w.FinishInPlace(), TProtocolError);
    EXPECT_THROW(w.Finish(), TProtocolError);

    // The room still holds the 30-byte frame from above, and yet a body of the full size fits.
    TFrameWriter exact(mtStreamData, room);
    exact.Bytes(std::string(kMaxFrameBody, 'x'));
    EXPECT_THROW(exact.Byte(0), TProtocolError);
    // A writer on a lent room may also end with Finish, which returns the frame as a vector of its
    // own.
    const Bytes taken = exact.Finish();
    EXPECT_EQ(taken.size(), 32767u);
    EXPECT_EQ(FrameLength(taken.data()), 32767);

    // Moved half way, a writer goes on where it wrote: its own buffer, or the lent room.
    TFrameWriter owned(mtMessageAck);
    owned.Byte(1);
    TFrameWriter ownedMoved(std::move(owned));
    EXPECT_EQ(ownedMoved.Byte(2).Finish(), Hex("3B 05 00 01 02"));
    // What the room holds by now does not matter, as a new writer starts it afresh.
    TFrameWriter lent(mtMessageAck, room);
    lent.Byte(1);
    TFrameWriter lentMoved(std::move(lent));
    lentMoved.Byte(2).FinishInPlace();
    EXPECT_EQ(room, Hex("3B 05 00 01 02"));
}

TEST(FrameReader, TruncatedBodiesRaise)
{
    // Read as a short string, this claims 5 bytes where 2 follow. As a long text, its first two
    // bytes are the length 0x4105, far past the end.
    const Bytes body = Hex("05 41 42");
    struct Case {
        const char* name;
        std::function<void(TFrameReader&)> read;
    };
    const Case cases[] = {
        { "short string longer than body", [](TFrameReader& r) { r.ShortString(); } },
        { "u32 past end", [](TFrameReader& r) { r.U32(); } },
        { "long text past end", [](TFrameReader& r) { r.LongText(); } },
        { "bytes past end", [](TFrameReader& r) { r.Bytes(4); } },
        { "double past end", [](TFrameReader& r) { r.Double(); } },
        { "read after end", [](TFrameReader& r) { r.Skip(3); r.Byte(); } },
    };
    for (const auto& c : cases) {
        // A new reader for each case, so that none starts where the one before it stopped.
        TFrameReader r(body);
        EXPECT_THROW(c.read(r), TProtocolError) << c.name;
    }
    // A null pointer with length 0 is a valid empty body: taking the rest gives an empty string,
    // and asking for a byte raises.
    TFrameReader empty(nullptr, 0);
    EXPECT_EQ(empty.RestRaw(), "");
    EXPECT_THROW(empty.Byte(), TProtocolError);
}

TEST(FrameWriter, TimesListsAndAddresses)
{
    // Wire time counts days, with the time of day as the fraction, and 1970-01-01 is day 25569.
    // 946684800 seconds are 10957 days, which gives 36526, and twelve hours add 0.5.
    EXPECT_DOUBLE_EQ(UnixToWireTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixToWireTime(946684800.0 + 43200.0), 36526.5); // 2000-01-01 12:00
    EXPECT_DOUBLE_EQ(WireTimeToUnix(36526.5), 946684800.0 + 43200.0);
    Bytes frame = TFrameWriter(mtSystemMessage).DateTime(36526.5).Finish();
    TFrameReader r(frame.data() + 3, frame.size() - 3);
    EXPECT_DOUBLE_EQ(r.DateTime(), 36526.5);

    // Line feeds stand between items, not after each. The one at the end of this text is there
    // because the last item is empty.
    EXPECT_EQ(JoinList({ "a", "b", "" }), "a\nb\n");
    EXPECT_EQ(SplitList("a\r\nb\nc"), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_TRUE(SplitList("").empty());

    // Too few parts, a part over 255, letters, too many parts, and nothing at all. Each has to
    // raise rather than send some other address.
    for (const char* bad : { "1.2.3", "1.2.3.256", "a.b.c.d", "1.2.3.4.5", "" })
        EXPECT_THROW(TFrameWriter(mtRedirect).IPv4(bad), TProtocolError) << bad;
}

// One rule splits every list text, as strings and as spans into the text.
TEST(ListText, SplitsAtLineFeedsAndDropsTheCarriageReturnBeforeOne)
{
    using V = std::vector<std::string>;
    // Apart from the empty text, which has no items, a text has one item more than it has line
    // feeds. That is why "\n" gives two empty items and "a\n" ends with one.
    const struct {
        std::string_view text;
        V items;
    } cases[] = {
        { "", {} },
        { "a", { "a" } },
        { "\n", { "", "" } },
        { "a\n", { "a", "" } },                  // a final line feed leaves an empty last item
        { "a\n\n\nb", { "a", "", "", "b" } },     // empty items between line feeds are kept
        { "a\r\nb\r\n", { "a", "b", "" } },
        { "a\r", { "a" } },                      // at the end of the text too
        { "\r", { "" } },
        { "\r\n", { "", "" } },
        { "a\rb\nc", { "a\rb", "c" } },          // a lone CR inside an item stays
        { "\ra\n", { "\ra", "" } },
        { "a\r\r\n", { "a\r", "" } },            // only one CR goes
        { "\n\r", { "", "" } },
    };
    for (const auto& c : cases) {
        const std::string shown = ::testing::PrintToString(std::string(c.text));
        EXPECT_EQ(SplitList(c.text), c.items) << shown;
        const std::vector<TListSpan> spans = SplitListSpans(c.text);
        V fromSpans;
        for (const TListSpan& s : spans) {
            // Must hold before the substr below, which throws when the start lies past the end of
            // the text. The sum is taken in size_t so that it cannot overflow a narrower field.
            ASSERT_LE(size_t(s.From) + s.Length, c.text.size()) << shown;
            fromSpans.emplace_back(c.text.substr(s.From, s.Length));
        }
        EXPECT_EQ(fromSpans, c.items) << shown;
        // Each item starts just past the line feed that ends the one before it.
        for (size_t i = 1; i < spans.size(); ++i)
            EXPECT_EQ(c.text[spans[i].From - 1], '\n') << shown << " item " << i;
        if (!spans.empty()) {
            EXPECT_EQ(spans[0].From, 0u) << shown;
        }
    }
}

// ---- dispatch table ----

TEST(DispatchTable, RoutesEveryServerTypeToItsArea)
{
    int routed = 0;
    std::map<TMessageArea, int> perArea;
    // Walks through every value a type byte can have, so a type added to the table or lost from it
    // changes the total below. A deliberate change to the table has to change these counts too.
    for (int t = 0; t < 256; ++t) {
        if (IsServerDispatched(static_cast<uint8_t>(t))) {
            ++routed;
            ++perArea[ServerMessageArea(static_cast<uint8_t>(t))];
        }
    }
    EXPECT_EQ(routed, 116);
    EXPECT_EQ(perArea[TMessageArea::Login], 3);
    EXPECT_EQ(perArea[TMessageArea::Folder], 10);
    EXPECT_EQ(perArea[TMessageArea::RemoteControl], 15);
    EXPECT_EQ(perArea[TMessageArea::Video], 7);
    EXPECT_EQ(perArea[TMessageArea::Audio], 6);
    EXPECT_EQ(perArea[TMessageArea::Teams], 14);

    // What only the client sends, and the direct-link numbers, are unknown here.
    for (uint8_t t : { 2, 4, 6, 9, 11, 13, 23, 25, 27, 28, 32, 38, 39, 41, 43, 47, 48, 50, 51, 53, 57, 112, 114,
             116, 118, 125, 134, 144, 147, 149, 250 })
        EXPECT_FALSE(IsServerDispatched(t)) << int(t);
    EXPECT_EQ(ServerMessageArea(7), TMessageArea::Users); // an arriving 7 is user information
    EXPECT_EQ(MessageTypeName(mtHello), "mtHello");
    // A type without a name falls back to its number.
    EXPECT_EQ(MessageTypeName(47), "type 47");
}

// ---- dispatcher ----

// The server side of one connection: enciphers what it sends with its own state.
struct ServerSide {
    TBotEncrypty cipher;
    explicit ServerSide(const uint8_t key[8]) { cipher.SetSessionKey(key); }
    // Types up to mtHello go out plain and leave the send key alone, which is the rule the
    // client's dispatcher applies to what it receives. Each later type moves the key, so call this
    // in the order the frames go on the wire.
    Bytes Frame(uint8_t type, const Bytes& body)
    {
        Bytes f = BuildFrame(type, body);
        if (type > mtHello)
            cipher.Encrypt(f.data(), 3, static_cast<int>(body.size()));
        return f;
    }
};

struct Dispatched {
    uint8_t type;
    Bytes body;
    bool operator==(const Dispatched&) const = default;
};

// Lets gtest show a failed comparison as type names and decimal bytes.
std::ostream& operator<<(std::ostream& os, const Dispatched& d)
{
    os << MessageTypeName(d.type) << " [";
    for (auto b : d.body)
        os << ' ' << int(b);
    return os << " ]";
}

// A client-side dispatcher with recording handlers on a few types of the table.
struct ClientSide {
    TBotEncrypty cipher;
    TServerDispatcher dispatcher { TCipherRule::FromServer };
    TFrameBuffer buffer;
    std::vector<Dispatched> seen;
    int badLengths = 0;
    int unknown = 0;
    // The dispatcher keeps a pointer to this object's cipher, and the handlers capture this, so a
    // ClientSide must stay where it was built.
    explicit ClientSide(const uint8_t key[8])
    {
        cipher.SetSessionKey(key);
        dispatcher.SetCipher(&cipher);
        for (uint8_t t : { mtRedirect, mtHello, mtLoginResult, mtHeartbeat, mtMessage, mtStreamData, mtDBProcedure })
            dispatcher.Register(t, [this](const TFrame& f) {
                // Recorded before the throw below, so a frame whose handler fails still shows up
                // in seen. A body of the single byte 0xEE is what asks for the failure.
                seen.push_back({ f.Type, f.Body });
                if (f.Body.size() == 1 && f.Body[0] == 0xEE)
                    throw std::runtime_error("handler fails");
            });
        dispatcher.OnBadLength = [this](int) { ++badLengths; };
        dispatcher.OnUnknownFrame = [this](uint8_t, int) { ++unknown; };
    }
    // One read event: the chunk joins whatever an earlier read left over, and then every complete
    // frame is dispatched.
    TDispatchResult Read(const Bytes& chunk)
    {
        EXPECT_TRUE(buffer.Append(chunk.data(), chunk.size()));
        return dispatcher.Dispatch(buffer);
    }
};

// Takes a braced list, whose elements are evaluated from left to right. Callers build enciphered
// frames inside those braces, so the server's key moves in wire order. Plain function arguments
// would not promise that order.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ServerDispatcher, EdgeCases)
{
    const uint8_t key[8] = { 9, 8, 7, 6, 5, 4, 3, 2 };
    struct Case {
        const char* name;
        // Builds the reads of one connection with the server's cipher.
        std::function<std::vector<Bytes>(ServerSide&)> reads;
        // Frames dispatched after each read.
        std::vector<std::vector<Dispatched>> expected;
        // Cases that leave these out expect a good status, equal keys on both sides and no unknown
        // frames.
        TDispatchStatus lastStatus = TDispatchStatus::Ok;
        bool keysInStep = true;
        int unknownFrames = 0;
    };
    const Bytes hello = Hex("00 00 00 00 01 09 08 07 06 05 04 03 02 01");
    const Case cases[] = {
        { "empty body reaches its handler and leaves the keys",
            [](ServerSide& s) { return std::vector<Bytes> { s.Frame(mtHeartbeat, {}) }; },
            { { { mtHeartbeat, {} } } } },
        { "two frames in one read are dispatched in order",
            [](ServerSide& s) {
                return std::vector<Bytes> { Join({ s.Frame(mtMessage, { 1, 2 }), s.Frame(mtHeartbeat, { 3 }) }) };
            },
            { { { mtMessage, { 1, 2 } }, { mtHeartbeat, { 3 } } } } },
        { "a frame split over two reads is dispatched once, at the second",
            [](ServerSide& s) {
                // The frame has 7 bytes and the cut falls after 5: the header and two body bytes
                // in the first read, two more in the second. Nothing may be deciphered early,
                // since that would move the key before the frame is complete.
                Bytes f = s.Frame(mtMessage, { 1, 2, 3, 4 });
                return std::vector<Bytes> { Bytes(f.begin(), f.begin() + 5), Bytes(f.begin() + 5, f.end()) };
            },
            { {}, { { mtMessage, { 1, 2, 3, 4 } } } } },
        { "a header split after one byte waits",
            [](ServerSide& s) {
                Bytes f = s.Frame(mtMessage, { 7 });
                return std::vector<Bytes> { Bytes(f.begin(), f.begin() + 1), Bytes(f.begin() + 1, f.end()) };
            },
            { {}, { { mtMessage, { 7 } } } } },
        { "redirect and hello arrive plain and leave the receive key",
            [hello](ServerSide& s) {
                // The login result is the real check. It is enciphered under the starting key, and
                // comes out right only if the two plain frames before it left the receive key
                // alone.
                return std::vector<Bytes> { Join({ s.Frame(mtRedirect, { 127, 0, 0, 1, 0x50, 0 }), s.Frame(mtHello, hello),
                    s.Frame(mtLoginResult, { 0 }) }) };
            },
            { { { mtRedirect, { 127, 0, 0, 1, 0x50, 0 } }, { mtHello, hello }, { mtLoginResult, { 0 } } } } },
        { "a type-2 frame is deciphered, skipped, and the frame behind it still dispatched",
            [](ServerSide& s) {
                // The skipped body 1, 2, 3 must still be deciphered, because the server added
                // those bytes to its key. Without that, the message behind it would come out as
                // garbage.
                return std::vector<Bytes> { Join({ s.Frame(mtLogin, { 1, 2, 3 }), s.Frame(mtMessage, { 4, 5 }) }) };
            },
            { { { mtMessage, { 4, 5 } } } }, TDispatchStatus::Ok, true, 1 },
        { "an unknown type keeps the key in step for frames in later reads",
            [](ServerSide& s) {
                return std::vector<Bytes> { s.Frame(47, { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }),
                    s.Frame(mtMessage, { 0x41, 0x42 }) };
            },
            { {}, { { mtMessage, { 0x41, 0x42 } } } }, TDispatchStatus::Ok, true, 1 },
        { "a known type without a handler is deciphered and skipped silently",
            [](ServerSide& s) {
                // The type is in the table but has no handler on this client. It therefore does
                // not count as unknown, and its body still moves the key.
                return std::vector<Bytes> { Join({ s.Frame(mtTeamMessage, { 1, 2, 3 }), s.Frame(mtMessage, { 9 }) }) };
            },
            { { { mtMessage, { 9 } } } } },
        { "length 0x8000 stops dispatching and asks for the link to close",
            [](ServerSide& s) {
                // 0x8000 is 32,768, one more than a frame may have. Where the next frame starts
                // can no longer be known, so the forty bytes behind the header are not looked at.
                return std::vector<Bytes> { Join({ s.Frame(mtMessage, { 1 }), Hex("3A 00 80"), Bytes(40, 0) }) };
            },
            { { { mtMessage, { 1 } } } }, TDispatchStatus::BadLength },
        { "length 2 stops dispatching",
            [](ServerSide& s) { return std::vector<Bytes> { Hex("3A 02 00 00 00 00") }; }, { {} },
            TDispatchStatus::BadLength },
        { "length 0 stops dispatching",
            [](ServerSide& s) { return std::vector<Bytes> { Hex("1E 00 00") }; }, { {} }, TDispatchStatus::BadLength },
        { "a handler that raises does not hold back the frame behind it",
            [](ServerSide& s) {
                return std::vector<Bytes> { Join({ s.Frame(mtMessage, { 0xEE }), s.Frame(mtHeartbeat, { 2 }) }) };
            },
            { { { mtMessage, { 0xEE } }, { mtHeartbeat, { 2 } } } } },
        { "a frame of 32,767 bytes is dispatched",
            [](ServerSide& s) { return std::vector<Bytes> { s.Frame(mtStreamData, Bytes(kMaxFrameBody, 0x5A)) }; },
            { { { mtStreamData, Bytes(kMaxFrameBody, 0x5A) } } } },
        { "type 255 is deciphered like any other",
            [](ServerSide& s) { return std::vector<Bytes> { s.Frame(mtDBProcedure, { 0xFF, 0x01 }) }; },
            { { { mtDBProcedure, { 0xFF, 0x01 } } } } },
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerSide server(key);
        ClientSide client(key);
        // All reads of the case are built before the first is delivered. The server's key is then
        // already where the client's should end up, which the comparison below relies on.
        const auto reads = c.reads(server);
        // An assertion, because expected is indexed by read in the loop below.
        ASSERT_EQ(reads.size(), c.expected.size());
        TDispatchResult last;
        for (size_t i = 0; i < reads.size(); ++i) {
            // Emptied before each read, so a frame dispatched too early or twice is pinned to the
            // read where it happened.
            client.seen.clear();
            last = client.Read(reads[i]);
            EXPECT_EQ(client.seen, c.expected[i]) << "read " << i;
        }
        EXPECT_EQ(last.Status, c.lastStatus);
        // The callback comes once per bad header, and each of these cases has at most one.
        EXPECT_EQ(client.badLengths, c.lastStatus == TDispatchStatus::BadLength ? 1 : 0);
        EXPECT_EQ(client.unknown, c.unknownFrames);
        if (c.keysInStep) {
            EXPECT_EQ(Key(client.cipher.RecvKey), Key(server.cipher.SendKey));
        }
        // A bad length leaves the broken header and what follows it in the buffer, so emptiness is
        // checked for good links only.
        if (c.lastStatus == TDispatchStatus::Ok) {
            EXPECT_EQ(client.buffer.DataLength(), 0);
        }
    }
}

TEST(ServerDispatcher, BrokenHeaderStaysBrokenOnLaterReads)
{
    const uint8_t key[8] = {};
    ServerSide server(key);
    ClientSide client(key);
    // The stated length is 65,535. The header is not taken out of the buffer, so later bytes queue
    // up behind it and each further read meets the same bad length.
    EXPECT_EQ(client.Read(Hex("3A FF FF")).Status, TDispatchStatus::BadLength);
    Bytes good = server.Frame(mtMessage, { 1 });
    EXPECT_EQ(client.Read(good).Status, TDispatchStatus::BadLength);
    EXPECT_TRUE(client.seen.empty());
}

TEST(ServerDispatcher, AbortFromAHandlerLeavesTheRestBuffered)
{
    const uint8_t key[8] = { 1 };
    ServerSide server(key);
    ClientSide client(key);
    // Does what closing a link from inside a handler comes to: it stops the loop that is calling
    // it and takes the cipher away while that loop is still running.
    client.dispatcher.Register(mtBeDropped, [&](const TFrame&) {
        client.dispatcher.Abort();
        client.dispatcher.SetCipher(nullptr);
    });
    Bytes reads = Join({ server.Frame(mtBeDropped, {}), server.Frame(mtMessage, { 1 }) });
    TDispatchResult r = client.Read(reads);
    EXPECT_EQ(r.Status, TDispatchStatus::Aborted);
    EXPECT_TRUE(client.seen.empty());
    // The second frame, a header and one body byte, still enciphered. The frame whose handler
    // aborted has already been taken out.
    EXPECT_EQ(client.buffer.DataLength(), 4);
    // Without a cipher nothing more is deciphered or dispatched.
    EXPECT_EQ(client.dispatcher.Dispatch(client.buffer).Status, TDispatchStatus::Aborted);
    EXPECT_TRUE(client.seen.empty());
}

TEST(ServerDispatcher, HooksAroundEachReadEvent)
{
    const uint8_t key[8] = {};
    ServerSide server(key);
    ClientSide client(key);
    int arrived = 0;
    std::vector<uint8_t> failedTypes;
    // Called for each read before it is known whether a frame is complete. Its exception must not
    // stop the read: the frame is still dispatched, as the recorded failure below shows.
    client.dispatcher.OnDataArrived = [&] {
        ++arrived;
        throw std::runtime_error("ignored");
    };
    client.dispatcher.OnHandlerError = [&](uint8_t type, const std::exception_ptr&) { failedTypes.push_back(type); };
    Bytes f = server.Frame(mtMessage, { 0xEE });
    // Two bytes are not even a header, so this read has no frame to dispatch and the hook is the
    // only thing to run.
    client.Read(Bytes(f.begin(), f.begin() + 2));
    client.Read(Bytes(f.begin() + 2, f.end()));
    EXPECT_EQ(arrived, 2) << "once per read event, frame or not";
    // The braces make a list with one element, the type. Parentheses would make a vector of that
    // many zeros.
    EXPECT_EQ(failedTypes, Bytes { mtMessage });
    EXPECT_EQ(client.dispatcher.HandlerErrors(), 1u);
}

TEST(ServerDispatcher, PlainLinksAndTheServerSideRule)
{
    // Under the plain rule no cipher has to be set; a dispatcher that deciphers stops with Aborted
    // when it has none.
    TServerDispatcher plain(TCipherRule::Plain);
    std::vector<Dispatched> seen;
    plain.SetDefaultHandler([&](const TFrame& f) { seen.push_back({ f.Type, f.Body }); });
    TFrameBuffer buffer;
    Bytes f = BuildFrame(mtBoxTCPHello, { 1, 2, 3 });
    buffer.Append(f.data(), f.size());
    EXPECT_EQ(plain.Dispatch(buffer).Frames, 1);
    EXPECT_EQ(seen, (std::vector<Dispatched> { { mtBoxTCPHello, { 1, 2, 3 } } }));

    // The server side deciphers every body the client enciphered with EncipherOutgoing.
    const uint8_t key[8] = { 3, 1, 4, 1, 5, 9, 2, 6 };
    TBotEncrypty clientCipher, serverCipher;
    clientCipher.SetSessionKey(key);
    serverCipher.SetSessionKey(key);
    TServerDispatcher server(TCipherRule::FromClient);
    server.SetCipher(&serverCipher);
    // Both handlers write to the same vector, so the plain frame has to go before the next count.
    seen.clear();
    server.SetDefaultHandler([&](const TFrame& fr) { seen.push_back({ fr.Type, fr.Body }); });
    Bytes login = TFrameWriter(mtLogin).U32(1).ShortString("alice").Finish();
    Bytes wire = login;
    ASSERT_TRUE(EncipherOutgoing(&clientCipher, wire.data(), static_cast<int>(wire.size())));
    EXPECT_TRUE(std::equal(wire.begin(), wire.begin() + 3, login.begin())) << "header stays plain";
    EXPECT_NE(wire, login);
    // The buffer can serve again because the first dispatch took its one frame out completely.
    buffer.Append(wire.data(), wire.size());
    server.Dispatch(buffer);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, Bytes(login.begin() + 3, login.end()));
    EXPECT_EQ(Key(clientCipher.SendKey), Key(serverCipher.RecvKey));

    // No session cipher: nothing is changed and the caller is told not to send.
    Bytes untouched = login;
    EXPECT_FALSE(EncipherOutgoing(nullptr, untouched.data(), static_cast<int>(untouched.size())));
    EXPECT_EQ(untouched, login);
}

TEST(ServerDispatcher, FramesJoinedInOneWriteAreEncipheredOneByOne)
{
    const uint8_t key[8] = { 3, 1, 4, 1, 5, 9, 2, 6 };
    const Bytes a = BuildFrame(66, { 5, 'a', 'l', 'i', 'c', 'e', 1, 0, 0, 0, 7, 0, 0, 0 });
    const Bytes b = BuildFrame(65, Bytes(1000, 0x5A));
    const Bytes c = BuildFrame(66, { 0, 9, 9, 9, 9 });
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
    } cases[] = {
        { "one frame", { a } },
        { "two frames", { a, b } },
        { "three frames", { b, a, c } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One by one, as separate sends would go.
        TBotEncrypty apart, joined, server;
        apart.SetSessionKey(key);
        joined.SetSessionKey(key);
        server.SetSessionKey(key);
        Bytes expected, wire;
        // Taken by value: EncipherOutgoing changes the bytes in place, and the plain frames are
        // needed again for the joined write and the last comparison.
        for (Bytes f : c.frames) {
            ASSERT_TRUE(EncipherOutgoing(&apart, f.data(), static_cast<int>(f.size())));
            expected.insert(expected.end(), f.begin(), f.end());
        }
        for (const Bytes& f : c.frames)
            wire.insert(wire.end(), f.begin(), f.end());
        // The frames are found by their length fields, and each body is enciphered by itself,
        // starting at key byte 0. Treated as one long body, the headers of the second and later
        // frames would be enciphered too and the far end could not split them.
        ASSERT_TRUE(EncipherOutgoing(&joined, wire.data(), static_cast<int>(wire.size())));
        EXPECT_EQ(wire, expected);
        EXPECT_EQ(Key(joined.SendKey), Key(apart.SendKey));
        // And the far end takes them apart again.
        TServerDispatcher dispatcher(TCipherRule::FromClient);
        dispatcher.SetCipher(&server);
        std::vector<Dispatched> seen;
        dispatcher.SetDefaultHandler([&](const TFrame& fr) { seen.push_back({ fr.Type, fr.Body }); });
        TFrameBuffer buffer;
        buffer.Append(wire.data(), wire.size());
        EXPECT_EQ(dispatcher.Dispatch(buffer).Frames, static_cast<int>(c.frames.size()));
        ASSERT_EQ(seen.size(), c.frames.size());
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i].body, Bytes(c.frames[i].begin() + 3, c.frames[i].end()));
    }
    // Bytes whose header does not tile them go as one body, as before.
    TBotEncrypty one, whole;
    one.SetSessionKey(key);
    whole.SetSessionKey(key);
    // The header of a says 17 bytes, but there are now 18, so the lengths do not add up to the
    // buffer. Everything behind the first header, 15 bytes, is then enciphered as a single body.
    Bytes odd = a;
    odd.push_back(1);
    Bytes expected = odd;
    whole.Encrypt(expected.data(), 3, static_cast<int>(expected.size()) - 3);
    ASSERT_TRUE(EncipherOutgoing(&one, odd.data(), static_cast<int>(odd.size())));
    EXPECT_EQ(odd, expected);
}

// A receive buffer that either shows its bytes in place or only copies them out.
class TTestSource final : public IFrameSource {
public:
    TTestSource(TFrameBuffer& buffer, bool inPlace)
        : buffer_(buffer)
        , inPlace_(inPlace)
    {
    }
    int DataLength() const override { return buffer_.DataLength(); }
    void PeekData(void* Dest, int Offset, int Count) const override { buffer_.PeekData(Dest, Offset, Count); }
    void ReadData(void* Dest, int Offset, int Count) override { buffer_.ReadData(Dest, Offset, Count); }
    // A null result means the bytes cannot be shown in place, and the dispatcher then copies them
    // out instead. Counting the calls lets the test prove which way was taken.
    const uint8_t* View(int Offset, int Count) const override
    {
        if (!inPlace_)
            return nullptr;
        ++views;
        return buffer_.View(Offset, Count);
    }
    mutable int views = 0;

private:
    // Held by reference, so the buffer has to outlive the source.
    TFrameBuffer& buffer_;
    bool inPlace_;
};

TEST(ServerDispatcher, BodiesDecipheredInPlaceMatchCopiedOnesAcrossReads)
{
    const uint8_t key[8] = { 9, 200, 4, 1, 77, 9, 2, 255 };
    std::mt19937 random(5);
    // Short of a word, a word and a tail, relayed blocks, the longest body a frame holds.
    const int bodyLengths[] = { 0, 1, 7, 8, 9, 15, 16, 17, 1033, 1034, 4100, 32764 };
    std::vector<Bytes> bodies;
    Bytes wire;
    TBotEncrypty sender;
    sender.SetSessionKey(key);
    for (int n : bodyLengths) {
        Bytes body(static_cast<size_t>(n));
        for (auto& b : body)
            b = static_cast<uint8_t>(random());
        Bytes f = BuildFrame(mtFastStreamData, body);
        // The bodies are enciphered in sequence with one sender, so each can be read only after
        // all those before it were deciphered in full.
        ASSERT_TRUE(EncipherOutgoing(&sender, f.data(), static_cast<int>(f.size())));
        wire.insert(wire.end(), f.begin(), f.end());
        bodies.push_back(std::move(body));
    }
    // How the wire is cut into reads: whole, inside the first header, inside a long body,
    // and in runs that cut every kind of place.
    const std::vector<std::vector<size_t>> cuts = {
        {},
        { 1, 2 },
        { 3 + 0 + 3 + 1 + 3 + 7 + 3 + 8 + 3 + 9 + 3 + 15 + 3 + 16 + 3 + 17 + 3 + 500 },
        [&] {
            std::vector<size_t> at;
            // The step matches no frame length, so the cuts fall at shifting places in the long
            // bodies.
            for (size_t i = 997; i < wire.size(); i += 997)
                at.push_back(i);
            return at;
        }(),
    };
    for (bool inPlace : { true, false })
        for (bool onReadThread : { false, true })
            for (size_t c = 0; c < cuts.size(); ++c) {
                SCOPED_TRACE(std::string(inPlace ? "in place" : "copied") + (onReadThread ? ", read thread" : ", own thread")
                    + ", cuts " + std::to_string(c));
                TBotEncrypty receiver;
                receiver.SetSessionKey(key);
                TServerDispatcher dispatcher(TCipherRule::FromClient);
                std::vector<Bytes> seen;
                auto keep = [&](const TFrame& f) { seen.push_back(f.Body); };
                // On this path the cipher is handed over with each DispatchOnReadThread call
                // below, while the other path sets it once on the dispatcher.
                if (onReadThread)
                    dispatcher.RegisterOnReadThread(mtFastStreamData, keep);
                else {
                    dispatcher.SetCipher(&receiver);
                    dispatcher.SetDefaultHandler(keep);
                }
                TFrameBuffer buffer;
                TTestSource source(buffer, inPlace);
                // The positions where one read ends and the next begins. The end of the wire is
                // added, so the empty list means a single read of everything. The third list cuts
                // at 600: eight whole frames take 97 bytes, then come a header and 500 bytes of
                // the 1033-byte body.
                std::vector<size_t> ends = cuts[c];
                ends.push_back(wire.size());
                size_t from = 0;
                for (size_t end : ends) {
                    ASSERT_TRUE(buffer.Append(wire.data() + from, end - from));
                    from = end;
                    const TDispatchResult r = onReadThread
                        ? dispatcher.DispatchOnReadThread(source, &receiver, [](const std::function<void()>& fn) {
                              // Runs the function at once on the test's own thread, so seen needs
                              // no lock and is complete when the call returns.
                              fn();
                              return true;
                          })
                        : dispatcher.Dispatch(source);
                    // A read that ends in the middle of a frame is Ok as well; the tail waits for
                    // the next one.
                    ASSERT_EQ(r.Status, TDispatchStatus::Ok);
                }
                EXPECT_EQ(buffer.DataLength(), 0);
                ASSERT_EQ(seen.size(), bodies.size());
                for (size_t i = 0; i < seen.size(); ++i)
                    EXPECT_EQ(seen[i], bodies[i]) << "body of " << bodyLengths[i] << " bytes";
                EXPECT_EQ(Key(receiver.RecvKey), Key(sender.SendKey));
                // The views are counted only when the source shows its bytes, so this fails if the
                // dispatcher copied although it could read in place.
                EXPECT_EQ(source.views > 0, inPlace);
            }
}

TEST(ReadBatch, StepsRunOncePerKeyInOrderAtTheEndOrAtOnceOutside)
{
    std::vector<std::string> ran;
    int a = 0, b = 0;
    // With no batch open there is no end to wait for, so the step runs inside the call.
    TReadBatch::AtEnd(&a, [&] { ran.push_back("outside"); });
    EXPECT_EQ(ran, (std::vector<std::string> { "outside" }));
    EXPECT_FALSE(TReadBatch::Asked(&a)) << "a step outside a batch ran already";
    ran.clear();
    {
        TReadBatch batch;
        EXPECT_FALSE(TReadBatch::Asked(&a));
        // The address is only a key that tells one step from another; nothing is read from it.
        TReadBatch::AtEnd(&a, [&] { ran.push_back("a"); });
        EXPECT_TRUE(TReadBatch::Asked(&a));
        EXPECT_FALSE(TReadBatch::Asked(&b));
        {
            TReadBatch inner;   // joins the outer one
            EXPECT_TRUE(TReadBatch::Asked(&a));
            TReadBatch::AtEnd(&b, [&] { ran.push_back("b"); });
            // Key a already has a step, so this one is dropped: the first step given for a key is
            // the one that runs.
            TReadBatch::AtEnd(&a, [&] { ran.push_back("a again"); });
        }
        EXPECT_TRUE(ran.empty());
        EXPECT_TRUE(TReadBatch::Asked(&b)) << "the inner batch's end is the outer one's";
        // The inner batch has ended, but its step for b was passed to the outer batch and still
        // blocks a second one.
        TReadBatch::AtEnd(&b, [&] { ran.push_back("b again"); });
    }
    // The steps ran when the outer batch went out of scope, in the order their keys were first
    // given.
    EXPECT_EQ(ran, (std::vector<std::string> { "a", "b" }));
    EXPECT_FALSE(TReadBatch::Asked(&a)) << "the batch's steps ran and are gone";
    {
        TReadBatch next;
        EXPECT_FALSE(TReadBatch::Asked(&a)) << "a new batch starts with no steps";
    }
    // A step that raises does not keep the others from running.
    ran.clear();
    {
        TReadBatch batch;
        // The steps run in the batch's destructor, where an escaping exception would end the
        // process, so it has to be caught around each step.
        TReadBatch::AtEnd(&a, [] { throw std::runtime_error("step"); });
        TReadBatch::AtEnd(&b, [&] { ran.push_back("b"); });
    }
    EXPECT_EQ(ran, (std::vector<std::string> { "b" }));
}

TEST(FrameBuffer, RefusesGrowthPastItsCapacity)
{
    TFrameBuffer buffer(10);
    Bytes six(6, 1);
    EXPECT_TRUE(buffer.Append(six.data(), six.size()));
    // 6 and 6 make 12, more than the capacity of 10. The refused call takes in nothing, which the
    // count of 2 below confirms.
    EXPECT_FALSE(buffer.Append(six.data(), six.size()));
    uint8_t out[4];
    // Skips two bytes, copies two and drops all four from the buffer.
    buffer.ReadData(out, 2, 2);
    EXPECT_EQ(buffer.DataLength(), 2);
    // Two unread bytes and six new ones make 8. They fit only because the room of the bytes
    // already read is used again; counted from the old write position they would end at 12.
    EXPECT_TRUE(buffer.Append(six.data(), six.size()));
    EXPECT_EQ(buffer.DataLength(), 8);
    // Bytes 6 to 9 are asked for and 8 are there. A peek past the end raises instead of giving a
    // short result.
    EXPECT_THROW(buffer.PeekData(out, 6, 4), TProtocolError);
}

TEST(FrameBuffer, ReceivingIntoItsRoomKeepsTheUnreadTailInOrder)
{
    TFrameBuffer buffer(10);
    const Bytes first = { 1, 2, 3, 4, 5, 6, 7 };
    // Bytes written into the room do not count as data until Commit says how many there are.
    std::copy(first.begin(), first.end(), buffer.Room());
    buffer.Commit(first.size());
    uint8_t out[10];
    buffer.ReadData(out, 0, 4);
    // The three unread bytes move to the front, and the whole rest of the capacity is room.
    uint8_t* room = buffer.Room();
    const Bytes second = { 8, 9, 10, 11, 12, 13, 14 };
    std::copy(second.begin(), second.end(), room);
    // 3 unread and 7 new bytes fill the buffer exactly. The pointer had to be asked for again
    // after the read, because the unread bytes moved and the room starts elsewhere.
    buffer.Commit(second.size());
    ASSERT_EQ(buffer.DataLength(), 10);
    buffer.PeekData(out, 0, 10);
    EXPECT_EQ(Bytes(out, out + 10), (Bytes { 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 }));
    // No room is left, so even one more byte is refused; otherwise the length would claim bytes
    // past the capacity.
    EXPECT_THROW(buffer.Commit(1), TProtocolError);
}

} // namespace
