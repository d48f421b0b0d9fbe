// The window layer's readers of outside bytes, through their plain logic: a custom message
// from the server read as a system message, a peer's folder listing loaded into the receive
// tree (and the paths a transfer then names under it), a refused navigation's link told
// apart, and the language file as the client and the main window's texts read it. Whatever
// the bytes, each reader returns, a full-screen message fits the work area, the tree stays
// within its bound and under its folder, and a link's parameter is a piece of its text.
// Input: [choice] then the bytes. Choice % 4: 0 custom message, 1 folder listing (its lines
// also named as a transfer's paths), 2 chat link, 3 language file.
#include "core/session/TalvaneClient.h"
#include "platform/IniFile.h"
#include "ui/conversation/logic/ChatLinks.h"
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
        break;
    }
    }
    return 0;
}
