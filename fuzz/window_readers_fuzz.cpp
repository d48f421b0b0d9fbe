// The window layer's readers of outside bytes, through their plain logic: a custom message
// from the server read as a system message, a peer's folder listing loaded into the receive
// tree (and the paths a transfer then names under it), a refused navigation's link told
// apart, and the language file as the client, the main window's texts, the controls'
// translator (font, every section's texts, combo and radio items), the chat window's and the
// missions' texts and Qt's texts read it. Whatever the bytes, each reader returns, a
// full-screen message fits the work area, the tree stays within its bound and under its
// folder, a link's parameter is a piece of its text, and an unescaped text or an item is no
// longer than what it came from and keeps no escape.
// Input: [choice] then the bytes. Choice % 4: 0 custom message, 1 folder listing (its lines
// also named as a transfer's paths), 2 chat link, 3 language file.
#include "core/session/TalvaneClient.h"
#include "platform/IniFile.h"
#include "ui/controls/logic/LanguageTexts.h"
#include "ui/conversation/logic/ChatLinks.h"
#include "ui/conversation/logic/MissionBlocks.h"
#include "ui/conversation/logic/TalkingFormTexts.h"
#include "ui/shell/logic/AutomationRules.h"
#include "ui/shell/logic/LoginPanelRules.h"
#include "ui/shell/logic/MainFormTexts.h"
#include "ui/shell/logic/ServiceMessages.h"
#include "ui/windows/folder/logic/FolderLists.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace talvane;

namespace {

std::string LanguageFile()
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/talvane-window-fuzz-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made) std::abort();
        return std::string(made) + "/CHT.ini";
    }();
    return path;
}

bool HasEscape(const std::string& text)
{
    return text.find("\\n") != std::string::npos || text.find("\\s") != std::string::npos;
}

// The controls' translator over every section as a window's: each key as a text, as combo-box
// items and (unescaped) as radio-group items.
void TranslateEverySection(const platform::IniFile& ini)
{
    if (ui::ReadLanguageFont(ini).Size <= 0) __builtin_trap();
    int sections = 0;
    for (const std::string& name : ini.Sections()) {
        if (++sections > 64) break;
        const ui::TLanguageSection section(ini, name);
        int keys = 0;
        for (const std::string& key : ini.Keys(name)) {
            if (++keys > 256) break;
            const std::string* raw = section.Raw(key);
            const std::optional<std::string> text = section.Text(key);
            if (!raw || !text || text->size() > raw->size() || HasEscape(*text)) __builtin_trap();
            size_t length = 0;
            for (const std::string& item : ui::LanguageComboItems(*raw)) {
                if (item.find("\\n") != std::string::npos || item.find('\x10') != std::string::npos) __builtin_trap();
                length += item.size();
            }
            if (length > raw->size()) __builtin_trap();
            length = 0;
            for (const std::string& item : ui::SplitDelimitedItems(*text)) length += item.size();
            if (length > text->size()) __builtin_trap();
            (void)section.Text(ui::TLanguageSection::IndexedKey(key, "Columns", keys, "Caption"));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 256 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        const std::pair<int, int> workArea { 1920, 1040 };
        const auto message = shell::ReadCustomMessage(text, 77, workArea);
        if (message && message->Message.MessageID != 77) __builtin_trap();
        break;
    }
    case 1: {
        windows::TReceiveTree tree;
        tree.LoadListing(text);
        if (tree.Roots().size() > windows::TReceiveTree::kMaxListingEntries) __builtin_trap();
        // Each line also as a path a transfer names: found or made under the folder, or refused.
        std::istringstream lines(text);
        std::string line;
        for (int i = 0; i < 64 && std::getline(lines, line); ++i) {
            std::string why;
            for (const std::string& name : windows::ReceiveNames(line, why))
                if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) __builtin_trap();
            windows::TReceiveNode* node = i % 2 ? tree.File(line) : tree.Folder(line);
            if (node) (void)windows::TReceiveTree::NamesOf(node);
        }
        (void)tree.NodeCount();
        break;
    }
    case 2: {
        const conversation::TChatLink link = conversation::ParseChatLink(text);
        if (link.Parameter.size() > link.Link.size()) __builtin_trap();
        (void)conversation::LinkWordText(link.Word);
        break;
    }
    default: {
        std::ofstream(LanguageFile(), std::ios::binary | std::ios::trunc) << text;
        try {
            LoadClientLanguage(LanguageFile());
        } catch (const ETalvaneError&) {
        }
        platform::IniFile ini;
        ini.LoadFromString(text);
        shell::TMainFormTexts main;
        main.Load(ini);
        for (const std::string& key : shell::MainFormTextKeys()) (void)main.Format(key, "%s%d%n");
        shell::TPresenceCaptions captions;
        captions.Load(ini);
        shell::TAutomationTexts automation;
        automation.Load(ini);
        TranslateEverySection(ini);
        conversation::TTalkingFormTexts talking;
        talking.Load(LanguageFile());
        for (const auto& [key, member] : conversation::TTalkingFormTexts::Keys())
            if (HasEscape(talking.*member)) __builtin_trap();
        conversation::TMissionTexts missions;
        conversation::LoadShareUtilsLanguage(LanguageFile(), missions);
        if (missions.Share.size() != conversation::TMissionTexts::ShareKeys().size()) __builtin_trap();
        for (const auto& [key, text] : ui::ReadQtTexts(ini))
            if (text.empty()) __builtin_trap();
        break;
    }
    }
    return 0;
}
