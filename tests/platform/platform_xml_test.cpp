/*
 * Exercises loading, editing and saving of XML through XmlDocument and the XmlElement handles it
 * gives out, and then the parsing of setting values. Most tests save a document and load the
 * result into a second one, since the central promise is that saved text can be read again with
 * the same names and values. Text is UTF-8 in memory and normally code page 936 on output,
 * declared as "gb2312", with UTF-8 as the way out for names that page cannot carry. Failures are
 * expected as XmlError, and a failed load must leave the earlier document in place.
 */
#include "platform/XmlDocument.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh directory, removed with its contents afterwards. Files are written and
// read as raw bytes, so encodings and line ends can be compared exactly.
class XmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/platform_xml_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the caller goes on.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorting makes the list comparable with a fixed one.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// 中 (GB2312), 丂 (GBK only, 0x81 0x40), the euro sign (0x80 in code page 936).
const std::string kGbkText = "\xD6\xD0\x81\x40\x80";
// The same three characters as kGbkText, in the UTF-8 form that the document's methods take and
// return.
const std::string kUtf8Text = "中丂\xE2\x82\xAC";

} // namespace

TEST_F(XmlTest, Gb2312FileReadsAndWritesAsCodePage936)
{
    Write("a.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Root><Name Value=\"" + kGbkText
            + "\">" + kGbkText + "</Name></Root>\r\n");
    XmlDocument doc;
    doc.LoadFromFile(Path("a.xml"));
    // The name is reported as the file declared it, although the bytes are decoded as the wider
    // code page 936; the last two characters are not in plain GB2312.
    EXPECT_EQ(doc.Encoding(), "gb2312");
    XmlElement name = doc.Root().Child("Name");
    EXPECT_EQ(name.Text(), kUtf8Text);
    EXPECT_EQ(name.Value(), kUtf8Text);

    // This traditional character is also missing from GB2312 but has the code page 936 bytes D5
    // 5A, which the expected output below starts the value with.
    name.SetValue("語" + kUtf8Text);
    doc.SaveToFile(Path("a.xml"));
    const std::string saved = Read("a.xml");
    // Saving lays the elements out afresh: two blanks per level and bare line feeds, although the
    // file came in on one line with CR LF. An element holding only text stays on one line.
    EXPECT_EQ(saved,
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
        "<Root>\n  <Name Value=\"\xD5\x5A" + kGbkText + "\">" + kGbkText + "</Name>\n</Root>\n");
}

TEST_F(XmlTest, CharacterOutsideTheDeclaredEncodingSurvivesAsReference)
{
    XmlDocument doc;
    doc.New("Root");
    doc.Root().AddChild("Face").SetText("smile \xF0\x9F\x98\x80");
    const std::string bytes = doc.SaveToString();
    // 128512 is U+1F600 in decimal, the character whose UTF-8 bytes were set above. A reference
    // needs only ASCII, so it fits any encoding.
    EXPECT_NE(bytes.find("&#128512;"), std::string::npos) << bytes;
    XmlDocument again;
    again.LoadFromString(bytes);
    EXPECT_EQ(again.Root().Child("Face").Text(), "smile \xF0\x9F\x98\x80");
}

