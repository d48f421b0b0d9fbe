/*
 * Checks how message text with face tags and shortcuts becomes HTML or plain text, how faces
 * without a file are tracked until one arrives, and which face files are found, sent or accepted
 * by name. The conversion tests hand TFaces, a fixed in-memory source, to MessageTextToHtml and
 * compare the result with markup built by Img. Unknown faces pass from the result's Waiting list
 * into TWaitingFaces, which gives them back when a file of that name comes in. Two tests work on
 * real files in temporary folders; the process id in the folder name keeps parallel runs apart.
 */
#include "ui/conversation/logic/ChatFaces.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace talvane::conversation;
namespace fs = std::filesystem;

namespace {

const std::string kKnown = "0123456789abcdef0123456789abcdef";      // one of my own faces
const std::string kReceived = "fedcba9876543210fedcba9876543210";   // received earlier
// TFaces returns no path for this id from either lookup, so a tag with it ends up waiting. It is
// 32 small a's, which a later test meets again as 32 capitals in a file name.
const std::string kUnknown = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

class TFaces : public IFaceSource {
public:
    // One shortcut is the beginning of another, so a test can show that "/:)" wins over "/:" where
    // both fit. "<3" holds a character that HTML escaping changes, so it is found only if
    // shortcuts are matched before escaping.
    TFaces() : builtIn_ {{"/:)", "/faces/smile.gif"}, {"/:", "/faces/colon.gif"}, {"<3", "/faces/heart.gif"}} { }
    const std::vector<TShortcutFace>& BuiltInFaces() const override { return builtIn_; }
    std::string CustomFaceFile(std::string_view id) const override
    {
        // An empty string means that there is no such file. The comparison is exact, so an id in
        // capitals is not found here.
        return id == kKnown ? "/home/u/MyFaces/" + kKnown + ".gif" : std::string();
    }
    std::string ReceivedFaceFile(std::string_view id) const override
    {
        return id == kReceived ? "/home/u/ReceivedFaces/" + kReceived + ".jpg" : std::string();
    }

private:
    std::vector<TShortcutFace> builtIn_;
};

// Expected markup is compared character by character, so attribute order and blanks count. The id
// attribute appears only for a waiting face, whose picture has to be found again in the page.
std::string Img(const std::string& url, const std::string& id = {})
{
    return "<img " + (id.empty() ? std::string() : "id=\"" + id + "\" ") + "src=\"" + url
        + "\" align=\"absBottom\" hspace=\"1\">";
}

TFaceHtmlOptions Chat(bool showImages = true, bool shortcuts = true)
{
    TFaceHtmlOptions o;
    o.ShowImages = showImages;
    o.ReplaceShortcuts = shortcuts;
    o.ProgressPicture = "/prog/Images/progress.gif";
    return o;
}

} // namespace

