// Gallery pages of the skinned controls and the skinned window.
#include "tools/gallery/Gallery.h"

#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneHint.h"
#include "ui/controls/TalvaneMessageBoxForm.h"
#include "ui/controls/TalvaneRadioGroup.h"
#include "ui/controls/TalvaneSkinFrm.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

using namespace talvane::ui;

namespace {

// A small host in the default form colour, so see-through parts show what lies behind.
struct ControlsHost {
    // The pages parent their controls to this member with plain new, so Qt deletes them when the
    // host leaves scope.
    QWidget widget;
    explicit ControlsHost(int w, int h)
    {
        widget.setFixedSize(w, h);
        widget.setAutoFillBackground(true);
        // palette() gives read-only access, so the palette is copied, changed and set back on the
        // widget.
        QPalette p = widget.palette();
        p.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
        widget.setPalette(p);
    }
};

// Makes a widget believe the mouse has entered it, without moving the real pointer. sendEvent
// delivers at once, so the hover has been handled on return. A 78 by 21 button gets the point (39,
// 10.5).
void Hover(QWidget& w)
{
    const QPointF at(w.width() / 2.0, w.height() / 2.0);
    QEnterEvent e(at, at, w.mapToGlobal(at));
    QApplication::sendEvent(&w, &e);
}

// Puts a button in one of the states the gallery shows.
void ShowState(QAbstractButton& b, const std::string& state)
{
    // Only the focused state takes the focus the shown window hands its first button.
    if (state != "focused")
        b.setFocusPolicy(Qt::NoFocus);
    // A name without a branch here, such as "normal", "focused" or "tinted", leaves the button as
    // it is, and the caller adds whatever else that state needs.
    if (state == "hot")
        Hover(b);
    else if (state == "pressed") {
        // The enter event comes first because a button pressed with the mouse also has the mouse
        // over it.
        Hover(b);
        // setDown only changes the pressed look. It emits neither pressed nor clicked, so no
        // handler runs.
        b.setDown(true);
    } else if (state == "disabled")
        b.setEnabled(false);
}

// Draws a small disc on a foot, outlined in a darker shade of the given colour, so the pages need
// no picture files.
QImage SampleIcon(const QColor& color)
{
    QImage img(16, 16, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be cleared before anything is drawn on it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color.darker(150), 1));
    p.setBrush(color);
    // The half-pixel offsets put the one-pixel outline exactly on pixel columns and rows: an edge
    // at 2.5 covers 2 to 3 instead of blurring over two columns.
    p.drawEllipse(QRectF(2.5, 1.5, 11, 11));
    p.drawRect(QRectF(6.5, 12.5, 3, 2));
    return img;
}

QIcon SampleQIcon(const QColor& color) { return QIcon(QPixmap::fromImage(SampleIcon(color))); }

// Sends one mouse event at a point given in the widget's own coordinates. The global position is
// worked out from it, so both always agree.
void MouseAt(QWidget& w, QEvent::Type type, const QPoint& at, Qt::MouseButton button = Qt::NoButton)
{
    // A mouse event carries the button that caused it and, separately, the buttons held down. Only
    // a press reports its button as held; a move reports none, so it reads as hovering and not as
    // dragging.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons();
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

} // namespace

TALVANE_GALLERY_PAGE(TTalvaneButton)
{
    // Each state gets a fresh host and button, so nothing set for one picture carries over into
    // the next.
    for (const char* state : { "normal", "hot", "pressed", "disabled", "focused", "tinted" }) {
        ControlsHost host(110, 33);
        auto* b = new TTalvaneButton(QStringLiteral("确定"), &host.widget);
        // The button sits centred: (110 - 78) / 2 = 16 and (33 - 21) / 2 = 6.
        b->setGeometry(16, 6, 78, 21);
        b->SetTransparent(true);
        const std::string s = state;
        ShowState(*b, s);
        // ShowState left this button its focus policy; being the default button is added here. The
        // tint is likewise a matter for this page, since ShowState does not know it.
        if (s == "focused")
            b->setDefault(true);
        else if (s == "tinted")
            b->ApplySkinColor(RGBColor(0x3C, 0xA0, 0x50));
        gallery.SaveWindow(host.widget, QStringLiteral("TTalvaneButton-%1").arg(state));
    }
}

