// The account windows in every skin: the password change (filled in, waiting for the server,
// a refusal with its box), the update window (downloading, done), the mail-check settings
// (GET, POST with fields), the password recovery without an address, and the about box.
#include "tools/gallery/Gallery.h"

#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBoxForm.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/account/AboutFrm.h"
#include "ui/windows/account/AccountWindows.h"
#include "ui/windows/account/AutoUpdateFrm.h"
#include "ui/windows/account/ChangePassFrm.h"
#include "ui/windows/account/FindPasswordFrm.h"
#include "ui/windows/account/Pop3ServerFrm.h"

#include <QLabel>
#include <QLineEdit>

using namespace talvane;
using namespace talvane::windows;

namespace {

// Renders the account windows in each skin, feeding them fixed values instead of a login, a server
// or a download. Every page follows the same round: choose the skin, create the form, bring it
// into a state, save a picture, delete the form and let events settle. The skin travels through a
// look provider shared by the whole process, so it is set before the form is constructed and
// cleared when the page ends. The mail settings reach their form through a host object that is
// handled in the same way.
void UseAccountSkin(const QString& skin)
{
    ui::SetMainFormLookProvider([skin] {
        ui::TMainFormLook look;
        look.SkinName = skin.toStdString() + "MainForm";
        return look;
    });
}

// The new password is fixed, so the confirmation alone decides the case: "newpass2" differs from
// it and "newpass1" matches.
void FillPasswords(TChangePassForm& form, const char* confirmation)
{
    form.edOldPassword->setText(QStringLiteral("oldpass"));
    form.edPassword->setText(QStringLiteral("newpass1"));
    form.edConfirmPassword->setText(QString::fromLatin1(confirmation));
}

} // namespace

TALVANE_GALLERY_PAGE(TChangePassForm)
{
    for (const QString& skin : gallery.Skins()) {
        UseAccountSkin(skin);
        auto* form = new TChangePassForm();
        form->SetPreviewActive(true);
        gallery.SaveWindow(*form, QStringLiteral("TChangePassForm-%1-empty").arg(skin));
        // The refusal: the confirmation differs (no client is asked).
        FillPasswords(*form, "newpass2");
        // The click goes through the form's own handler, so the picture shows the refusal the form
        // itself produces.
        form->btOK->click();
        gallery.SaveWindow(*form, QStringLiteral("TChangePassForm-%1-error").arg(skin));
        // The box is looked for among the form's children; if there is none, only its picture is
        // left out. It is closed before the next state is set up.
        if (ui::TTalvaneMessageBoxForm* box = form->findChild<ui::TTalvaneMessageBoxForm*>()) {
            gallery.SaveWindow(*box, QStringLiteral("TChangePassForm-%1-error-box").arg(skin));
            box->close();
        }
        // The wait's look: buttons off, the countdown on OK.
        FillPasswords(*form, "newpass1");
        // The waiting state is set by hand, with 9 as a sample count, so no click is made and no
        // request has to be running.
        form->btOK->setText(QString::fromStdString(CountdownCaption(form->Text("StrUpdatePass"), 9)));
        form->btOK->setEnabled(false);
        form->btCancel->setEnabled(false);
        gallery.SaveWindow(*form, QStringLiteral("TChangePassForm-%1-waiting").arg(skin));
        // The form goes before the next skin is chosen, so two skins never have a form open at
        // once.
        delete form;
        gallery::Settle();
    }
    // Clears the provider so that the pages that follow do not inherit the last skin.
    ui::SetMainFormLookProvider({});
}

TALVANE_GALLERY_PAGE(TAutoUpdateForm)
{
    for (const QString& skin : gallery.Skins()) {
        UseAccountSkin(skin);
        // No address: nothing is fetched; the states come through the download's reports.
        auto* form = new TAutoUpdateForm("");
        form->SetPreviewActive(true);
        form->show();
        // 1573376 of 4194304 bytes, about 37.5 percent. The extra 512 bytes make the received
        // amount no whole number of kilobytes, which shows how the form rounds it.
        form->DownloadProgress(1536 * 1024 + 512, 4096 * 1024);
        gallery.SaveWindow(*form, QStringLiteral("TAutoUpdateForm-%1-downloading").arg(skin));
        // The full count is reported before the end, the order in which a finished download would
        // arrive.
        form->DownloadProgress(4096 * 1024, 4096 * 1024);
        form->DownloadDone("/opt/ostrelo/ClientSetup.exe", "", true);
        gallery.SaveWindow(*form, QStringLiteral("TAutoUpdateForm-%1-done").arg(skin));
        delete form;
        gallery::Settle();
    }
    ui::SetMainFormLookProvider({});
}

TALVANE_GALLERY_PAGE(TPop3ServerForm)
{
    settings::TDefaultConfig config;
    config.POP3Server = "pop.example.com";
    config.POP3Port = 110;
    config.POP3User = "zhangsan";
    config.POP3Pass = "secret";
    config.POP3URL = "http://mail.example.com/login.php";
    config.POP3PostFields = "user=[%LoginName%],pass=[%Password%],lang=zh";
    for (const QString& skin : gallery.Skins()) {
        UseAccountSkin(skin);
        // 0 gives the picture named "get" and 1 the one named "post"; all other settings stay the
        // same, so the pictures differ by the type alone.
        for (int type : { 0, 1 }) {
            config.POP3NavigateType = type;
            // The lambda holds its own copy of config, so it must be installed again after each
            // change of type, and before the form is constructed.
            AccountWindowsHost().MailSettings = [config] { return config; };
            auto* form = new TPop3ServerForm();
            form->SetPreviewActive(true);
            gallery.SaveWindow(*form, QStringLiteral("TPop3ServerForm-%1-%2").arg(skin, type ? "post" : "get"));
            delete form;
        }
        gallery::Settle();
    }
    // Resets the whole host, which drops the sample settings together with the lambda.
    AccountWindowsHost() = {};
    ui::SetMainFormLookProvider({});
}

TALVANE_GALLERY_PAGE(TFindPasswordForm)
{
    for (const QString& skin : gallery.Skins()) {
        UseAccountSkin(skin);
        auto* form = new TFindPasswordForm();
        form->SetPreviewActive(true);
        // The page supplies no address at all, and this is the state it records.
        gallery.SaveWindow(*form, QStringLiteral("TFindPasswordForm-%1-no-address").arg(skin));
        delete form;
        gallery::Settle();
    }
    ui::SetMainFormLookProvider({});
}

TALVANE_GALLERY_PAGE(TAboutForm)
{
    for (const QString& skin : gallery.Skins()) {
        UseAccountSkin(skin);
        auto* form = new TAboutForm();
        form->SetPreviewActive(true);
        gallery.SaveWindow(*form, QStringLiteral("TAboutForm-%1-logged-out").arg(skin));
        // The labels are filled in directly, since no login stands behind this page. The picture
        // before this one shows the form as constructed.
        form->LblVersion->setText(QStringLiteral("Ostrelo 版本号：2.4.1.0"));
        form->Label2->setText(QStringLiteral("欢迎使用本公司即时通讯服务"));
        gallery.SaveWindow(*form, QStringLiteral("TAboutForm-%1-logged-in").arg(skin));
        delete form;
        gallery::Settle();
    }
    ui::SetMainFormLookProvider({});
}