TEST(ChatFaces, TagConversionTable)
{
    TFaces faces;
    const std::string tag = "[IMG:" + kKnown + "]";
    // A tag is 38 characters: 5 for "[IMG:", 32 hex digits and the closing bracket. Anything else
    // stays text. In "open inside open" the first five characters stay and the scan goes on right
    // behind them, so the inner tag is still converted. For "/:D" the longer shortcut fails, "/:"
    // matches and the D is left over.
    struct Case {
        std::string name, text, html;
    } cases[] = {
        {"known", "a" + tag + "b", "a" + Img("file:///home/u/MyFaces/" + kKnown + ".gif") + "b"},
        {"received", "[IMG:" + kReceived + "]", Img("file:///home/u/ReceivedFaces/" + kReceived + ".jpg")},
        {"short", "[IMG:" + kKnown.substr(0, 31) + "]", "[IMG:" + kKnown.substr(0, 31) + "]"},
        {"short at end", "x[IMG:" + kKnown, "x[IMG:" + kKnown},
        {"bad 38th character", "[IMG:" + kKnown + ")", "[IMG:" + kKnown + ")"},
        {"not hex", "[IMG:" + std::string(31, 'g') + "x]", "[IMG:" + std::string(31, 'g') + "x]"},
        {"open inside open", "[IMG:[IMG:" + kKnown + "]", "[IMG:" + Img("file:///home/u/MyFaces/" + kKnown + ".gif")},
        {"escaped around", "<b>" + tag + "&", "&lt;b&gt;" + Img("file:///home/u/MyFaces/" + kKnown + ".gif") + "&amp;"},
        {"shortcuts in order", "/:)/:", Img("file:///faces/smile.gif") + Img("file:///faces/colon.gif")},
        {"shortcut of markup characters", "I <3 you", "I&nbsp;" + Img("file:///faces/heart.gif") + "&nbsp;you"},
        {"shortcut exact case", "/:D", Img("file:///faces/colon.gif") + "D"},
    };
    for (const auto& c : cases) {
        TFaceHtml out = MessageTextToHtml(c.text, faces, Chat());
        EXPECT_EQ(out.Html, c.html) << c.name;
        // Each valid tag here has a file, and a malformed one is no face at all, so nothing may be
        // left waiting.
        EXPECT_TRUE(out.Waiting.empty()) << c.name;
    }
}

TEST(ChatFaces, ShortcutsNeverMatchInsideMadeMarkup)
{
    // "absBottom" and "file" are inside the markup a face becomes; as shortcuts they must
    // only match the message's own text.
    class TTricky : public TFaces {
    public:
        // "/:)" comes first, so its markup would already exist if the other two were then replaced
        // in the finished HTML. This list hides the one of the base class; the lookups by id are
        // inherited.
        TTricky() : faces_ {{"/:)", "/f/smile.gif"}, {"absBottom", "/f/x.gif"}, {"src", "/f/y.gif"}} { }
        const std::vector<TShortcutFace>& BuiltInFaces() const override { return faces_; }
        std::vector<TShortcutFace> faces_;
    } faces;
    TFaceHtml out = MessageTextToHtml("/:)", faces, Chat());
    EXPECT_EQ(out.Html, Img("file:///f/smile.gif"));
}

TEST(ChatFaces, WithoutPictures)
{
    TFaces faces;
    // One face with a file and one without: with pictures off both become the same words, so the
    // lookup makes no difference to the result.
    const std::string text = "[IMG:" + kKnown + "]/:)[IMG:" + kUnknown + "]";
    // A failed or grey block: custom faces as text, built-in faces still pictures.
    EXPECT_EQ(MessageTextToHtml(text, faces, Chat(false, true)).Html,
        "【图片】" + Img("file:///faces/smile.gif") + "【图片】");
    EXPECT_EQ(MessageTextToHtml(text, faces, Chat(false, false)).Html, "【图片】/:)【图片】");
    TFaceHtmlOptions plain;
    plain.Markup = TFaceMarkup::Plain;
    plain.ShowImages = false;
    EXPECT_EQ(MessageTextToHtml(text, faces, plain).Html, "【图片】/:)【图片】");
    // The caller passes only the word; the brackets around it are added by the function.
    EXPECT_EQ(FaceTagsToPlainText("a" + text, "图片"), "a【图片】/:)【图片】");
}