TALVANE_GALLERY_PAGE(TTalvaneSingleImageButton)
{
    for (const char* state : { "normal", "hot", "pressed", "disabled" }) {
        ControlsHost host(96, 36);
        auto* b = new TTalvaneSingleImageButton(&host.widget);
        b->setGeometry(12, 6, 72, 24);
        b->SetTransparent(true);
        // Every state index gets a picture before ShowState picks the state. Index 3 is grey and
        // the others share one blue picture, so any further difference between the blue ones comes
        // from the control's own drawing.
        for (int i = 0; i < kButtonStates; ++i)
            b->SetBitmap(static_cast<TButtonState>(i), SampleIcon(i == 3 ? QColor("#a0a0a0") : QColor("#2f7fd6")));
        ShowState(*b, state);
        gallery.SaveWindow(host.widget, QStringLiteral("TTalvaneSingleImageButton-%1").arg(state));
    }
}

TALVANE_GALLERY_PAGE(TTalvaneSpeedButton)
{
    for (const char* state : { "normal", "hot", "pressed", "disabled", "glyph-left", "glyph-top" }) {
        const std::string s = state;
        // The host is the button height plus 3 pixels above and below: 24 + 6 = 30, or 44 + 6 = 50
        // when the glyph stands over the text. Change it together with the geometry below.
        ControlsHost host(110, s == "glyph-top" ? 50 : 30);
        auto* b = new TTalvaneSpeedButton(&host.widget);
        b->setText(QStringLiteral("文件"));
        b->SetIcon(SampleQIcon(QColor("#e0a020")));
        b->SetDisabledIcon(SampleQIcon(QColor("#b0b0b0")));
        b->setGeometry(10, 3, 90, s == "glyph-top" ? 44 : 24);
        ShowState(*b, s);
        // For the two glyph states ShowState has only taken the focus away. The layout is chosen
        // here and the button hovered, so the arrangement is shown in the hot look.
        if (s == "glyph-left") {
            b->SetLayout(TTalvaneSpeedButton::blGlyphLeft);
            Hover(*b);
        } else if (s == "glyph-top") {
            b->SetLayout(TTalvaneSpeedButton::blGlyphTop);
            Hover(*b);
        }
        gallery.SaveWindow(host.widget, QStringLiteral("TTalvaneSpeedButton-%1").arg(state));
    }
}

TALVANE_GALLERY_PAGE(TTalvaneRoundBorderPanel)
{
    for (const char* state : { "normal", "tinted" }) {
        ControlsHost host(140, 70);
        auto* panel = new TTalvaneRoundBorderPanel(&host.widget);
        panel->setGeometry(10, 10, 120, 50);
        panel->SetBorderColor(RGBColor(0x7F, 0x9D, 0xB9));
        panel->SetBackColor(clWhite);
        // state is a plain char pointer, so it is wrapped in a std::string to compare the text and
        // not the address. The tint comes after the border and back colours, to show what it makes
        // of them.
        if (std::string(state) == "tinted")
            panel->ApplySkinColor(RGBColor(0xD0, 0x60, 0x30));
        gallery.SaveWindow(host.widget, QStringLiteral("TTalvaneRoundBorderPanel-%1").arg(state));
    }
}

