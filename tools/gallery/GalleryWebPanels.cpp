// Gallery pages of the web panels: the web-tab editor adding a panel (empty, and a POST panel
// with a custom login) and changing a server's panel, in every skin; and the logged-in main
// window with the server's web panels as work-area tabs, the advertisement loading and the
// search box, in every skin; the search box off, the personal-page button at the end of the
// advertisement's row, or of the mailbox's when the advertisement is off too.
#include "tools/gallery/Gallery.h"

#include "tools/gallery/GalleryShellSupport.h"
#include "tests/ui/shell/support/ProgramRun.h"
#include "ui/shell/MainFrm.h"
#include "ui/shell/WebPanelsStrip.h"

#include "core/session/TalvaneClient.h"
#include "core/teams/TalvaneClientServices.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvanePageControl.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/options/AddWebTabFrm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

using namespace talvane;
using namespace talvane::windows;

namespace {

void UseWebTabSkin(const QString& skin)
{
    ui::SetMainFormLookProvider([skin] {
        ui::TMainFormLook look;
        look.SkinName = skin.toStdString() + "MainForm";
        return look;
    });
}

} // namespace

TALVANE_GALLERY_PAGE(TAddWebTabForm)
{
    for (const QString& skin : gallery.Skins()) {
        UseWebTabSkin(skin);
        {
            auto* form = new TAddWebTabForm(nullptr, ui::UIProgramFolder());
            form->SetAddMode(true);
            gallery.SaveWindow(*form, QStringLiteral("TAddWebTabForm-%1-add").arg(skin));
            options::TWebTabEditorState s;
            s.Name = "企业邮箱";
            s.URL = "https://mail.example.com/login?user=[%LoginName%]";
            s.Post = true;
            s.Fields = { { "user", "[%LoginName%]" }, { "pass", "[%Password%]" } };
            s.Login = options::TWebTabLogin::CustomLoginCustomPassword;
            s.CustomLoginName = "zhangsan";
            s.CustomPassword = "secret";
            s.TabTypeIndex = 1;
            form->SetState(s);
            gallery::Settle();
            gallery.SaveWindow(*form, QStringLiteral("TAddWebTabForm-%1-post").arg(skin));
            delete form;
        }
        {
            auto* form = new TAddWebTabForm(nullptr, ui::UIProgramFolder());
            form->SetAddMode(false);
            form->SetCaption("修改Web标签");
            settings::TWebPanel server;
            server.Name = "公司新闻";
            server.URL = "http://news.example.com/";
            server.TabType = "0";
            server.UserIMLoginName = server.UserIMPassword = true;
            form->SetState(options::EditorStateOf(server));
            gallery::Settle();
            gallery.SaveWindow(*form, QStringLiteral("TAddWebTabForm-%1-server").arg(skin));
            delete form;
        }
    }
    ui::SetMainFormLookProvider({});
}

TALVANE_GALLERY_PAGE(TMainFormWebPanels)
{
    programrun::Run run("gallery-webpanels", talvane::GetProgramFolder());
    if (!run.Ok())
        throw std::runtime_error("no folder for the main window");
    gallery::ProgramFolderOf folder(run.Home());
    if (!run.StartServer({ "--teams", "1", "--team-members", "5" }))
        throw std::runtime_error("no loopback server");
    run.SaveAutoLogin("10001", "123456");
    shell::TMainForm form(gallery::QuietMainForm());
    form.resize(263, 597);
    // The server answers the program's own request for web tabs (none) after the login; the
    // page's tabs go in after that answer, which would otherwise take them away again.
    TTalvaneClient& client = form.TalvaneClient();
    bool tabsAnswered = false;
    auto programsHandler = client.Services().OnGetWebTabs;
    client.Services().OnGetWebTabs = [&tabsAnswered, programsHandler](TTalvaneClient& c, int count, std::vector<TWebTabRecord> tabs) {
        if (programsHandler)
            programsHandler(c, count, std::move(tabs));
        tabsAnswered = true;
    };
    form.show();
    if (!gallery::PumpUntil([&form] { return form.FriendListLoaded(); }, 20000))
        throw std::runtime_error("the friend list did not arrive");
    if (!gallery::PumpUntil([&tabsAnswered] { return tabsAnswered; }, 20000))
        throw std::runtime_error("the server did not answer the web tabs");
    client.Services().OnGetWebTabs = programsHandler;
    // The server's web tabs and its advertisement, as they arrive after login.
    std::vector<TWebTabRecord> tabs(2);
    tabs[0].Name = "邮箱";
    tabs[0].URL = "http://127.0.0.1:9/mail?u=[%LoginName%]";
    tabs[0].NavigateType = "GET";
    tabs[0].TabType = "1";
    tabs[1].Name = "新闻";
    tabs[1].URL = "http://127.0.0.1:9/news";
    tabs[1].NavigateType = "GET";
    tabs[1].TabType = "0";
    if (client.Services().OnGetWebTabs)
        client.Services().OnGetWebTabs(client, int(tabs.size()), tabs);
    client.Services().MainFormAdEnabled = true;
    client.Services().MainFormAdURL = "http://127.0.0.1:9/ad.html";
    client.Services().MainFormAdHeight = 40;
    client.Services().WebSearchEnabled = true;
    client.Services().WebSearchURL = "http://127.0.0.1:9/?q=[%KeyWord%]";
    client.Services().WebSearchKeyWord = "输入关键字搜索";
    form.TalvaneClientReceivedAdversement();
    gallery::Settle();
    for (const QString& skin : gallery.Skins()) {
        form.ChooseSkin(skin.toStdString());
        gallery::Settle();
        gallery.SaveWindow(form, "TMainForm-" + skin + "-webpanels");
    }
    // The advertisement off: the pane collapses and the search box moves up.
    client.Services().MainFormAdEnabled = false;
    form.TalvaneClientReceivedAdversement();
    gallery::Settle();
    gallery.SaveWindow(form, "TMainForm-Vista-webpanels-noad");
    // The search box off: the personal-page button ends the advertisement's row.
    client.Services().MainFormAdEnabled = true;
    client.Services().WebSearchEnabled = false;
    form.TalvaneClientReceivedAdversement();
    gallery::Settle();
    for (const QString& skin : gallery.Skins()) {
        form.ChooseSkin(skin.toStdString());
        gallery::Settle();
        gallery.SaveWindow(form, "TMainForm-" + skin + "-webpanels-nosearch");
    }
    // Neither: the strip takes no row and the button ends the mailbox's.
    client.Services().MainFormAdEnabled = false;
    form.TalvaneClientReceivedAdversement();
    for (const QString& skin : gallery.Skins()) {
        form.ChooseSkin(skin.toStdString());
        gallery::Settle();
        gallery.SaveWindow(form, "TMainForm-" + skin + "-webpanels-nostrip");
    }
}