TEST(ChatFaces, UnknownFaceWaitsAndIsRequestedOnce)
{
    TFaces faces;
    TWaitingFaces waiting;
    const std::string tag = "[IMG:" + kUnknown + "]";
    const std::string text = tag + " " + tag + tag;
    // Only the address is used, as the key of the view that owns the waiting pictures.
    const int owner = 0;
    // The callback supplies the element id for a face without a file. The position is part of the
    // input because one message can hold the same face several times, here three times.
    TFaceHtml out = MessageTextToHtml(text, faces, Chat(), [&](std::string_view id, size_t pos) {
        return waiting.NewElementId(id, 5000, pos);
    });
    // An assertion that stops the test, since the next lines index three entries.
    ASSERT_EQ(out.Waiting.size(), 3u);
    EXPECT_NE(out.Waiting[0].ElementId, out.Waiting[1].ElementId);
    EXPECT_NE(out.Waiting[1].ElementId, out.Waiting[2].ElementId);
    EXPECT_NE(out.Waiting[0].ElementId, out.Waiting[2].ElementId);
    for (const TWaitingFaceRef& w : out.Waiting)
        EXPECT_NE(out.Html.find(Img("file:///prog/Images/progress.gif", w.ElementId)), std::string::npos);
    // Three pictures wait, but AddWaiting returns each face to be requested once, so the list
    // holds a single id.
    EXPECT_EQ(waiting.AddWaiting(&owner, out.Waiting), std::vector<std::string> {kUnknown});
    // The same face in a later message: shown waiting, not asked again.
    TFaceHtml again = MessageTextToHtml(tag, faces, Chat(), [&](std::string_view id, size_t pos) {
        return waiting.NewElementId(id, 5001, pos);
    });
    EXPECT_TRUE(waiting.AddWaiting(&owner, again.Waiting).empty());
    // Three pictures from the first message and one from the later one: not asking again does not
    // mean not tracking.
    EXPECT_EQ(waiting.Count(), 4u);

    // The file arrives (its name in upper case): all four pictures are served at once.
    auto served = waiting.TakeForFile("/u/ReceivedFaces/" + std::string(32, 'A') + ".GIF");
    // The folder and the extension are set aside and letter case is ignored, so 32 capital A's
    // match kUnknown. Taking the entries also removes them, which brings the count from 4 to 0.
    EXPECT_EQ(served.size(), 4u);
    EXPECT_EQ(waiting.Count(), 0u);
    // Once none waits, a new message asks again.
    EXPECT_EQ(waiting.AddWaiting(&owner, again.Waiting).size(), 1u);
}

TEST(ChatFaces, WaitingFacesOfAClosedViewGo)
{
    TWaitingFaces waiting;
    // Both hold 0 and are still two owners, because owners are told apart by address.
    int a = 0, b = 0;
    waiting.AddWaiting(&a, {{kUnknown, "x1"}});
    // The two views share one face, so removing an owner has to go by owner and not by face: of
    // three entries, only "x1" stays.
    waiting.AddWaiting(&b, {{kUnknown, "x2"}, {kKnown, "x3"}});
    waiting.RemoveOwner(&b);
    ASSERT_EQ(waiting.Count(), 1u);
    auto served = waiting.TakeForFile(kUnknown + ".gif");
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].ElementId, "x1");
}

TEST(ChatFaces, WaitingFacesAreBounded)
{
    TWaitingFaces waiting;
    int owner = 0;
    // Each entry has its own element id, so none is a duplicate of another. Only the count is
    // checked, not which entries give way.
    for (size_t i = 0; i < TWaitingFaces::kCapacity + 10; ++i)
        waiting.AddWaiting(&owner, {{kUnknown, "e" + std::to_string(i)}});
    EXPECT_EQ(waiting.Count(), TWaitingFaces::kCapacity);
}

