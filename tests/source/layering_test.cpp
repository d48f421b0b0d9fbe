// The layers include one way only: core under store under the windows, platform under all of
// them, the skinned controls under the shell and the chat windows, the chat windows under the
// shell. The controls know no
// client at all: they neither include the core or the stores nor link their libraries. Every
// include names its file from the repository root, so the layer of an included file is the start
// of its path. This reads the program's sources and build files and fails on every include or
// link that runs upward, and on every two files of different areas that include each other (a
// file and its header count as one).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TLayerRule {
    const char* From;                   // folder of the including file
    std::vector<const char*> Never;     // folders it must not include from
};

const std::vector<TLayerRule>& LayerRules()
{
    static const std::vector<TLayerRule> rules = {
        { "platform/", { "core/", "store/", "ui/" } },
        { "core/", { "store/", "ui/" } },
        { "store/", { "ui/" } },
        { "ui/controls/", { "core/", "store/", "ui/shell/", "ui/conversation/", "ui/windows/" } },
        { "ui/windows/", { "ui/shell/", "ui/conversation/" } },
        { "ui/conversation/", { "ui/shell/" } },
    };
    return rules;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Each "file:line: includes target" where text includes upward; path is from the root.
std::vector<std::string> UpwardIncludes(const std::string& path, const std::string& text)
{
    static const std::regex include(R"(^\s*#\s*include\s*[<"]([^">]+)[">])");
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::smatch m;
        if (!std::regex_search(line, m, include))
            continue;
        const std::string target = m[1];
        for (const TLayerRule& rule : LayerRules()) {
            if (!StartsWith(path, rule.From))
                continue;
            for (const char* never : rule.Never)
                if (StartsWith(target, never))
                    found.push_back(path + ":" + std::to_string(number) + ": includes " + target);
        }
    }
    return found;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The libraries a CMake file links to the target: every target_link_libraries(target ...) call,
// comments dropped.
std::vector<std::string> LinkedLibraries(const std::string& cmake, const std::string& target)
{
    static const std::regex comment("#[^\n]*");
    const std::string text = std::regex_replace(cmake, comment, "");
    const std::regex call("target_link_libraries\\s*\\(\\s*" + target + "\\s([^)]*)\\)");
    static const std::regex word("[A-Za-z0-9_:.-]+");
    std::vector<std::string> found;
    for (auto c = std::sregex_iterator(text.begin(), text.end(), call); c != std::sregex_iterator(); ++c) {
        const std::string args = (*c)[1];
        for (auto w = std::sregex_iterator(args.begin(), args.end(), word); w != std::sregex_iterator(); ++w)
            found.push_back(w->str());
    }
    return found;
}

// The controls' libraries link nothing of the client or the stores.
bool ControlsMayLink(const std::string& library)
{
    for (const char* never : { "talvane_client", "talvane_media", "talvane_history", "talvane_shell_settings" })
        if (library == never)
            return false;
    return true;
}

// The includes of a text that name a file from the root, comments aside.
std::vector<std::string> IncludedFiles(const std::string& text)
{
    static const std::regex include(R"(^\s*#\s*include\s*[<"]([^">]+)[">])");
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, include))
            found.push_back(m[1]);
    }
    return found;
}

// A file and its header are one piece: the path without its extension.
std::string UnitOf(const std::string& path) { return path.substr(0, path.rfind('.')); }

// The area of a file: platform, the folder under core/ or store/, the part of ui/ (each family
// of ui/windows/ its own); subfolders (logic/, contacts/) belong to their area.
std::string AreaOf(const std::string& path)
{
    std::vector<std::string> parts;
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '/');)
        parts.push_back(part);
    if (parts.size() < 3 || parts[0] == "platform")
        return parts[0];
    if (parts[0] == "ui" && parts[1] == "windows" && parts.size() > 3)
        return parts[0] + "/" + parts[1] + "/" + parts[2];
    return parts[0] + "/" + parts[1];
}