// A name the code page lacks cannot go out as a character reference (XML allows those in
// text only): such a file is written as UTF-8, and loads again with every name and value.
TEST_F(XmlTest, NameOutsideCodePage936SendsTheFileOutAsUtf8)
{
    // The bytes C5 B5 are U+0175, which code page 936 does not have. Each case puts it in one kind
    // of name and keeps the other kind plain, so both are shown to trigger the switch by
    // themselves.
    struct Case { const char* name; std::string element; std::string attribute; };
    const Case cases[] = {
        { "element", "Face\xC5\xB5", "Value" },
        { "attribute", "Face", "v\xC5\xB5" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument doc;
        doc.New("Root");
        doc.Root().AddChild(c.element).SetAttribute(c.attribute, "中");
        const std::string saved = doc.SaveToString();
        EXPECT_NE(saved.find("encoding=\"UTF-8\""), std::string::npos) << saved;
        XmlDocument again;
        // Loading is the real check: a name damaged in writing would make the text malformed or
        // change what the lookups below find.
        ASSERT_NO_THROW(again.LoadFromString(saved)) << saved;
        EXPECT_EQ(again.Root().ChildAt(0).Name(), c.element);
        EXPECT_EQ(again.Root().ChildAt(0).Attribute(c.attribute), "中");
    }
    // Names it can hold keep the usual code page.
    XmlDocument doc;
    doc.New("Root");
    doc.Root().AddChild("表情").SetAttribute("值", "x");
    // Guards against switching too eagerly: non-ASCII names alone are no reason to leave the code
    // page.
    EXPECT_EQ(doc.SaveToString().find("encoding=\"UTF-8\""), std::string::npos);
}

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The same holds for names outside the elements (the doctype, entities referred to in text
// or in an attribute, an instruction's target) and for names too long to read back through
// the code page: a file loaded with one must save and load again.
TEST_F(XmlTest, LoadedNameOutsideCodePage936OrTooLongStillSavesLoadably)
{
    // The bytes DF AD are U+07ED, allowed in XML names but absent from code page 936. Each of the
    // first five cases hides it in a different place outside element and attribute names. The long
    // names fit the code page and have 100 characters, which is 300 bytes in UTF-8.
    struct Case { const char* name; std::string text; };
    const Case cases[] = {
        { "doctype", "<!DOCTYPE \xDF\xAD [<!ENTITY a \"nx\">]><R V=\"&a;\">t</R>" },
        { "entity in text", "<!DOCTYPE R [<!ENTITY \xDF\xAD \"nx\">]><R><T>&\xDF\xAD;</T></R>" },
        { "entity in attribute", "<!DOCTYPE R [<!ENTITY \xDF\xAD \"nx\">]><R V=\"&\xDF\xAD;\"/>" },
        { "element declaration", "<!DOCTYPE R [<!ELEMENT R (\xDF\xAD)>]><R/>" },
        { "instruction", "<?\xDF\xAD x?><R/>" },
        // Names the code page holds but too long for libxml2 to read back through it.
        { "long element", "<R><" + Repeat("表", 100) + "/></R>" },
        { "long attribute", "<R " + Repeat("值", 100) + "=\"x\"/>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument doc;
        ASSERT_NO_THROW(doc.LoadFromString(c.text));
        const std::string saved = doc.SaveToString();
        XmlDocument again;
        ASSERT_NO_THROW(again.LoadFromString(saved)) << saved;
        EXPECT_EQ(again.Root().Name(), doc.Root().Name());
        // In the cases without a V attribute both sides report the same absence, so one check
        // serves the whole table.
        EXPECT_EQ(again.Root().Attribute("V"), doc.Root().Attribute("V"));
        // Saving what was just loaded must give the same bytes, so repeated load and save cycles
        // do not drift.
        EXPECT_EQ(again.SaveToString(), saved);
    }
}

// Whatever a file declared, it is written back in code page 936 under "gb2312": some
// names the converter knows (gb_2312, EUC_CN...) map to plain GB2312, which has no euro
// sign and would leave an attribute that does not load again.
TEST_F(XmlTest, EveryDeclarationIsWrittenBackAsCodePage936)
{
    // The one declaration expected for every case, whatever the input said, including nothing at
    // all.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n";
    struct Case { const char* name; std::string head; std::string text; std::string encoding; };
    // Cases without a declared encoding hold UTF-8, the default in XML. The GB2312 aliases carry
    // no euro sign in their input, as those names may be read as the narrower set.
    const Case cases[] = {
        { "none", "", "中x€", "" },
        { "no encoding", "<?xml version=\"1.0\"?>", "中x€", "" },
        { "utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "中x€", "UTF-8" },
        { "GBK", "<?xml version=\"1.0\" encoding=\"GBK\"?>", "\xD6\xD0x\x80", "GBK" },
        { "gb_2312", "<?xml version=\"1.0\" encoding=\"gb_2312\"?>", "\xD6\xD0x", "gb_2312" },
        { "GB.2312", "<?xml version=\"1.0\" encoding=\"GB.2312\"?>", "\xD6\xD0x", "GB.2312" },
        { "gb-2312", "<?xml version=\"1.0\" encoding=\"gb-2312\"?>", "\xD6\xD0x", "gb-2312" },
        { "EUC_CN", "<?xml version=\"1.0\" encoding=\"EUC_CN\"?>", "\xD6\xD0x", "EUC_CN" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument doc;
        ASSERT_NO_THROW(doc.LoadFromString(c.head + "<Strangers><StrangerMember Value=\"" + c.text + "\">"
            + c.text + "</StrangerMember></Strangers>"));
        EXPECT_EQ(doc.Encoding(), c.encoding);
        // What was read serves as the reference for the second load, because the cases hold
        // different texts.
        const std::string loaded = doc.Root().ChildAt(0).Text();
        // A value set after loading that the declared alias could not carry.
        doc.Root().ChildAt(0).SetAttribute("Set", "x€丂");
        const std::string saved = doc.SaveToString();
        EXPECT_EQ(saved.substr(0, declaration.size()), declaration);
        XmlDocument again;
        ASSERT_NO_THROW(again.LoadFromString(saved)) << saved;
        EXPECT_EQ(again.Encoding(), "gb2312");
        EXPECT_EQ(again.Root().ChildAt(0).Text(), loaded);
        EXPECT_EQ(again.Root().ChildAt(0).Value(), loaded);
        EXPECT_EQ(again.Root().ChildAt(0).Attribute("Set"), "x€丂");
        // These are the bytes of the value set above: x, 80 for the euro sign, 81 40 for the last
        // character. Loading again would succeed with character references too, so only a look at
        // the bytes proves the encoding.
        EXPECT_NE(saved.find("x\x80\x81\x40"), std::string::npos) << "not written as code page 936";
    }
}

TEST_F(XmlTest, ChildrenSkipCommentsBlanksAndInstructions)
{
    XmlDocument doc;
    doc.LoadFromString("<?xml version=\"1.0\"?>\n<!-- settings -->\n<R>\n  <!-- first -->\n  <A Value=\"1\"/>\n"
                       "  <?pi x?>\n  <B>text</B>\n  <A Value=\"2\"/>\n</R>");
    const auto children = doc.Root().Children();
    // Inside the root there are also blanks, a comment and an instruction; only the elements A, B
    // and A count, and ChildAt uses the same numbering.
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0].Name(), "A");
    EXPECT_EQ(children[1].Name(), "B");
    EXPECT_EQ(doc.Root().ChildAt(1).Text(), "text");
    // An index past the end gives a null handle instead of throwing, just as a missing name does.
    EXPECT_FALSE(doc.Root().ChildAt(3));
    EXPECT_EQ(doc.Root().Child("A").Value(), "1"); // the first of that name
    EXPECT_FALSE(doc.Root().Child("Missing"));
}

TEST_F(XmlTest, EditingElementsAndAttributes)
{
    XmlDocument doc;
    doc.New("ClientConfig");
    XmlElement root = doc.Root();
    XmlElement users = root.EnsureChild("LoginedUsers");
    // The second call must find the element made by the first. The saved text further down proves
    // it, with a single LoginedUsers.
    EXPECT_EQ(root.EnsureChild("LoginedUsers").Name(), "LoginedUsers");
    users.AddChild("User").SetText("alice");
    users.AddChild("User").SetText("bob");
    root.AddChild("AutoStart").SetValue("True");
    root.Child("AutoStart").SetAttribute("Extra", "x");
    root.Child("AutoStart").RemoveAttribute("Extra");
    // Removing an attribute that is not there does nothing and does not throw.
    root.Child("AutoStart").RemoveAttribute("NotThere");
    EXPECT_EQ(root.Child("AutoStart").AttributeOr("Extra", "fallback"), "fallback");

    EXPECT_EQ(doc.SaveToString(),
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
        "<ClientConfig>\n"
        "  <LoginedUsers>\n"
        "    <User>alice</User>\n"
        "    <User>bob</User>\n"
        "  </LoginedUsers>\n"
        "  <AutoStart Value=\"True\"/>\n"
        "</ClientConfig>\n");

    // The handle to the parent stays usable after a child is removed; "bob" is the one left.
    users.ChildAt(0).Remove();
    EXPECT_EQ(users.Children().size(), 1u);
    users.RemoveChildren();
    EXPECT_TRUE(users.Children().empty());
    EXPECT_EQ(users.Text(), "");
}

TEST_F(XmlTest, TextsRoundTripLiterallyAndStayLoadable)
{
    // Holds the text to set and the text expected after saving and loading; the two differ only
    // where XML cannot carry the original.
    struct Case { const char* name; std::string set, back; };
    // Parsers turn a raw CR LF into LF, and raw tabs or line breaks in attributes into blanks, so
    // these survive only if written as references. Control characters such as 01 are not allowed
    // in XML 1.0 even as references and are dropped: five bytes become "ab". A stray FF becomes
    // U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        { "markup", "a&b<c>\"'&amp;", "a&b<c>\"'&amp;" },
        { "line breaks and tabs", "one\r\ntwo\tthree", "one\r\ntwo\tthree" },
        { "control characters dropped", std::string("a\x01\x1F\0b", 5), "ab" },
        { "malformed utf-8 replaced", "x\xFFy", "x\xEF\xBF\xBDy" },
        { "leading and trailing blanks", "  padded  ", "  padded  " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument doc;
        doc.New("R");
        // Each text goes out both as element content and as an attribute, because XML escapes and
        // normalizes the two differently.
        doc.Root().AddChild("T").SetText(c.set);
        doc.Root().AddChild("A").SetValue(c.set);
        XmlDocument again;
        again.LoadFromString(doc.SaveToString());
        EXPECT_EQ(again.Root().Child("T").Text(), c.back);
        EXPECT_EQ(again.Root().Child("A").Value(), c.back);
    }
}

TEST_F(XmlTest, NullHandleThrows)
{
    XmlDocument doc;
    doc.New("R");
    // A failed lookup is no error by itself; the handle tests false, and only using it throws.
    XmlElement missing = doc.Root().Child("Nope");
    EXPECT_FALSE(missing);
    EXPECT_THROW(missing.Value(), XmlError);
    EXPECT_THROW(missing.Text(), XmlError);
    EXPECT_THROW(missing.SetValue("x"), XmlError);
    EXPECT_THROW(missing.Children(), XmlError);
    // A document that was neither created nor loaded has no root, and there is nothing to save.
    EXPECT_FALSE(XmlDocument().Root());
    EXPECT_THROW(XmlDocument().SaveToString(), XmlError);
}

TEST_F(XmlTest, BadInputRaisesXmlError)
{
    // Besides malformed markup, the list has an encoding no converter knows and bytes that the
    // declared encoding cannot decode. The latter must be refused instead of being replaced,
    // unlike malformed UTF-8 passed to SetText.
    const std::string bad[] = {
        "", "<R>", "<R></S>", "not xml", "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><R/>",
        "<?xml version=\"1.0\" encoding=\"gb2312\"?><R>\xFF\xFF</R>",
    };
    for (const auto& text : bad) {
        XmlDocument doc;
        EXPECT_THROW(doc.LoadFromString(text), XmlError) << text;
    }
    XmlDocument doc;
    EXPECT_THROW(doc.LoadFromFile(Path("missing.xml")), XmlError);
}

TEST_F(XmlTest, FailedLoadKeepsThePreviousDocument)
{
    XmlDocument doc;
    doc.LoadFromString("<R><A/></R>");
    // The new text has to be parsed completely before the old tree is given up; otherwise a
    // damaged file would leave the caller with an empty document.
    EXPECT_THROW(doc.LoadFromString("<broken"), XmlError);
    ASSERT_TRUE(doc.Root());
    EXPECT_EQ(doc.Root().Name(), "R");
}

TEST_F(XmlTest, OutsideEntitiesAreNeverFetched)
{
    Write("secret.txt", "TOPSECRET");
    Write("evil.dtd", "<!ENTITY leak \"TOPSECRET\">");
    const std::string secret = Path("secret.txt");
    // Covers the ways XML can point outside itself: an entity given as a file URL, as a bare path
    // and as a network URL, an external DTD, and a parameter entity that pulls in declarations.
    const std::string docs[] = {
        "<!DOCTYPE R [<!ENTITY x SYSTEM \"file://" + secret + "\">]><R><T>&x;</T><A Value=\"v\"/></R>",
        "<!DOCTYPE R [<!ENTITY x SYSTEM \"" + secret + "\">]><R><T>&x;</T><A Value=\"v\"/></R>",
        "<!DOCTYPE R SYSTEM \"" + Path("evil.dtd") + "\"><R><T>&leak;</T><A Value=\"v\"/></R>",
        "<!DOCTYPE R [<!ENTITY % p SYSTEM \"" + Path("evil.dtd") + "\"> %p;]><R><T>&leak;</T><A Value=\"v\"/></R>",
        "<!DOCTYPE R [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><R><T>&x;</T><A Value=\"v\"/></R>",
    };
    for (const auto& text : docs) {
        XmlDocument doc;
        try {
            doc.LoadFromString(text);
        } catch (const XmlError&) {
            continue; // refusing the document is fine too
        }
        // Looked for in the text and in the saved output, since an entity could stay unexpanded in
        // one and be filled in by the other.
        EXPECT_EQ(doc.Root().Child("T").Text().find("TOPSECRET"), std::string::npos) << text;
        EXPECT_EQ(doc.SaveToString().find("TOPSECRET"), std::string::npos) << text;
    }
}

TEST_F(XmlTest, EntityExpansionBombIsRefusedOrBounded)
{
    // Each level refers ten times to the one below. a0 has 10 characters, a1 has 100, and a10
    // would have 10 to the power of 11, from an input of very modest size.
    std::string text = "<!DOCTYPE R [<!ENTITY a0 \"xxxxxxxxxx\">";
    for (int i = 1; i <= 10; ++i) {
        text += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            text += "&a" + std::to_string(i - 1) + ";";
        text += "\">";
    }
    text += "]><R><T>&a10;</T></R>";
    XmlDocument doc;
    try {
        doc.LoadFromString(text);
    } catch (const XmlError&) {
        // An XmlError is the only way to pass; a load that returns normally runs into the FAIL
        // below.
        return;
    }
    FAIL() << "a 100-gigabyte expansion was accepted";
}

TEST_F(XmlTest, SaveIsAtomicAndKeepsPermissions)
{
    Write("c.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><R><A Value=\"old\"/></R>");
    // Under the common umask 022 a new file would get 0644, so 0640 after saving shows that the
    // mode was carried over from the file being replaced.
    ASSERT_EQ(chmod(Path("c.xml").c_str(), 0640), 0);
    XmlDocument doc;
    doc.LoadFromFile(Path("c.xml"));
    doc.Root().Child("A").SetValue("new");
    doc.SaveToFile(Path("c.xml"));
    EXPECT_EQ(Files(), std::vector<std::string> { "c.xml" }); // no temporary left behind
    struct stat st {};
    ASSERT_EQ(stat(Path("c.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    XmlDocument again;
    again.LoadFromFile(Path("c.xml"));
    EXPECT_EQ(again.Root().Child("A").Value(), "new");

    // When the target directory is missing, the save must report it and leave nothing behind in
    // the test's directory either.
    EXPECT_THROW(doc.SaveToFile(Path("no/such/dir/c.xml")), XmlError);
    EXPECT_EQ(Files(), std::vector<std::string> { "c.xml" });

    // A new file gets the permissions the process's umask leaves.
    for (mode_t mask : { 022, 077 }) {
        // The umask belongs to the whole process, so it is put back right after the save, before a
        // check can end the test.
        const mode_t previous = umask(mask);
        const std::string name = "new" + std::to_string(mask) + ".xml";
        doc.SaveToFile(Path(name));
        umask(previous);
        ASSERT_EQ(stat(Path(name).c_str(), &st), 0);
        // 0666 without the masked bits: 0644 for 022 and 0600 for 077. The file names show the
        // masks in decimal, new18.xml and new63.xml.
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << name;
    }
}

TEST_F(XmlTest, MovedDocumentKeepsItsElements)
{
    XmlDocument a;
    a.LoadFromString("<R><A Value=\"1\"/></R>");
    // Taken before the move and used after it: handles refer to the tree, which changes owner but
    // stays where it is.
    XmlElement element = a.Root().Child("A");
    XmlDocument b(std::move(a));
    EXPECT_EQ(element.Value(), "1");
    EXPECT_EQ(b.Root().Child("A").Value(), "1");
    a.LoadFromString("<S/>"); // a moved-from document can be reused
    EXPECT_EQ(a.Root().Name(), "S");
}

TEST(SettingsValues, BooleansAndNumbers)
{
    struct BoolCase { const char* text; std::optional<bool> value; };
    // Letter case does not matter and -1 counts as true. Blanks and shortened words are not
    // forgiven, and an unusable text gives nullopt instead of false, so callers can tell the two
    // apart.
    const BoolCase bools[] = {
        { "True", true }, { "False", false }, { "TRUE", true }, { "false", false }, { "1", true }, { "0", false },
        { "-1", true }, { "", std::nullopt }, { "yes", std::nullopt }, { "True ", std::nullopt }, { "Tru", std::nullopt },
    };
    for (const auto& c : bools)
        EXPECT_EQ(ParseSettingsBool(c.text), c.value) << c.text;

    struct IntCase { const char* text; std::optional<int64_t> value; };
    // Leading blanks, a sign and the hex prefixes "$" and "0x" are accepted: $1F is 1 * 16 + 15 =
    // 31. Anything after the digits spoils the number, even a blank. One above INT64_MAX gives
    // nullopt instead of wrapping round.
    const IntCase ints[] = {
        { "443", 443 }, { "  8", 8 }, { "-3", -3 }, { "+7", 7 }, { "$1F", 31 }, { "0x10", 16 },
        { "9223372036854775807", INT64_MAX }, { "-9223372036854775808", INT64_MIN },
        { "9223372036854775808", std::nullopt }, { "", std::nullopt }, { "-", std::nullopt },
        { "12a", std::nullopt }, { "5 ", std::nullopt }, { "$", std::nullopt }, { "1.5", std::nullopt },
    };
    for (const auto& c : ints)
        EXPECT_EQ(ParseSettingsInt(c.text), c.value) << c.text;

    XmlDocument doc;
    // B has a value that is neither a boolean nor a number and C has no Value attribute at all;
    // the typed getters throw for both instead of assuming a default.
    doc.LoadFromString("<R><A Value=\"True\"/><B Value=\"x\"/><C/><N Value=\"-3\"/></R>");
    XmlElement root = doc.Root();
    EXPECT_TRUE(root.Child("A").BoolValue());
    EXPECT_THROW(root.Child("B").BoolValue(), XmlError);
    EXPECT_THROW(root.Child("C").BoolValue(), XmlError);
    EXPECT_EQ(root.Child("N").IntValue(), -3);
    EXPECT_THROW(root.Child("B").IntValue(), XmlError);
    root.Child("A").SetBoolValue(false);
    root.Child("N").SetIntValue(5000);
    // Booleans are written with a capital letter, one of the spellings that ParseSettingsBool
    // reads back.
    EXPECT_EQ(root.Child("A").Value(), "False");
    EXPECT_EQ(root.Child("N").Value(), "5000");
}
