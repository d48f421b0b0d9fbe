#include "ui/conversation/logic/VirusScan.h"

namespace talvane::conversation {

namespace {

bool ScanBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string ScanTrimmed(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && ScanBlank(text[first]))
        ++first;
    while (last > first && ScanBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::string ScanInFolder(const std::string& path, const std::string& folder)
{
    if (path.empty() || path[0] == '/' || folder.empty())
        return path;
    return folder.back() == '/' ? folder + path : folder + "/" + path;
}

} // namespace

std::vector<std::string> SplitScanSetting(const std::string& setting)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : setting) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;   // "" is an empty word
            continue;
        }
        if (ScanBlank(c) && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        word += c;
        inWord = true;
    }
    if (inWord)
        words.push_back(word);
    return words;
}

std::optional<TScanCommand> VirusScanCommandFor(bool scanVirus, const std::string& setting,
    const std::string& programFolder, const std::string& receivedFile,
    const std::function<bool(const std::string& path)>& isProgram)
{
    const std::string text = ScanTrimmed(setting);
    if (!scanVirus || text.empty() || receivedFile.empty() || receivedFile[0] != '/')
        return std::nullopt;
    const std::string whole = ScanInFolder(text, programFolder);
    if (isProgram(whole))
        return TScanCommand { whole, { receivedFile } };
    std::vector<std::string> words = SplitScanSetting(text);
    if (words.empty() || words[0].empty())
        return std::nullopt;
    TScanCommand command;
    command.Program = ScanInFolder(words[0], programFolder);
    if (!isProgram(command.Program))
        return std::nullopt;
    command.Arguments.assign(words.begin() + 1, words.end());
    command.Arguments.push_back(receivedFile);
    return command;
}

} // namespace talvane::conversation
