// The screen capture window over a drawn desktop in its three states, the background picker
// with a framed entry, and a chat window with a background picture and a colour of its own,
// in each skin.
#include "tools/gallery/Gallery.h"
#include "core/session/ClientStateForTests.h"

#include "core/session/TalvaneClient.h"
#include "ui/controls/TalvaneColors.h"
#include "ui/controls/TalvaneRichEdit.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/conversation/ChatView.h"
#include "ui/conversation/StandaloneChatHost.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/TalkingFrm.h"
#include "ui/windows/capture/CaptureWindows.h"
#include "ui/windows/capture/CopyScreenFrm.h"
#include "ui/windows/capture/SelBackFrm.h"

#include <QApplication>
#include <QColorDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

using namespace talvane;

namespace {

// A desktop of two windows and a red mark, so the read-outs have something to show.
QImage GalleryDesktop()
{
    // The size and the shapes are fixed because the capture page aims its mouse positions at them.
    QImage image(1024, 700, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor("#3a6ea5"));
    p.fillRect(QRect(120, 160, 420, 300), QColor("#f0f0f0"));
    p.fillRect(QRect(120, 160, 420, 26), QColor("#2b579a"));
    p.setPen(Qt::white);
    p.drawText(QRect(128, 160, 400, 26), Qt::AlignVCenter, QStringLiteral("文档 - 编辑器"));
    p.setPen(Qt::black);
    // The eight lines start at y 220 and are 24 apart, so the last sits at 388, inside the window
    // that ends at 460.
    for (int i = 0; i < 8; ++i)
        p.drawText(QPoint(140, 220 + i * 24), QStringLiteral("第 %1 行：一些要截取的文字。").arg(i + 1));
    p.fillRect(QRect(600, 260, 300, 200), QColor("#fffbe0"));
    // Covers x 700 to 739 and y 320 to 359; the capture page's first pointer position, (710, 330),
    // falls inside it.
    p.fillRect(QRect(700, 320, 40, 40), QColor(255, 0, 0));
    return image;
}

// Takes the place of the real screen, so the pictures come out the same on every machine,
// offscreen too.
class TGalleryDesktopSource : public windows::ICapturePictureSource {
public:
    windows::TCapturePicture Grab() override { return { GalleryDesktop(), 0, 0 }; }
};

void GalleryMouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::NoButton)
{
    // Only a press reports its button as held. A release no longer counts the button let go, as Qt
    // does it, and moves are sent with none.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::MouseButtons() : button;
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    // sendEvent delivers at once, so the handler has run when this returns and the event can live
    // on the stack.
    QApplication::sendEvent(&w, &e);
}

} // namespace

TALVANE_GALLERY_PAGE(TCopyScreenForm)
{
    // The host is filled before the window is opened, so the window finds the drawn desktop and
    // the colour from the start.
    windows::TCaptureWindowsHost& host = windows::CaptureWindowsHost();
    host.PictureSource = [] { return std::make_unique<TGalleryDesktopSource>(); };
    host.LanguageFile = [] { return ui::UIProgramFolder() + "Languages/CHT.ini"; };
    host.UIMainColor = [] { return ui::TColor(0xB07830); };
    windows::TCopyScreenForm* form = windows::ShowCaptureScreen(nullptr, {});
    if (!form)
        return;
    // No button has been pressed yet: this is the state without a selection, with the pointer over
    // the red square.
    GalleryMouse(*form, QEvent::MouseMove, { 710, 330 });
    gallery::Settle();
    gallery.SaveWindow(*form, "TCopyScreenForm-none");
    // Press and move without a release keep the drag open for the picture. From (130, 200) to
    // (470, 380) the pointer covers 340 x 180.
    GalleryMouse(*form, QEvent::MouseButtonPress, { 130, 200 }, Qt::LeftButton);
    GalleryMouse(*form, QEvent::MouseMove, { 470, 380 });
    gallery::Settle();
    gallery.SaveWindow(*form, "TCopyScreenForm-dragging");
    // The release comes at the point where the drag stopped, so the selection keeps its size; the
    // pointer then moves inside it.
    GalleryMouse(*form, QEvent::MouseButtonRelease, { 470, 380 }, Qt::LeftButton);
    GalleryMouse(*form, QEvent::MouseMove, { 300, 300 });
    gallery::Settle();
    gallery.SaveWindow(*form, "TCopyScreenForm-fixed");
    // The pointer over the panel sends it to the other side.
    GalleryMouse(*form, QEvent::MouseMove, { 20, 20 });
    gallery::Settle();
    gallery.SaveWindow(*form, "TCopyScreenForm-fixed-panel-right");
    // The window closes and events settle before the host is emptied, so it does not lose its
    // sources while still open.
    form->close();
    gallery::Settle();
    host = {};
}

