/*
 * Checks text, file and window helpers against fixed expectations, mostly as tables of input and
 * expected output walked by one loop. Tests that need real files build their own temporary
 * directory, which goes away with the test's scope. HTML output is compared as exact strings and,
 * for hostile input, taken apart by a small scanner that accepts only known pieces. Chat view and
 * drawing canvas are replaced by local fakes that record what they are asked to do. The typed-URL
 * path and the window hooks outlive a single call, so the tests that set them also reset them at
 * their end.
 */
#include "core/common/MyUtils.h"
#include "core/common/TalvaneUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvane;
namespace fs = std::filesystem;

namespace {

// Owns a fresh directory under /tmp and deletes the whole tree in its destructor, so a test that
// leaves early through a failed ASSERT still cleans up.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the six X in place with a unique suffix, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/utilstestXXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    // Takes a path relative to the directory, creates the folders in between and returns the full
    // path for use in the checks.
    std::string Write(const std::string& rel, const std::string& content) const
    {
        fs::path p = path_ + "/" + rel;
        fs::create_directories(p.parent_path());
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // content is on disk before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

using Items = std::vector<std::string>;

} // namespace

// Separators are consumed from left to right and empty items are kept, so n separators give n + 1
// items: "a,b," has two and yields "a", "b" and "". In "a::b:::c" the first two of the three
// colons form the separator and the third stays with "c". An empty separator returns the text as a
// single item.
TEST(SplitString, Table)
{
    struct Case {
        std::string text, sep;
        Items items;
    } cases[] = {
        {"a,b,", ",", {"a", "b", ""}},
        {"", ",", {""}},
        {"line one\r\nline two", "\r\n", {"line one", "line two"}},
        {"a,b,c", ",", {"a", "b", "c"}},
        {",", ",", {"", ""}},
        {"no separator", ",", {"no separator"}},
        {"a::b:::c", "::", {"a", "b", ":c"}},
        {"abc", "", {"abc"}},
        {"张三\n李四", "\n", {"张三", "李四"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitString(c.text, c.sep), c.items) << c.text;
}

// The input is raw text and is escaped exactly once, so "&amp;" comes out as "&amp;amp;". Both
// "\r\n" and "\n" give "&nbsp;<br>" plus a newline, while a lone "\r" gives the same without the
// newline. That is why "a\n\rb" shows two breaks but only one newline.
TEST(TextToHtml, EscapesWithoutLinks)
{
    struct Case {
        std::string text, html;
    } cases[] = {
        {"a<b", "a&lt;b"},
        {"a b  c", "a&nbsp;b&nbsp;&nbsp;c"},
        {"x & y > z", "x&nbsp;&amp;&nbsp;y&nbsp;&gt;&nbsp;z"},
        {"say \"hi\" 'you'", "say&nbsp;&quot;hi&quot;&nbsp;&#39;you&#39;"},
        {"one\r\ntwo", "one&nbsp;<br>\ntwo"},
        {"one\ntwo", "one&nbsp;<br>\ntwo"},
        {"one\rtwo", "one&nbsp;<br>two"},
        {"\none\n\ntwo\r\n\r\n", "&nbsp;<br>\none&nbsp;<br>\n&nbsp;<br>\ntwo&nbsp;<br>\n&nbsp;<br>\n"},
        {"a\n\rb", "a&nbsp;<br>\n&nbsp;<br>b"},
        {"&amp;", "&amp;amp;"},
        {"http://x.cn", "http://x.cn"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextToHtml(c.text, false), c.html) << c.text;
}

TEST(TextToHtml, MakesLinks)
{
    struct Case {
        std::string text, html;
    } cases[] = {
        {"see http://x.cn/a?b=1&c=2 now",
         "see&nbsp;<a href=\"http://x.cn/a?b=1&amp;c=2\" target=\"_blank\"><font color=\"#0000ff\">"
         "http://x.cn/a?b=1&amp;c=2</font></a>&nbsp;now"},
        {"http://a.cn", "<a href=\"http://a.cn\" target=\"_blank\"><font color=\"#0000ff\">http://a.cn</font></a>"},
        {"http://a.cn\r\nnext",
         "<a href=\"http://a.cn\" target=\"_blank\"><font color=\"#0000ff\">http://a.cn</font></a>&nbsp;<br>\nnext"},
        {"HTTP://a.cn https://b.cn", "HTTP://a.cn&nbsp;https://b.cn"},
        {"http://a http://b",
         "<a href=\"http://a\" target=\"_blank\"><font color=\"#0000ff\">http://a</font></a>&nbsp;"
         "<a href=\"http://b\" target=\"_blank\"><font color=\"#0000ff\">http://b</font></a>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextToHtml(c.text, true), c.html) << c.text;
}

namespace {

// Everything in TextToHtml's output that is markup must be one of its own fixed pieces, and
// every href must be a closed attribute value holding an http address and no quote.
void ExpectOnlyOwnMarkup(const std::string& html, const std::string& text)
{
    static const char* const kTags[] = {"<br>", "</font></a>", "<font color=\"#0000ff\">"};
    size_t i = 0;
    // Here i always rests on a "<". Each accepted piece moves it past the whole piece, so the scan
    // advances until no "<" is left.
    while ((i = html.find('<', i)) != std::string::npos) {
        bool known = false;
        for (const char* t : kTags) {
            if (html.compare(i, std::strlen(t), t) == 0) {
                i += std::strlen(t);
                known = true;
                break;
            }
        }
        if (known)
            continue;
        static const std::string kOpen = "<a href=\"";
        static const std::string kClose = "\" target=\"_blank\">";
        // Whatever is not a fixed tag must be the start of a link. A failing ASSERT leaves only
        // this helper, so the calling loop still goes on to its next text.
        ASSERT_EQ(html.compare(i, kOpen.size(), kOpen), 0) << "foreign markup in " << html << " from " << text;
        size_t end = html.find('"', i + kOpen.size());
        ASSERT_NE(end, std::string::npos);
        std::string href = html.substr(i + kOpen.size(), end - i - kOpen.size());
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(href.rfind("http://", 0), 0u) << href;
        EXPECT_EQ(href.find_first_of("<>'"), std::string::npos) << href;
        ASSERT_EQ(html.compare(end, kClose.size(), kClose), 0) << "attribute added in " << html;
        i = end + kClose.size();
    }
    // Outside our own pieces no quote or angle bracket survives.
    std::string stripped = html;
    // Addresses and visible text remain in the string after the fixed pieces are cut out, so the
    // last check covers them as well.
    for (const char* piece : {"<a href=\"", "\" target=\"_blank\">", "<font color=\"#0000ff\">", "</font></a>", "<br>"}) {
        size_t p;
        while ((p = stripped.find(piece)) != std::string::npos)
            stripped.erase(p, std::strlen(piece));
    }
    EXPECT_EQ(stripped.find_first_of("<>\"'"), std::string::npos) << stripped;
}

} // namespace

TEST(TextToHtml, HostileTextsAddNoMarkupAttributeOrScript)
{
    const std::string hostile[] = {
        "<script>alert(1)</script>",
        "http://x.cn\"onmouseover=\"alert(1)",
        "http://x.cn\" onmouseover=\"alert(1)\" x=\"",
        "http://x.cn'onmouseover='alert(1)'",
        "http://x.cn\"><script>alert(1)</script>",
        "http://x.cn/\"style=\"position:fixed;top:0;left:0;width:100%;height:100%\"",
        "<a href=\"javascript:alert(1)\">click</a>",
        "javascript:alert(1) http://javascript:alert(1)",
        "<img src=x onerror=alert(1)>",
        "http://<img src=x onerror=alert(1)>",
        "http://&quot;onclick=alert(1)",
        "<meta http-equiv=\"refresh\" content=\"0;url=http://evil\">",
        "http://a.cn\rhttp://\"b\r<\r>\r'",
        "<<script>script>",
        "&lt;script&gt;",
        "http://http://http://\"",
        std::string("http://x\0\"y", 11),
    };
    for (const auto& text : hostile) {
        ExpectOnlyOwnMarkup(TextToHtml(text, true), text);
        ExpectOnlyOwnMarkup(TextToHtml(text, false), text);
    }
}

TEST(ChatView, AppendClearAndTooFastNotice)
{
    struct FakeView : ChatView {
        std::string body;
        int scrolls = 0;
        void SetBodyHtml(const std::string& html) override { body = html; }
        std::string BodyHtml() const override { return body; }
        void ScrollToEnd() override { ++scrolls; }
    } view;
    AppendBrowserHtml(view, "<p>1</p>", false);
    AppendBrowserHtml(view, "<p>2</p>", true);
    EXPECT_EQ(view.body, "<p>1</p><p>2</p>");
    // The number of scroll calls is left open: one is enough after the append that asks for it.
    EXPECT_GE(view.scrolls, 1);
    ClearBrowserBody(view);
    EXPECT_EQ(view.body, "");

    AppendTooFastNotice(view, "/opt/ostrelo/");
    EXPECT_EQ(view.body,
              "<table width=\"100%\" style=\"font-size:9pt;border:0px; padding:2px; color:#990000; "
              "margin-top:2px;margin-bottom:5px;\"><tr><td><img src=\"/opt/ostrelo/Images/Info.gif\" "
              "align=\"texttop\"> <span>抱歉，您发送消息的速度太快了！</span></td></tr></table>");
    // A folder name cannot break out of the src attribute.
    EXPECT_NE(TooFastNoticeHtml("/x\" onerror=\"y/").find("/x&quot; onerror=&quot;y/Images"), std::string::npos);
}

TEST(SelectionFrame, HandlesAndMiddles)
{
    // The middle is start plus half the width in integer division: 10 + (31 - 10) / 2 = 10 + 10 =
    // 20. Handle 1 is the top middle and handle 4 the bottom-right corner.
    SelectionFrame f = GetSelectionFrame(10, 20, 31, 41);
    EXPECT_EQ(f.middleX, 20);
    EXPECT_EQ(f.middleY, 30);
    EXPECT_EQ(f.handles[1].x, 20);
    EXPECT_EQ(f.handles[4].x, 31);
    EXPECT_EQ(f.handles[4].y, 41);
    // Reversed selections truncate toward zero: (0 - 5) / 2 is -2.
    SelectionFrame r = GetSelectionFrame(5, 5, 0, 0);
    // 5 + (-2) = 3. Computing the middle as (5 + 0) / 2 would give 2, so the two formulas are not
    // interchangeable for reversed selections.
    EXPECT_EQ(r.middleX, 3);
    EXPECT_EQ(r.middleY, 3);
}

TEST(SelectionFrame, DrawsHandlesAndSides)
{
    // Writes each drawing call as a letter and its coordinates, which lets the test compare both
    // the order and the arguments.
    struct Recorder : SelectionCanvas {
        std::vector<std::string> ops;
        void Rectangle(int l, int t, int r, int b) override { ops.push_back("R" + Text(l, t, r, b)); }
        void InvertPixel(int x, int y) override { ops.push_back("I" + Text(x, y)); }
        void Line(int a, int b, int c, int d) override { ops.push_back("L" + Text(a, b, c, d)); }
        // -99 means "not given" and lies far outside the coordinates drawn here. Only c is tested,
        // so c and d have to be passed together.
        static std::string Text(int a, int b, int c = -99, int d = -99)
        {
            std::string s = std::to_string(a) + "," + std::to_string(b);
            if (c != -99)
                s += "," + std::to_string(c) + "," + std::to_string(d);
            return s;
        }
    } canvas;
    DrawSelectionFrame(canvas, 0, 0, 10, 4);
    // Eight handles with a rectangle and an inverted pixel each make 16 calls, and the four sides
    // drawn in two halves add 8 lines. A handle's rectangle runs from one less than its point to
    // two more, so x = 5 gives 4 to 7.
    ASSERT_EQ(canvas.ops.size(), 24u);
    EXPECT_EQ(canvas.ops[0], "R-1,-1,2,2");
    EXPECT_EQ(canvas.ops[1], "I0,0");
    EXPECT_EQ(canvas.ops[2], "R4,-1,7,2");  // top middle at x = 5
    EXPECT_EQ(canvas.ops[16], "L0,0,5,0");
    EXPECT_EQ(canvas.ops[23], "L0,2,0,0");  // left middle back to the top-left corner
}

TEST(TypedUrls, AddsOnceIgnoringCaseAndKeepsOrder)
{
    TempDir dir;
    // The folder "sub" does not exist yet, and loading from there must give an empty list instead
    // of failing.
    SetTypedUrlsFile(dir.Path() + "/sub/TypedURLs");
    EXPECT_TRUE(LoadTypedUrls().empty());
    AddTypedUrl("http://Example.com/");
    AddTypedUrl("http://b.cn");
    AddTypedUrl("HTTP://EXAMPLE.COM/");
    AddTypedUrl("http://evil\nhttp://injected");
    // The repeated address is dropped and the first spelling stays. The entry with a line break is
    // refused as a whole, so neither half turns up as an address.
    EXPECT_EQ(LoadTypedUrls(), (Items {"http://Example.com/", "http://b.cn"}));
    // The path outlives this test, so it must not keep pointing into the directory about to be
    // deleted.
    SetTypedUrlsFile("");
}

// Decoding is a single pass: in "%2B+" the plus made from %2B stays a plus, while the literal one
// becomes a blank.
TEST(UrlDecode, Table)
{
    struct Case {
        std::string in, out;
    } cases[] = {{"a+b", "a b"}, {"%41", "A"}, {"%e4%b8%ad", "\xe4\xb8\xad"}, {"100%25", "100%"},
                 {"", ""}, {"plain", "plain"}, {"%2B+", "+ "}};
    for (const auto& c : cases)
        EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
    // A cut-off escape and a non-hex digit raise the same error. ADD_FAILURE is reached only when
    // nothing was thrown.
    for (const char* bad : {"abc%4", "%", "%zz", "%4g", "a%"}) {
        try {
            UrlDecode(bad);
            ADD_FAILURE() << bad;
        } catch (const UrlDecodeError& e) {
            EXPECT_STREQ(e.what(), "Invalid hex digit in URL");
        }
    }
}

// Characters are looked up by their two-byte GBK code. In "李 四" the blank pairs with the first
// byte of 四 and its second byte is left alone, so only L comes out.
TEST(PinyinInitials, Table)
{
    struct Case {
        std::string text, initials;
    } cases[] = {
        {"张三", "ZS"},
        {"王小明", "WXM"},
        {"阿", "A"},        // first code of A (0xB0A1)
        {"座", "Z"},        // last first-level character (0xD7F9)
        {"欧阳", "OY"},
        {"李 四", "L"},     // the blank shifts the pairing of what follows
        {"abc", ""},
        {"", ""},
        {"丂", ""},         // GBK extension, outside the first level
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPinyinInitials(c.text), c.initials) << c.text;
}

TEST(PinyinInitials, GbkPairsAndRangeEdges)
{
    // The code is first byte * 256 + second: 0xB0 0xA1 is 176 * 256 + 161 = 45217. Bytes are
    // paired strictly from the start, without looking for lead bytes. When adding rows, remember
    // that \x swallows every hex digit that follows it.
    struct Case {
        std::string gbk, initials;
    } cases[] = {
        {"\xB0\xA0", ""},            // 45216, just below A
        {"\xB0\xA1", "A"},           // 45217
        {"\xB0\xC4", "A"},           // 45252
        {"\xB0\xC5", "B"},           // 45253
        {"\xD7\xF9", "Z"},           // 55289
        {"\xD7\xFA", ""},            // 55290
        {"\xD5\xC5\xC8", "Z"},       // a last single byte is ignored
        {"a\xD5\xC5", ""},           // one Latin letter: pairs a+D5, C5 alone
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPinyinInitialsGbk(c.gbk), c.initials);
}

TEST(FolderSize, SumsWholeTreeIn64Bits)
{
    TempDir dir;
    EXPECT_EQ(GetFolderSize(dir.Path() + "/missing/"), 0);
    dir.Write("a.txt", std::string(100, 'a'));
    dir.Write("sub/b.txt", std::string(20, 'b'));
    dir.Write("sub/deeper/c.txt", std::string(3, 'c'));
    dir.Write(".hidden/d", std::string(7, 'd'));
    // Following this link would lead back to the top and count the files again.
    fs::create_symlink(dir.Path(), dir.Path() + "/sub/loop");  // a link back up is not followed
    // 100 + 20 + 3 + 7 = 130. The sizes differ, so a wrong sum hints at which file was missed, and
    // a trailing slash must make no difference.
    EXPECT_EQ(GetFolderSize(dir.Path() + "/"), 130);
    EXPECT_EQ(GetFolderSize(dir.Path()), 130);

    // A sparse 5 GiB file: more than 32 bits of size without using the disk.
    std::string big = dir.Path() + "/sub/big";
    { std::ofstream(big, std::ios::binary); }
    // truncate does not create a file, so the empty one has to exist first. The LL suffix keeps
    // the shift in 64 bits.
    ASSERT_EQ(truncate(big.c_str(), 5LL << 30), 0);
    EXPECT_EQ(GetFolderSize(dir.Path()), (5LL << 30) + 130);
    EXPECT_EQ(GetFileSizeByName(big), 5LL << 30);
    // Only the low 32 bits are returned: 5 GiB less 4 GiB leaves 1 GiB, 1073741824.
    EXPECT_EQ(GetMappedFileSize(big), uint32_t((5ULL << 30) & 0xFFFFFFFF));
}

// For a missing path, a folder or a pipe, GetFileSizeByName throws while GetMappedFileSize returns
// 0, so a zero from the latter does not tell an empty file from an unusable one.
TEST(FileFacts, SizesAndErrors)
{
    TempDir dir;
    std::string f = dir.Write("f", "12345");
    std::string empty = dir.Write("empty", "");
    EXPECT_EQ(GetFileSizeByName(f), 5);
    EXPECT_EQ(GetFileSizeByName(empty), 0);
    EXPECT_THROW(GetFileSizeByName(dir.Path() + "/missing"), std::system_error);
    EXPECT_THROW(GetFileSizeByName(dir.Path()), std::system_error);
    EXPECT_EQ(GetMappedFileSize(f), 5u);
    EXPECT_EQ(GetMappedFileSize(empty), 0u);
    EXPECT_EQ(GetMappedFileSize(dir.Path() + "/missing"), 0u);
    EXPECT_EQ(GetMappedFileSize(dir.Path()), 0u);
    std::string fifo = dir.Path() + "/fifo";
    // Opening a pipe for reading normally blocks until a writer comes, so a size function that
    // opened it without checking the kind first would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(GetMappedFileSize(fifo), 0u);
    EXPECT_THROW(GetFileSizeByName(fifo), std::system_error);

    FileVersion v = GetFileVersion(f);
    EXPECT_EQ(v.major, 0);
    EXPECT_EQ(v.text, "");
    // The program's own version is compiled in: four parts, not all zero.
    FileVersion own = ProgramVersion();
    EXPECT_EQ(own.text, std::to_string(own.major) + "." + std::to_string(own.minor) + "."
            + std::to_string(own.release) + "." + std::to_string(own.build));
    EXPECT_NE(own.text, "0.0.0.0");

    EXPECT_GT(GetDiskTotalSize(dir.Path()), 0);
    // Free space may truly be 0 on a full disk, which is why failure is reported as -1.
    EXPECT_GE(GetDiskFreeSize(dir.Path()), 0);
    EXPECT_EQ(GetDiskFreeSize(dir.Path() + "/missing"), -1);
    EXPECT_EQ(GetDiskTotalSize(dir.Path() + "/missing"), -1);
}

TEST(FileFacts, TimeText)
{
    TempDir dir;
    std::string f = dir.Write("f", "x");
    // 2021-03-04 05:06:07 local time: the text shows 2-second steps.
    std::tm tm {};
    // tm_year counts from 1900 and tm_mon from 0, so 121 and 2 stand for March 2021.
    tm.tm_year = 121;
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 5;
    tm.tm_min = 6;
    tm.tm_sec = 7;
    // -1 lets mktime work out daylight saving itself, so the expected local time holds in any time
    // zone.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    // Second 7 is cut to the even 6. Month, day and hour have no leading zero, minutes and seconds
    // do.
    EXPECT_EQ(GetFileTimeText(f, 2), "2021-3-4 5:06:06");
    EXPECT_EQ(GetFileTimeText(f, 3), "2021-3-4 5:06:06");
    // utimensat sets only the access and modification times, so the text for kind 1 cannot be
    // predicted and is only required to exist.
    EXPECT_FALSE(GetFileTimeText(f, 1).empty());
    EXPECT_EQ(GetFileTimeText(f, 4), "");
    EXPECT_EQ(GetFileTimeText(f, 0), "");
    EXPECT_EQ(GetFileTimeText(dir.Path(), 2), "");
    EXPECT_EQ(GetFileTimeText(dir.Path() + "/missing", 2), "");
}

TEST(DeleteFilesSilently, DeletesMatchingFilesOnly)
{
    TempDir dir;
    dir.Write("a.tmp", "1");
    dir.Write("B.TMP", "2");
    dir.Write("keep.txt", "3");
    dir.Write("sub.tmp/inner", "4");
    // The pattern ignores case, so B.TMP goes too. The folder sub.tmp matches by name but is
    // neither deleted nor entered.
    DeleteFilesSilently(dir.Path(), "*.tmp");
    EXPECT_FALSE(fs::exists(dir.Path() + "/a.tmp"));
    EXPECT_FALSE(fs::exists(dir.Path() + "/B.TMP"));
    EXPECT_TRUE(fs::exists(dir.Path() + "/keep.txt"));
    EXPECT_TRUE(fs::exists(dir.Path() + "/sub.tmp/inner"));
    DeleteFilesSilently(dir.Path() + "/", "*.*");
    EXPECT_FALSE(fs::exists(dir.Path() + "/keep.txt"));
    EXPECT_TRUE(fs::exists(dir.Path() + "/sub.tmp/inner"));
    DeleteFilesSilently(dir.Path() + "/missing", "*.*");  // nothing to do, no failure
}

TEST(WindowHooks, DefaultToNothingAndCallTheInstalledHook)
{
    int dummy = 0;
    EXPECT_FALSE(ForceForegroundWindow(&dummy));
    AnimateTrayWindow(&dummy, true);

    void* seen = nullptr;
    bool seenFromTray = false;
    // The hooks capture locals by reference and must be removed before the test returns, or a
    // later call would write to variables that no longer exist.
    SetForceForegroundWindowHook([&](WindowHandle w) { seen = w; return true; });
    SetAnimateTrayWindowHook([&](WindowHandle, bool fromTray) { seenFromTray = fromTray; });
    EXPECT_TRUE(ForceForegroundWindow(&dummy));
    EXPECT_EQ(seen, &dummy);
    AnimateTrayWindow(&dummy, true);
    EXPECT_TRUE(seenFromTray);
    SetForceForegroundWindowHook(nullptr);
    SetAnimateTrayWindowHook(nullptr);
    EXPECT_FALSE(ForceForegroundWindow(&dummy));
}
