// The layers include one way only: core under store under the windows, platform under all of
// them, and the skinned controls under the shell and the chat windows. The controls know no
// client at all: they neither include the core or the stores nor link their libraries. Every
// include names its file from the repository root, so the layer of an included file is the start
// of its path. This reads the program's sources and build files and fails on every include or
// link that runs upward.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

} // namespace