TALVANE_GALLERY_PAGE(TSelBackForm)
{
    windows::TCaptureWindowsHost& host = windows::CaptureWindowsHost();
    host.LanguageFile = [] { return ui::UIProgramFolder() + "Languages/CHT.ini"; };
    host.ProgramFolder = [] { return ui::UIProgramFolder(); };
    const std::pair<const char*, ui::TColor> looks[] = { { "Vista", 0xB07830 }, { "Xp", 0x3C8C3C } };
    for (const auto& [skin, color] : looks) {
        // Copies the colour into the lambda, which outlives this round of the loop; a structured
        // binding cannot be captured by plain name before C++20.
        host.UIMainColor = [color = color] { return color; };
        windows::TSelBackForm* picker = windows::ShowBackgroundPicker(nullptr, {});
        gallery::Settle();
        gallery.SaveWindow(*picker, QStringLiteral("TSelBackForm-%1-normal").arg(skin));
        // The hover and the press use different points, so the two pictures show different places
        // in the picker.
        GalleryMouse(*picker, QEvent::MouseMove, { 60, 80 });
        gallery::Settle();
        gallery.SaveWindow(*picker, QStringLiteral("TSelBackForm-%1-hover").arg(skin));
        // The pointer moves to the spot before it is pressed there, as a real mouse would.
        GalleryMouse(*picker, QEvent::MouseMove, { 150, 180 });
        GalleryMouse(*picker, QEvent::MouseButtonPress, { 150, 180 }, Qt::LeftButton);
        gallery::Settle();
        gallery.SaveWindow(*picker, QStringLiteral("TSelBackForm-%1-pressed").arg(skin));
        // The picker is deleted here, so the next skin starts with a new one and no pressed state.
        delete picker;
    }
    host = {};
}

TALVANE_GALLERY_PAGE(TTalkingFormLooks)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    TTalvaneClient client;
    // A login of the gallery's own: its user folder holds the two files this page writes.
    TClientStateForTests::SetLoginName(client, "gallery");
    // Declared after the client it refers to, so it is destroyed before it.
    conversation::TStandaloneChatHost host(client);
    for (const QString& skin : gallery.Skins()) {
        conversation::TTalkingForm* form = conversation::OpenTalkingForm("10002", true);
        if (!form)
            return;
        form->SetSkinName(skin.toStdString());
        form->resize(640, 480);
        // Waits up to 30 seconds for the chat view, and goes on with the background and colour
        // even if it is not ready by then.
        gallery::PumpUntil([form] { return form->IsViewReady(); }, 30000);
        // Xp gets picture 4 and the other skin picture 2, each with its own window colour below,
        // so the two pictures are easy to tell apart.
        form->SetBackground(ui::UIProgramFolder() + "Back/" + (skin == "Xp" ? "4" : "2") + ".jpg");
        form->ChooseWindowColor(skin == "Xp" ? 0x8060C0 : 0x4080C0);
        form->RichEdInputer->setPlainText(QStringLiteral("换了背景和颜色的聊天窗口"));
        // Gives the chat view time to load and paint the background before the window is saved.
        gallery::PumpFor(1500);
        gallery.SaveWindow(*form, QStringLiteral("TTalkingForm-%1-looks").arg(skin));
        // The colour menu with two custom colours, one of them the window's.
        QColorDialog::setCustomColor(0, ui::ToQColor(0x4080C0));
        QColorDialog::setCustomColor(1, ui::ToQColor(0x8060C0));
        // The menu is brought up through the form's own method first, and only then saved.
        form->ppColorsPopup();
        gallery.SaveWidget(*form->ColorsMenu(), QStringLiteral("TTalkingForm-%1-ppColors").arg(skin));
        // Background and colour are put back before the window closes, so the next skin, which
        // opens the same contact, does not start from this one's look.
        form->SetBackground({});
        form->ChooseWindowColor(host.UIMainColor());
        conversation::CloseAllTalkingForms();
        gallery::Settle();
    }
}
