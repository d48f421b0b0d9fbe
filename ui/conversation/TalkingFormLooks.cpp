// The chat window's own background picture and window colour: read when it opens, chosen from
// the background picker and the colour menu, stored per contact or team in the user folder;
// and the screen capture, whose picture lands in the input.
#include "ui/conversation/TalkingFrm.h"

#include "ui/conversation/ChatView.h"
#include "ui/conversation/logic/ChatBlocks.h"
#include "ui/conversation/logic/ChatLooks.h"
#include "ui/conversation/logic/PictureFaces.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "platform/Log.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneRichEdit.h"
#include "ui/windows/capture/CaptureWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QColorDialog>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace talvane::conversation {

namespace {

// Empty when nobody is logged in, and LoadBackground takes the empty Element as its sign to stop.
// Otherwise the element is built from the team flag, the login name and the team ID, so each
// contact or team keeps its own looks.
TChatLooksPlace LooksPlaceOf(const TTalkingForm& form)
{
    TTalvaneClient& client = form.Host().Client();
    if (client.Session().LoginName().empty())
        return {};
    return { client.Settings().GetUserFolder(), GetProgramFolder(),
        ChatLooksElement(form.IsTeam(), form.LoginName(), form.TeamID()) };
}

QIcon ColorMenuPicture(ui::TColor color)
{
    QPixmap picture(16, 16);
    // A new QPixmap has undefined pixels until it is filled, so this comes before any painting.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(ui::ToQColor(8421504));
    painter.setBrush(ui::ToQColor(color));
    // Larger than the picture: the grey line shows at the top and left edges only.
    painter.drawRect(0, 0, 17, 17);
    return QIcon(picture);
}

// The colour dialog's custom colours as it keeps them.
std::vector<std::string> CustomColorEntries()
{
    std::vector<std::string> entries;
    // These colours are static in QColorDialog: no dialog has to be open to read them, and a
    // colour defined from one chat window is offered in the others too. The index goes into each
    // entry, so a colour keeps its slot.
    for (int i = 0; i < QColorDialog::customCount(); ++i)
        entries.push_back(ChatCustomColorEntry(i, ui::FromQColor(QColorDialog::customColor(i))));
    return entries;
}

} // namespace

// The background goes first, so FBackGroundImage is already set when LoadWindowColor ends in
// ApplySkinColor.
void TTalkingForm::LoadLooks()
{
    LoadBackground();
    LoadWindowColor();
}

void TTalkingForm::LoadBackground()
{
    const TChatLooksPlace place = LooksPlaceOf(*this);
    if (place.Element.empty())
        return;
    FBackGroundImage = LoadChatBackground(place);
    // Before the view is ready the path only waits in FBackGroundImage; a later ApplySkinColor,
    // such as the one in LoadWindowColor, comes after it is set.
    if (WebBrowser && WebBrowser->IsReady())
        ApplySkinColor(FWindowColor);
}

// There is no early return here, unlike in LoadBackground: ApplySkinColor runs even when the place
// is empty. The program's main colour is passed to the loader, which also reports whether the
// colour is this chat's own.
void TTalkingForm::LoadWindowColor()
{
    const ui::TColor main = Host().UIMainColor();
    const TChatWindowColor stored = LoadChatWindowColor(LooksPlaceOf(*this), main);
    FWindowColor = stored.Color;
    FHasOwnColor = stored.Own;
    ApplySkinColor(FWindowColor);
}

// The colour is passed on unchanged, so only the picture differs. The window is repainted before
// the choice is stored.
void TTalkingForm::SetBackground(const std::string& path)
{
    FBackGroundImage = path;
    ApplySkinColor(FWindowColor);
    SaveChatBackground(LooksPlaceOf(*this), FBackGroundImage);
}

void TTalkingForm::ChooseWindowColor(ui::TColor color)
{
    ApplySkinColor(color);
    // Both this call and the comparison below read FWindowColor, not the argument, so
    // ApplySkinColor has to run first. Choosing the main colour itself leaves FHasOwnColor false.
    SaveChatWindowColor(LooksPlaceOf(*this), FWindowColor);
    FHasOwnColor = FWindowColor != Host().UIMainColor();
}

void TTalkingForm::spbSelUIColorClick()
{
    // Opens one pixel below the button: with a height of 24 the menu starts at y = 25. Showing it
    // emits aboutToShow, which runs ppColorsPopup first.
    ppColors->popup(spbSelUIColor->mapToGlobal(QPoint(0, spbSelUIColor->height() + 1)));
}

