// Every catch in the program's own code says what it caught: it logs it, or a comment in the
// block says why nothing is worth logging (handed on, shown to the user, raised again...).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Folders that are not the program: tests, benches, tools, fuzz targets, build output.
bool Skipped(const fs::path& relative)
{
    // Only the first folder of the path decides, so a folder named tests deeper in the tree is
    // still checked. Names must match whole, except that anything starting with build is left out.
    const std::string top = relative.begin()->string();
    return top.empty() || top[0] == '.' || top == "tests" || top == "bench" || top == "tools" || top == "fuzz"
        || top == "googletest" || top.rfind("build", 0) == 0 || top == "dist" || top == "scripts";
}

// Index of the brace that closes the one at open, passing over literals and comments.
size_t ClosingBrace(const std::string& s, size_t open)
{
    // The brace at open raises the depth to 1, and the one that brings it back to 0 is the answer.
    // In { Log("}"); } the quoted brace is passed over and the last one is found. When the text
    // ends first, the result is its length, so the caller's block runs to the end of the file.
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // literal.
            for (++i; i < s.size() && s[i] != c; ++i)
                if (s[i] == '\\') ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            i = s.find('\n', i);
            if (i == std::string::npos) return s.size();
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            i = s.find("*/", i);
            if (i == std::string::npos) return s.size();
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i;
        }
    }
    return s.size();
}

std::vector<std::string> SilentCatches(const fs::path& root)
{
    // The word boundary keeps out names that merely contain Log, so LogError( counts and CatLog(
    // does not.
    static const std::regex logs(R"(\b(Log\w*|LogRefusedFrame)\s*\()");
    std::vector<std::string> silent;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path relative = fs::relative(entry.path(), root);
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h") || Skipped(relative))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        for (size_t at = text.find("catch"); at != std::string::npos; at = text.find("catch", at + 5)) {
            // Keeps out names that end in catch, such as try_catch. The cast is needed because
            // isalnum is undefined for negative values, which bytes outside ASCII have where char
            // is signed.
            const bool word = (at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'));
            // Only blanks may stand before the parenthesis, which also drops longer words such as
            // catches.
            const size_t paren = text.find_first_not_of(" \t", at + 5);
            if (!word || paren == std::string::npos || text[paren] != '(')
                continue;
            const size_t open = text.find('{', paren);
            if (open == std::string::npos) continue;
            const size_t close = ClosingBrace(text, open);
            // The block starts at its opening brace, so a comment before that brace does not count
            // as a reason.
            const std::string body = text.substr(open, close - open);
            const bool commented = body.find("//") != std::string::npos || body.find("/*") != std::string::npos;
            if (!commented && !std::regex_search(body, logs)) {
                const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
                silent.push_back(relative.string() + ":" + std::to_string(line));
            }
        }
    }
    return silent;
}

} // namespace

TEST(CatchSites, EveryCatchInTheProgramLogsOrSaysWhyNot)
{
    // All places are gathered first, so one run lists every block to be mended.
    const std::vector<std::string> silent = SilentCatches(TALVANE_SOURCE_DIR);
    std::string list;
    for (const auto& s : silent) list += "\n  " + s;
    EXPECT_TRUE(silent.empty()) << "catch blocks that neither log nor say why:" << list;
}