TALVANE_GALLERY_PAGE(TSingleBorderHintWindow)
{
    // The hint is a window of its own and is saved directly, without a host.
    TSingleBorderHintWindow hint;
    const QString text = QStringLiteral("张三 (10001)\n在线 - 正在开会");
    // The rectangle is measured from the very text that is shown later. moveTopLeft then shifts it
    // without changing the measured size.
    QRect r = hint.CalcHintRect(300, text);
    r.moveTopLeft(QPoint(20, 20));
    hint.ActivateHint(r, text);
    gallery.SaveWindow(hint, QStringLiteral("TSingleBorderHintWindow-normal"));
}

TALVANE_GALLERY_PAGE(TTalvaneHoverImage)
{
    ControlsHost host(40, 40);
    auto* image = new TTalvaneHoverImage(&host.widget);
    // The 16 pixel sample is doubled to fill the 32 by 32 control exactly, which leaves a 4 pixel
    // margin in the 40 pixel host.
    image->SetPicture(SampleIcon(QColor("#3c9a50")).scaled(32, 32));
    image->setGeometry(4, 4, 32, 32);
    gallery.SaveWindow(host.widget, QStringLiteral("TTalvaneHoverImage-normal"));
}

TALVANE_GALLERY_PAGE(TTalvaneSkinForm)
{
    for (const QString& skin : gallery.Skins()) {
        for (const char* state : { "active", "inactive", "hot", "pressed", "maximized", "dialog", "long-caption", "tinted" }) {
            const std::string s = state;
            TTalvaneSkinForm form;
            form.SetSkinName(skin.toStdString());
            form.setWindowTitle(s == "long-caption"
                    ? QStringLiteral("一个很长很长的窗口标题，放不下时在末尾截断并加上省略号 Ostrelo")
                    : QStringLiteral("Ostrelo 窗口"));
            form.resize(360, 240);
            // The active look is set explicitly for every state but "inactive", instead of being
            // left to whichever window has the focus.
            form.SetPreviewActive(s != "inactive");
            auto* label = new QLabel(QStringLiteral("窗口内容"), &form);
            // The label starts 12 pixels inside the contents margins, which keeps it clear of the
            // frame.
            label->move(form.contentsMargins().left() + 12, form.contentsMargins().top() + 12);
            if (s == "dialog")
                form.SetSizeable(false);
            if (s == "tinted")
                form.ApplySkinColor(RGBColor(0x3C, 0xA0, 0x50));
            form.show();
            // The frame layout is read further down to aim the mouse, so the form is first shown
            // and settled.
            gallery::Settle();
            if (s == "maximized") {
                // The full-screen choice has to be made before ToggleMaximize acts on it. The
                // resize comes last, since maximizing changes the size.
                form.SetMaximizeToFullScreen(false);
                form.ToggleMaximize();
                form.resize(360, 240);   // the restore picture at a size the gallery can show
            }
            if (s == "hot")
                MouseAt(form, QEvent::MouseMove, form.FrameLayout().CloseButton.center());
            if (s == "pressed") {
                // The mouse moves onto the maximize button, then presses it. No release follows,
                // so the button is still held when the picture is taken.
                const QPoint at = form.FrameLayout().MaxButton.center();
                MouseAt(form, QEvent::MouseMove, at);
                MouseAt(form, QEvent::MouseButtonPress, at, Qt::LeftButton);
            }
            gallery.SaveWindow(form, QStringLiteral("TTalvaneSkinForm-%1-%2").arg(skin, state));
        }
    }
}

TALVANE_GALLERY_PAGE(TMyInputBoxForm)
{
    for (const QString& skin : gallery.Skins()) {
        // The input box is given no skin name here, so the look provider is set before it is
        // built. The lambda holds its own copy of skin, because it may be called at any time until
        // it is replaced.
        SetMainFormLookProvider([skin] {
            TMainFormLook look;
            look.SkinName = skin.toStdString() + "MainForm";
            return look;
        });
        TMyInputBoxForm form;
        form.Setup("新建文件夹", "请输入文件夹名称：", "新文件夹", 200);
        form.SetPreviewActive(true);
        gallery.SaveWindow(form, QStringLiteral("TMyInputBoxForm-%1-normal").arg(skin));
    }
    // The provider is global; clearing it keeps the last skin from reaching the pages that run
    // afterwards.
    SetMainFormLookProvider({});
}