void TTalkingForm::ppColorsPopup()
{
    // Every item but the last two (a separator and the more-colours item) is made anew.
    const QList<QAction*> actions = ppColors->actions();
    // On the first opening there are only the two fixed items, 0 + 2 < 2 is false and nothing is
    // removed. With 5 actions, those at 0, 1 and 2 go. The loop walks a copy of the list, so
    // removing does not shift the indexes.
    for (qsizetype i = 0; i + 2 < actions.size(); ++i) {
        ppColors->removeAction(actions[i]);
        actions[i]->deleteLater();
    }
    // The first action left is the separator. Each colour is inserted directly before it, which
    // keeps the colours in the order of the list.
    QAction* before = ppColors->actions().isEmpty() ? nullptr : ppColors->actions().first();
    std::string caption = Host().MainText("StrColor");
    if (caption.empty())
        caption = windows::WindowText(Host().LanguageFile(), "TMainForm", "StrColor", "颜色");
    for (const TColorMenuItem& item : ChatColorMenuItems(CustomColorEntries(), FWindowColor)) {
        auto* a = new QAction(QString::fromStdString(caption + std::to_string(item.Index)), ppColors);
        a->setData(QVariant::fromValue<quint32>(item.Color));
        a->setEnabled(item.Enabled);
        a->setCheckable(item.Checked);
        a->setChecked(item.Checked);
        // The current colour shows a check mark in place of its colour square.
        if (!item.Checked)
            a->setIcon(ColorMenuPicture(item.Color));
        const ui::TColor color = item.Color;
        connect(a, &QAction::triggered, this, [this, color] { ChooseWindowColor(color); });
        ppColors->insertAction(before, a);
    }
}

void TTalkingForm::spbBackgroundClick()
{
    // The picker answers later, when this window may already be closed; the QPointer is null by
    // then and the choice is dropped.
    QPointer<TTalkingForm> self(this);
    windows::ShowBackgroundPicker(spbBackground, [self](const std::string& path) {
        if (!self)
            return;
        self->SetBackground(path);
        self->activateWindow();
        self->RichEdInputer->setFocus();
    });
}

void TTalkingForm::CaptureScreen()
{
    QPointer<TTalkingForm> self(this);
    windows::ShowCaptureScreen(this, [self](const std::string& fileName, const std::string& digest) {
        if (self)
            self->InsertPicture(fileName, digest);
    });
}

void TTalkingForm::SendPicture()
{
    QPointer<TTalkingForm> self(this);
    windows::ChooseChatPicture(this,
        [self](const std::string& fileName, const std::string& digest) {
            if (self)
                self->InsertPicture(fileName, digest);
        },
        [self](const std::string& reason) {
            // Checked before anything else, because the caption, the text and the box's parent all
            // come from the window.
            if (!self)
                return;
            std::string caption = self->Host().MainText("StrError");
            if (caption.empty())
                caption = "错误";
            ui::ShowMessageBox(self, caption, self->texts_.StrSendImage + reason, ui::TBoxIcon::Error);
        });
}

// Registers the picture under its digest first, since InsertFace needs the index that this yields.
// On either failure the input is left without focus and only the log tells why.
void TTalkingForm::InsertPicture(const std::string& fileName, const std::string& digest)
{
    const int index = ChatPictureFaces().Add(digest, fileName);
    if (index < 0) {
        platform::Log(platform::LogLevel::Warning, "chat", "a picture without a digest stays out of the input: " + fileName);
        return;
    }
    try {
        InsertFace(fileName, index);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "chat", std::string("the picture is not in the input: ") + e.what());
        return;
    }
    activateWindow();
    RichEdInputer->setFocus();
}

// The colour menu: its custom colours are made each time it opens.
void TTalkingForm::BuildColorsMenu()
{
    ppColors = new QMenu(this);
    ppColors->setObjectName(QStringLiteral("ppColors"));
    // The separator and the item after it must stay the last two actions: ppColorsPopup removes
    // everything before them.
    ppColors->addSeparator();
    QAction* more = ppColors->addAction(QString::fromStdString(
        windows::WindowText(Host().LanguageFile(), "TTalkingFormColors", "miMoreColors", "更多颜色(&O)...")));
    more->setObjectName(QStringLiteral("miMoreColors"));
    connect(more, &QAction::triggered, this, [this] { miMoreColorsClick(); });
    connect(ppColors, &QMenu::aboutToShow, this, [this] { ppColorsPopup(); });
}

void TTalkingForm::miMoreColorsClick()
{
    // One colour dialog per window: a second click brings the open one forward.
    if (colorDialog_) {
        colorDialog_->raise();
        colorDialog_->activateWindow();
        return;
    }
    auto* dialog = new QColorDialog(ui::ToQColor(FWindowColor), this);
    dialog->setObjectName(QStringLiteral("ColorDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    colorDialog_ = dialog;
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& chosen) {
        if (chosen.isValid())
            ChooseWindowColor(ui::FromQColor(chosen));
    });
    // Returns at once; the choice arrives through colorSelected. Cancelling does not emit that
    // signal, so the colour stays as it was.
    dialog->open();
}

} // namespace talvane::conversation
