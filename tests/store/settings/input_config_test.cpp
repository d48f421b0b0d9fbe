// InputConfig.XML: the input font, the built-in faces of the program folder and the user's
// own faces with their categories.
#include <set>

#include "platform/Encoding.h"
#include "store/settings/InputConfig.h"
#include "tests/store/settings/SettingsFixture.h"

using namespace talvane;
using namespace talvane::settings;
using namespace settings_test;
using platform::XmlElement;

namespace {

const TFontData kWindowFont{"Window Font", 10, 0x112233, 0};
const TFaceGroupNames kNames;
const std::string kCode1 = "0123456789abcdef0123456789abcdef";
const std::string kCode2 = "fedcba9876543210fedcba9876543210";

class InputFiles : public SettingsFolder {
public:
    TInputConfig LoadInput(TLoadReport* out = nullptr)
    {
        TLoadReport report;
        TInputConfig c = LoadInputConfig(folders_, kWindowFont, kNames, report);
        if (out) *out = report;
        return c;
    }
    void WriteUserFile(const std::string& categories, const std::string& faces, const char* font = "\"宋体\", 9, [], [clBlack]")
    {
        WriteFile(UserPath(kInputConfigFile),
            platform::Utf8ToGbk(std::string("<?xml version=\"1.0\" encoding=\"gb2312\"?><InputConfig><Font>") + font +
                "</Font><FaceCategory>" + categories + "</FaceCategory><Faces>" + faces + "</Faces></InputConfig>"));
    }
    static std::string Face(const std::string& file, const std::string& code, const char* category)
    {
        std::string attrs = " ShortCut=\"s\" Name=\"n\" MD5Code=\"" + code + "\"";
        if (category) attrs += std::string(" Category=\"") + category + "\"";
        return "<Face" + attrs + ">" + file + "</Face>";
    }
};

TEST_F(InputFiles, NewUserGetsTheShippedFontAndNoFaceElements)
{
    TLoadReport report;
    TInputConfig c = LoadInput(&report);
    EXPECT_TRUE(report.Problems.empty()) << report.Problems.front();
    EXPECT_EQ(c.InputFont, TFontData{});   // "宋体", 9, black
    EXPECT_EQ(c.SystemFaceCount, 98);
    EXPECT_EQ(c.Faces.Count(), 98u);
    EXPECT_TRUE(c.FaceCategories.empty());
    platform::XmlDocument user = Load(UserPath(kInputConfigFile));
    EXPECT_TRUE(user.Root().Child("Faces").Children().empty());
    EXPECT_EQ(user.Root().Child("Font").Text(), "\"宋体\", 9, [], [clBlack]");
    EXPECT_EQ(user.Encoding(), "gb2312");
}

// The built-in faces: every one with its picture under the program folder, keyed by a
// shortcut that no other face's shortcut starts with (so a message can be read greedily).
TEST_F(InputFiles, BuiltInFaces)
{
    TInputConfig c = LoadInput();
    std::set<std::string> names;
    for (size_t i = 0; i < c.Faces.Count(); ++i) {
        const TFace& f = *c.Faces.At(i);
        EXPECT_EQ(c.Faces.KeyAt(i), f.ShortCut);
        EXPECT_EQ(f.FileName, dir_ + "faces/" + std::to_string(i) + ".gif");
        EXPECT_EQ(f.Category, kNames.SystemFaceGroup);
        EXPECT_EQ(f.MD5Code, "");
        EXPECT_TRUE(names.insert(f.Name).second) << f.Name;
        for (size_t j = 0; j < c.Faces.Count(); ++j) {
            if (i == j) continue;
            EXPECT_FALSE(c.Faces.At(j)->ShortCut.starts_with(f.ShortCut)) << f.ShortCut;
        }
    }
    EXPECT_EQ(c.Faces.At(0)->Name, "微笑");
}

TEST_F(InputFiles, CategoriesAndCustomFaces)
{
    struct Case {
        const char* name;
        std::string categories;
        std::string faces;
        std::vector<std::string> expected;
        size_t customFaces;
    };
    const Case cases[] = {
        {"empty", "", "", {}, 0},
        {"plain", "工作,朋友", "", {"工作", "朋友"}, 0},
        {"only the first empty name goes", ",a,,b", "", {"a", "", "b"}, 0},
        {"a face's unknown category is appended", "a", Face("x.gif", kCode1, "b"), {"a", "b"}, 1},
        {"a face without category joins the ungrouped one, at the front", "a", Face("x.gif", kCode1, nullptr),
            {"未分组表情", "a"}, 1},
        {"categories compare without letter case", "Work", Face("x.gif", kCode1, "work"), {"Work"}, 1},
        {"a face without a valid code is left out", "a",
            Face("x.gif", "not-a-code", "a") + Face("y.gif", kCode2, "a") + Face("z.gif", kCode2, "a"), {"a"}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WriteUserFile(k.categories, k.faces);
        TInputConfig c = LoadInput();
        EXPECT_EQ(c.FaceCategories, k.expected);
        EXPECT_EQ(c.Faces.Count() - c.SystemFaceCount, k.customFaces);
    }
    // A custom face: its picture in the user's MyFaces folder, keyed by its code.
    WriteUserFile("a", Face("x.gif", "0123456789ABCDEF0123456789ABCDEF", "a"));
    TInputConfig c = LoadInput();
    const TFace* f = c.Faces.Find(kCode1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FileName, folders_.UserFolder + "MyFaces/x.gif");
    EXPECT_EQ(f->MD5Code, kCode1);
}

TEST_F(InputFiles, FontFallsBackToTheWindowFont)
{
    WriteUserFile("", "", "garbage");
    TLoadReport report;
    EXPECT_EQ(LoadInput(&report).InputFont, kWindowFont);
    EXPECT_FALSE(report.Problems.empty());

    WriteUserFile("", "", "\"Arial\", 12, [Bold], [clRed]");
    EXPECT_EQ(LoadInput().InputFont, (TFontData{"Arial", 12, 0x0000FF, fsBold}));

    SaveInputFont(folders_, TFontData{"楷体", 14, 0x00FF00, fsItalic});
    EXPECT_EQ(LoadInput().InputFont, (TFontData{"楷体", 14, 0x00FF00, fsItalic}));
}

TEST_F(InputFiles, OlderFileWithoutCategoriesGainsThem)
{
    WriteFile(UserPath(kInputConfigFile), "<?xml version=\"1.0\" encoding=\"gb2312\"?><InputConfig>"
        "<Font>\"宋体\", 9, [], [clBlack]</Font><Faces>" + Face("x.gif", kCode1, "a") + "</Faces></InputConfig>");
    TLoadReport report;
    TInputConfig c = LoadInput(&report);
    EXPECT_EQ(report.Added, std::vector<std::string>{"FaceCategory"});
    EXPECT_EQ(c.FaceCategories, std::vector<std::string>{"a"});
    EXPECT_TRUE(static_cast<bool>(Load(UserPath(kInputConfigFile)).Root().Child("FaceCategory")));
}

TEST_F(InputFiles, CustomFacesRoundTrip)
{
    TInputConfig c = LoadInput();
    c.FaceCategories = {"工作", "朋友"};
    const std::string myFaces = folders_.UserFolder + "MyFaces/";
    c.Faces.Add(kCode1, std::make_unique<TFace>(myFaces + kCode1 + ".gif", "/w", "工作表情", kCode1, "工作"));
    c.Faces.Add(kCode2, std::make_unique<TFace>(myFaces + kCode2 + ".jpg", "/f", "朋友表情", kCode2, "朋友"));
    const std::string code3 = std::string(32, 'a');
    c.Faces.Add(code3, std::make_unique<TFace>(myFaces + "a.gif", "/o", "orphan", code3, "deleted category"));
    SaveCustomFaces(folders_, c);

    TInputConfig again = LoadInput();
    EXPECT_EQ(again.FaceCategories, c.FaceCategories);
    ASSERT_EQ(again.Faces.Count(), 100u);   // the face of a category no longer listed is gone
    for (const std::string& code : {kCode1, kCode2}) {
        const TFace* a = c.Faces.Find(code);
        const TFace* b = again.Faces.Find(code);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::tie(a->Name, a->ShortCut, a->FileName, a->MD5Code, a->Category),
            std::tie(b->Name, b->ShortCut, b->FileName, b->MD5Code, b->Category));
    }
    // Only custom faces go to the user's file, with the file name alone.
    platform::XmlDocument doc = Load(UserPath(kInputConfigFile));
    auto faces = doc.Root().Child("Faces").Children();
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].Text(), kCode1 + ".gif");
    EXPECT_EQ(doc.Root().Child("FaceCategory").Text(), "工作,朋友");
}

TEST_F(InputFiles, MissingProgramFileGivesNoBuiltInFaces)
{
    fs::remove(ProgramPath(kInputConfigFile));
    TLoadReport report;
    TInputConfig c = LoadInput(&report);
    EXPECT_EQ(c.SystemFaceCount, 0);
    EXPECT_EQ(c.InputFont, TFontData{});   // the user's file, made from the program's defaults
    EXPECT_FALSE(report.Problems.empty());
}

} // namespace