TEST(ChatFaces, ReceivedFaceFoundByExactName)
{
    const fs::path dir = fs::temp_directory_path() / ("faces_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the search.
    auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
    const std::string a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd');
    touch(a + ".jpeg");          // lower-case extension: found
    touch(b + ".png");           // another extension: not a face
    touch(c + "x.gif");          // a longer name: not this face
    touch(d + ".GIF");
    fs::create_directories(dir / (b + ".gif"));   // a folder is not a face
    const std::string folder = dir.string() + "/";
    // The id is matched in either letter case, but the path returned carries the name as it is on
    // disk. Ids that are not 32 hex digits give nothing: a star would match a.jpeg if it were used
    // as a pattern, and "../" would lead out of the folder.
    struct Case {
        std::string id, file;
    } cases[] = {
        {a, folder + a + ".jpeg"},
        {std::string(32, 'A'), folder + a + ".jpeg"},
        {b, ""},
        {c, ""},
        {d, folder + d + ".GIF"},
        {"*", ""},
        {"../" + a, ""},
        {std::string(30, 'a') + "*", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(FindReceivedFaceFile(folder, k.id), k.file) << k.id;
    // Without the slash at its end the folder gives the same path.
    EXPECT_EQ(FindReceivedFaceFile(dir.string(), a), folder + a + ".jpeg");
    fs::remove_all(dir);
}

// A peer's request names a face; the file sent is one inside the user's face folder, never one
// a stored path or a link leads to elsewhere.
TEST(ChatFaces, AFaceIsSentOnlyFromInsideTheFaceFolder)
{
    const fs::path root = fs::temp_directory_path() / ("face_folder_" + std::to_string(::getpid()));
    // Leftovers have to go first: create_symlink throws if the link already exists.
    fs::remove_all(root);
    fs::create_directories(root / "MyFaces" / "sub");
    fs::create_directories(root / "elsewhere");
    std::ofstream(root / "MyFaces" / "smile.gif") << "x";
    std::ofstream(root / "MyFaces" / "sub" / "wink.gif") << "x";
    std::ofstream(root / "elsewhere" / "secret.txt") << "x";
    fs::create_symlink(root / "elsewhere" / "secret.txt", root / "MyFaces" / "link.gif");
    fs::create_directory_symlink(root / "elsewhere", root / "MyFaces" / "dir");
    const std::string folder = (root / "MyFaces").string() + "/";
    // The function returns resolved paths, so the expected ones start from the resolved root.
    // Otherwise the test would fail where the temporary folder is itself reached through a link.
    const std::string real = fs::canonical(root).string();
    // The check is made on the resolved path, not on its text: "dir/secret.txt" has no dots and
    // starts with the folder, yet leads out through a link. A refusal, like a missing file, gives
    // an empty string.
    struct Case {
        std::string file, sent;
    } cases[] = {
        {folder + "smile.gif", real + "/MyFaces/smile.gif"},
        {folder + "sub/wink.gif", real + "/MyFaces/sub/wink.gif"},
        {folder + "../elsewhere/secret.txt", ""},
        {folder + "sub/../../elsewhere/secret.txt", ""},
        {(root / "elsewhere" / "secret.txt").string(), ""},
        {folder + "link.gif", ""},            // a link out of the folder
        {folder + "dir/secret.txt", ""},
        {folder + "missing.gif", ""},
        {folder + "sub", ""},                 // a folder
        {folder, ""},
        {"", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(FaceFileInFolder(folder, k.file), k.sent) << k.file;
    // A folder given through a link still holds its own files.
    fs::create_directory_symlink(root / "MyFaces", root / "faces-link");
    // Folder and file come by different routes, and the folder lacks its final slash; they match
    // because both are resolved before they are compared.
    EXPECT_EQ(FaceFileInFolder((root / "faces-link").string(), folder + "smile.gif"), real + "/MyFaces/smile.gif");
    fs::remove_all(root);
}

TEST(ChatFaces, AnOfferedFaceNamesItsFaceId)
{
    const std::string id(32, 'c');
    // The name has to be exactly 32 hex digits and a face extension, and the id comes back in the
    // letter case it was given. The row with 31 c's and a slash has the right length but fails on
    // the slash.
    struct Case {
        std::string name, id;
    } cases[] = {
        {id + ".gif", id},
        {std::string(32, 'C') + ".JPEG", std::string(32, 'C')},
        {id + ".png", ""},
        {id + ".gif.exe", ""},
        {id, ""},
        {"../" + id + ".gif", ""},
        {std::string(31, 'c') + "/.gif", ""},
        {std::string(32, 'z') + ".gif", ""},
        {"", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(FaceIdOfOfferedFile(k.name), k.id) << k.name;
}