// Each "a <-> b" where a piece includes a piece of another area that includes it back; files
// maps each path from the root to its text.
std::vector<std::string> CirclesAcrossAreas(const std::map<std::string, std::string>& files)
{
    std::map<std::string, std::set<std::string>> uses;
    for (const auto& [path, text] : files)
        for (const std::string& target : IncludedFiles(text))
            if (files.count(target) && UnitOf(target) != UnitOf(path))
                uses[UnitOf(path)].insert(UnitOf(target));
    std::vector<std::string> found;
    for (const auto& [from, targets] : uses)
        for (const std::string& to : targets)
            if (from < to && AreaOf(from) != AreaOf(to) && uses.count(to) && uses[to].count(from))
                found.push_back(from + " <-> " + to);
    return found;
}

TEST(Layering, RulesCatchEveryUpwardInclude)
{
    struct Case {
        const char* Path;
        const char* Line;
        bool Upward;
    };
    const Case cases[] = {
        { "core/chat/TalvaneChat.cpp", "#include \"ui/controls/TalvaneRichEdit.h\"", true },
        { "core/chat/TalvaneChat.cpp", "#include \"store/history/HistoryStore.h\"", true },
        { "core/session/TalvaneClient.h", "  #  include <ui/shell/MainFrm.h>", true },
        { "store/settings/MainSettings.cpp", "#include \"ui/shell/logic/TrayRules.h\"", true },
        { "ui/controls/TalvaneContacts.cpp", "#include \"ui/shell/ContactPages.h\"", true },
        { "ui/controls/logic/PageLayout.cpp", "#include \"ui/conversation/logic/MessageRouter.h\"", true },
        { "ui/conversation/TalkingFrm.cpp", "#include \"ui/shell/contacts/ContactPresence.h\"", true },
        { "platform/Log.cpp", "#include \"core/common/MyUtils.h\"", true },
        { "platform/qt/QtMainThread.cpp", "#include \"ui/controls/TalvaneSkinForm.h\"", true },
        // Downward and sideways within a layer.
        { "core/chat/TalvaneChat.cpp", "#include \"core/net/TalvaneSocket.h\"", false },
        { "core/chat/TalvaneChat.cpp", "#include \"platform/Log.h\"", false },
        { "store/history/HistoryStore.cpp", "#include \"core/common/TalvaneRecords.h\"", false },
        { "ui/shell/MainFrm.cpp", "#include \"ui/conversation/TalkingFrm.h\"", false },
        { "ui/conversation/TalkingFrm.cpp", "#include \"ui/controls/TalvaneRichEdit.h\"", false },
        { "ui/controls/TalvaneContacts.h", "#include \"core/common/TalvaneTypes.h\"", true },
        { "ui/controls/logic/TalvaneTextFit.cpp", "#include \"store/settings/MainSettings.h\"", true },
        { "ui/controls/TalvaneContacts.cpp", "#include \"ui/controls/logic/ContactScroll.h\"", false },
        { "ui/controls/TalvaneContacts.cpp", "#include \"platform/Log.h\"", false },
        { "platform/qt/QtMainThread.cpp", "#include \"platform/MainThread.h\"", false },
        { "core/chat/TalvaneChat.cpp", "#include <string>", false },
        { "core/chat/TalvaneChat.cpp", "// #include \"ui/shell/MainFrm.h\" in a comment", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(!UpwardIncludes(c.Path, c.Line).empty(), c.Upward) << c.Path << ": " << c.Line;
    EXPECT_EQ(UpwardIncludes("store/a.cpp", "#include <vector>\n#include \"ui/b.h\"\n"),
        std::vector<std::string> { "store/a.cpp:2: includes ui/b.h" });
}

TEST(Layering, LinksReadFromTheBuildFiles)
{
    const std::string cmake = "# target_link_libraries(talvane_ui PUBLIC talvane_history)\n"
                              "target_link_libraries(talvane_ui PUBLIC Qt6::Widgets\n  talvane_client)\n"
                              "target_link_libraries(talvane_ui_logic PUBLIC talvane_platform)\n"
                              "target_link_libraries(talvane_ui PRIVATE talvane_media)\n";
    EXPECT_EQ(LinkedLibraries(cmake, "talvane_ui"),
        (std::vector<std::string> { "PUBLIC", "Qt6::Widgets", "talvane_client", "PRIVATE", "talvane_media" }));
    EXPECT_EQ(LinkedLibraries(cmake, "talvane_ui_logic"), (std::vector<std::string> { "PUBLIC", "talvane_platform" }));
    EXPECT_FALSE(ControlsMayLink("talvane_client"));
    EXPECT_TRUE(ControlsMayLink("talvane_platform_qt"));
}

TEST(Layering, ControlsLinkNoClient)
{
    const fs::path root = TALVANE_SOURCE_DIR;
    const struct {
        const char* File;
        const char* Target;
    } controls[] = { { "ui/controls/CMakeLists.txt", "talvane_ui" }, { "ui/controls/logic/CMakeLists.txt", "talvane_ui_logic" } };
    for (const auto& c : controls) {
        const std::vector<std::string> libraries = LinkedLibraries(ReadFile(root / c.File), c.Target);
        EXPECT_FALSE(libraries.empty()) << c.File << " links nothing to " << c.Target << ": the check reads the wrong call";
        for (const std::string& library : libraries)
            EXPECT_TRUE(ControlsMayLink(library)) << c.Target << " links " << library;
    }
}

TEST(Layering, SourcesIncludeOnlyDownward)
{
    const fs::path root = TALVANE_SOURCE_DIR;
    std::vector<std::string> breaches;
    int files = 0;
    for (const char* layer : { "platform", "core", "store", "ui" }) {
        for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            ++files;
            for (std::string& b : UpwardIncludes(fs::relative(entry.path(), root).generic_string(), ReadFile(entry.path())))
                breaches.push_back(std::move(b));
        }
    }
    EXPECT_GT(files, 300);
    for (const std::string& b : breaches)
        ADD_FAILURE() << b;
}

TEST(Layering, CirclesReadFromIncludes)
{
    using TFiles = std::map<std::string, std::string>;
    const struct {
        const char* Name;
        TFiles Files;
        std::vector<std::string> Circles;
    } cases[] = {
        { "a service and the front include each other's headers",
            { { "core/contacts/C.cpp", "#include \"core/session/F.h\"\n" }, { "core/contacts/C.h", "" },
                { "core/session/F.cpp", "#include \"core/contacts/C.h\"\n" }, { "core/session/F.h", "" } },
            { "core/contacts/C <-> core/session/F" } },
        { "one way only",
            { { "core/contacts/C.cpp", "#include \"core/session/L.h\"\n" }, { "core/session/L.h", "" },
                { "core/session/F.cpp", "#include \"core/contacts/C.h\"\n" }, { "core/contacts/C.h", "" } },
            {} },
        { "within one area, subfolders included",
            { { "ui/shell/A.cpp", "#include \"ui/shell/contacts/B.h\"\n" }, { "ui/shell/A.h", "" },
                { "ui/shell/contacts/B.cpp", "#include \"ui/shell/A.h\"\n" }, { "ui/shell/contacts/B.h", "" } },
            {} },
        { "two families of windows are two areas",
            { { "ui/windows/a/X.cpp", "#include \"ui/windows/b/Y.h\"\n" }, { "ui/windows/a/X.h", "" },
                { "ui/windows/b/Y.h", "#include \"ui/windows/a/X.h\"\n" } },
            { "ui/windows/a/X <-> ui/windows/b/Y" } },
        { "a commented include and a file outside the tree",
            { { "core/a/P.cpp", "// #include \"core/b/Q.h\"\n#include <vector>\n" }, { "core/a/P.h", "" },
                { "core/b/Q.cpp", "#include \"core/a/P.h\"\n" }, { "core/b/Q.h", "" } },
            {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CirclesAcrossAreas(c.Files), c.Circles) << c.Name;
    EXPECT_EQ(AreaOf("core/session/TalvaneClient.cpp"), "core/session");
    EXPECT_EQ(AreaOf("ui/windows/folder/logic/FolderRows.h"), "ui/windows/folder");
    EXPECT_EQ(AreaOf("platform/qt/QtMainThread.cpp"), "platform");
}

TEST(Layering, NoCircleBetweenAreas)
{
    const fs::path root = TALVANE_SOURCE_DIR;
    std::map<std::string, std::string> files;
    for (const char* layer : { "platform", "core", "store", "ui" }) {
        for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
                files[fs::relative(entry.path(), root).generic_string()] = ReadFile(entry.path());
        }
    }
    EXPECT_GT(files.size(), 300u);
    for (const std::string& circle : CirclesAcrossAreas(files))
        ADD_FAILURE() << circle;
}

} // namespace