TALVANE_GALLERY_PAGE(TRadioGroup)
{
    // The team alert types as the team options offer them, the second chosen.
    ControlsHost host(330, 150);
    auto* group = new TRadioGroup(&host.widget);
    group->setTitle(QStringLiteral("消息设置"));
    group->setGeometry(8, 8, 314, 134);
    group->SetItems({ QStringLiteral("接收并提示消息"), QStringLiteral("自动弹出消息"),
        QStringLiteral("消息来时只显示消息数目"), QStringLiteral("阻止一切该群的消息") });
    // The index counts from zero, so 1 is the second entry.
    group->SetItemIndex(1);
    gallery.SaveWindow(host.widget, QStringLiteral("TRadioGroup-normal"));
}

// The program's message box in each skin, each kind of icon and buttons, a long text wrapped.
TALVANE_GALLERY_PAGE(TTalvaneMessageBoxForm)
{
    // One row per picture; name only ends up in the name of the saved picture. A new kind of box
    // needs just another row.
    const struct {
        const char* name;
        TBoxIcon icon;
        TBoxButtons buttons;
        const char* text;
    } kinds[] = {
        { "information", TBoxIcon::Information, TBoxButtons::Ok, "请选择标签图片！" },
        { "error", TBoxIcon::Error, TBoxButtons::Ok, "两次输入的新密码不一致，请重新输入。" },
        { "question", TBoxIcon::Question, TBoxButtons::OkCancel, "还有对话窗口没有关闭，确实要退出吗？" },
        { "warning", TBoxIcon::Warning, TBoxButtons::YesNo,
            "重新下载会删除已下载的文件，是否继续？这段说明写得很长，长到一行放不下，便折成几行显示在图标的右边。" },
    };
    for (const QString& skin : gallery.Skins()) {
        for (const auto& k : kinds) {
            TTalvaneMessageBoxForm box({ nullptr, "提示", k.text, k.icon, k.buttons, false });
            // The skin is named before Place, so the box is laid out with its skin already chosen.
            box.SetSkinName(skin.toStdString());
            box.Place();
            gallery.SaveWindow(box, QStringLiteral("TTalvaneMessageBoxForm-%1-%2").arg(skin, k.name));
        }
    }
}

// A menu of a skinned window, with a disabled entry and a submenu, in each skin.
TALVANE_GALLERY_PAGE(SkinnedMenu)
{
    for (const QString& skin : gallery.Skins()) {
        // The form is never shown. It names the skin and, as parent, owns the menu, which goes
        // away with it.
        TTalvaneSkinForm form;
        form.SetSkinName(skin.toStdString());
        auto* menu = new QMenu(&form);
        menu->addAction(QStringLiteral("打开主窗口"));
        QAction* off = menu->addAction(QStringLiteral("阅读消息"));
        off->setEnabled(false);
        menu->addSeparator();
        QMenu* sub = menu->addMenu(QStringLiteral("我的状态"));
        sub->addAction(QStringLiteral("在线"));
        sub->addAction(QStringLiteral("离开"));
        menu->addAction(QStringLiteral("退出"));
        // Qt normally polishes a widget when it is first shown. The menu is not popped up here, so
        // its style is applied by hand before saving.
        menu->ensurePolished();
        // Highlights the first entry as if the mouse were on it, so the picture shows the selected
        // look too.
        menu->setActiveAction(menu->actions().first());
        gallery.SaveWindow(*menu, QStringLiteral("SkinnedMenu-%1").arg(skin));
        // The submenu is a separate widget that was not opened with its parent, so it is polished
        // and saved by itself.
        sub->ensurePolished();
        gallery.SaveWindow(*sub, QStringLiteral("SkinnedMenu-%1-submenu").arg(skin));
    }
}
