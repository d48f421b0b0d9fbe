// Gallery pages of the track bar and volume controls, the page controls, the navigator and the
// browser tab strip.
#include "tools/gallery/Gallery.h"

#include "ui/controls/TalvaneIEPageControl.h"
#include "ui/controls/TalvaneNavigater.h"
#include "ui/controls/TalvanePageControl.h"
#include "ui/controls/TalvaneTrackBar.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

using namespace talvane::ui;

namespace {

// A host in the default form colour.
struct TabsHost {
    // The controls are created with this widget as their parent, so they are deleted together with
    // the host at the end of each round and need no delete of their own.
    QWidget widget;
    TabsHost(int w, int h)
    {
        widget.setFixedSize(w, h);
        // Without this a child widget does not paint its palette's Window colour; here it makes
        // sure the grey set below fills the background.
        widget.setAutoFillBackground(true);
        QPalette p = widget.palette();
        p.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
        widget.setPalette(p);
    }
};

// Draws a 16 by 16 icon: shape 0 is a circle, 1 a rounded rectangle, and any other number a
// triangle. The outline is a darker tone of the same colour.
QImage Icon(const QColor& color, int shape)
{
    QImage img(16, 16, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the area around the shape has to be cleared first.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color.darker(160), 1));
    p.setBrush(color);
    if (shape == 0)
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    else if (shape == 1)
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
    else
        p.drawPolygon(QPolygonF({QPointF(8, 1.5), QPointF(14.5, 14.5), QPointF(1.5, 14.5)}));
    return img;
}

std::vector<QImage> Icons()
{
    // Five icons; the page control below picks them with i % 5, so the two numbers belong
    // together.
    return {Icon(QColor("#4a90d9"), 0), Icon(QColor("#e0a030"), 1), Icon(QColor("#5bb35b"), 2),
        Icon(QColor("#c05bc0"), 0), Icon(QColor("#d9534f"), 1)};
}

// A left-button release on a picture button (what clicks the scroll buttons).
void Release(QWidget& w)
{
    // No press is sent first, and the buttons still held are given as none, as in a real release.
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &up);
}

// Gives a widget the hover state without moving the real pointer: an enter event at its centre is
// delivered directly.
void Enter(QWidget& w)
{
    const QPointF at(w.width() / 2.0, w.height() / 2.0);
    QEnterEvent e(at, at, w.mapToGlobal(at));
    QApplication::sendEvent(&w, &e);
}

} // namespace

TALVANE_GALLERY_PAGE(TTalvaneTrackBar)
{
    struct State {
        const char* name;
        int peak, position;
        bool enabled, thumb, tinted;
    } states[] = {
        {"empty", 0, 0, true, true, false},
        {"half", 32000, 20000, true, true, false},
        {"loud", 60000, 50000, true, true, false},
        {"no-thumb", 45000, 0, true, false, false},
        {"disabled", 60000, 30000, false, true, false},
        {"recoloured", 40000, 40000, true, true, true},
    };
    for (const State& s : states) {
        // A new host for each state, so nothing set for one picture carries over to the next.
        TabsHost host(220, 30);
        auto* bar = new TTalvaneTrackBar(&host.widget);
        bar->move(10, 5);
        bar->SetPeakValue(s.peak);
        bar->SetPosition(s.position);
        bar->SetShowTrackBar(s.thumb);
        bar->setEnabled(s.enabled);
        // The number is in blue-green-red order, with red in the low byte: 0x3060D0 is red 208,
        // green 96, blue 48.
        if (s.tinted) bar->ApplySkinColor(0x3060D0);  // a warm red-brown interface colour
        gallery.SaveWidget(host.widget, QString("TTalvaneTrackBar-%1").arg(s.name));
    }
}

TALVANE_GALLERY_PAGE(TTalvaneMasterVolumeControl)
{
    // One mixer with two lines set, shared by both controls of the first picture; the other one
    // below reports NoMixer and serves the second.
    auto fake = std::make_shared<platform::FakeMixer>();
    fake->SetLine(platform::MixerLine::Master, platform::MixerVolume{45000, 45000});
    // The two values differ here, unlike those of the master line, so the control is shown on an
    // uneven line.
    fake->SetLine(platform::MixerLine::Microphone, platform::MixerVolume{20000, 26000});
    auto none = std::make_shared<platform::FakeMixer>();
    none->SetState(platform::MixerState::NoMixer, "no mixer");
    {
        TabsHost host(220, 56);
        auto* master = new TTalvaneMasterVolumeControl(&host.widget, fake);
        auto* mic = new TTalvaneMicrophoneVolumeControl(&host.widget, fake);
        master->move(10, 5);
        mic->move(10, 31);
        // Peaks are given by hand, as no sound is being measured.
        master->SetPeakValue(38000);
        mic->SetPeakValue(12000);
        gallery.SaveWidget(host.widget, "TTalvaneMasterVolumeControl-mixer");
    }
    {
        TabsHost host(220, 56);
        auto* master = new TTalvaneMasterVolumeControl(&host.widget, none);
        auto* mic = new TTalvaneMicrophoneVolumeControl(&host.widget, none);
        master->move(10, 5);
        mic->move(10, 31);
        master->SetPeakValue(38000);
        gallery.SaveWidget(host.widget, "TTalvaneMasterVolumeControl-no-mixer");
    }
}

TALVANE_GALLERY_PAGE(TTalvanePageControl)
{
    struct State {
        const char* name;
        int pages, height, scrollClicks, active;
        bool hover, tinted;
    } states[] = {
        {"three-pages", 3, 260, 0, 0, false, false},
        {"second-page-hover-first", 3, 260, 0, 1, true, false},
        {"eight-pages-top", 8, 260, 0, 0, false, false},
        {"eight-pages-scrolled", 8, 260, 2, 4, false, false},
        {"recoloured", 4, 260, 0, 2, false, true},
    };
    const char* captions[] = {"联系人", "群组", "系统消息", "网页", "网络硬盘", "收藏", "下载", "设置"};
    for (const State& s : states) {
        TabsHost host(230, s.height);
        auto* pc = new TTalvanePageControl(&host.widget);
        // Leaves a margin of 5 on each side: 220 of the host's 230 in width, and 250 of its 260 in
        // height.
        pc->setGeometry(5, 5, 220, s.height - 10);
        pc->SetBackColor(0xF7EFE6);
        // Set before the pages, which refer to the images by index; page 5 starts over with image
        // 0.
        pc->SetImages(Icons());
        pc->SetScrollHintTexts(QStringLiteral("可上翻 %d 页"), QStringLiteral("可下翻 %d 页"));
        for (int i = 0; i < s.pages; ++i) {
            TTalvaneTabSheet* page = pc->AddPage(QString::fromUtf8(captions[i % 8]), i % 5);
            auto* label = new QLabel(QString::fromUtf8(captions[i % 8]), page);
            label->move(10, 10);
        }
        // Scrolling comes after the pages are added and before one is selected. The state
        // eight-pages-scrolled sends two releases and then opens index 4, the fifth page.
        for (int i = 0; i < s.scrollClicks; ++i) Release(*pc->ScrollDownButton());
        pc->SelectPage(s.active);
        if (s.tinted) pc->ApplySkinColor(0x2F9F4F);
        // Last, so the hover lies over the finished state: in second-page-hover-first tab 0 is
        // hovered while page 1 is open.
        if (s.hover) Enter(*pc->TabImage(0));
        gallery.SaveWidget(host.widget, QString("TTalvanePageControl-%1").arg(s.name));
    }
    {
        TabsHost host(230, 120);
        auto* pc = new TTalvaneNoBorderPageControl(&host.widget);
        pc->setGeometry(5, 5, 220, 110);
        for (const char* text : {"first page", "second page"}) {
            TTalvaneTabSheet* page = pc->AddPage(text);
            page->setAutoFillBackground(true);
            auto* label = new QLabel(text, page);
            label->move(8, 8);
        }
        // The index counts from 0, so 1 opens the second page.
        pc->SetActivePageIndex(1);
        gallery.SaveWidget(host.widget, "TTalvaneNoBorderPageControl-second-page");
    }
}

TALVANE_GALLERY_PAGE(TTalvaneNavigater)
{
    struct State {
        const char* name;
        // In this field and the next two, -1 stands for none: no open group, no hidden one, no
        // hovered one.
        int active;
        int hidden;
        int hover;
    } states[] = {
        {"middle-open", 1, -1, -1},
        {"none-open", -1, -1, -1},
        {"last-open", 2, -1, 0},
        {"last-group-hidden", 1, 2, -1},
    };
    for (const State& s : states) {
        TabsHost host(195, 260);
        auto* nav = new TTalvaneNavigater(&host.widget);
        nav->setGeometry(5, 5, 185, 250);
        nav->SetGroups({QStringLiteral("我的好友"), QStringLiteral("陌生人"), QStringLiteral("黑名单")});
        // The page widgets exist only once SetGroups has run; each gets a label with its group's
        // name to show which page is open.
        for (int i = 0; i < nav->Groups().Count(); ++i) {
            auto* label = new QLabel(QStringLiteral("(%1)").arg(nav->Groups().Get(i)), nav->Groups().PageWidget(i));
            label->move(10, 10);
        }
        // Hidden before the active group is set, so that group opens with the final set of bars;
        // last-group-hidden hides index 2 and opens 1.
        if (s.hidden >= 0) nav->Groups().Bar(s.hidden)->SetGroupVisible(false);
        nav->SetActiveGroupIndex(s.active);
        if (s.hover >= 0) Enter(*nav->Groups().Bar(s.hover)->CaptionLabel());
        gallery.SaveWidget(host.widget, QString("TTalvaneNavigater-%1").arg(s.name));
    }
}

TALVANE_GALLERY_PAGE(TTalvaneIEPageControl)
{
    const QString icon = QDir::tempPath() + "/talvane-gallery-ie.png";
    // AddTab takes a path and not an image, so the icon has to be on disk before the first tab is
    // made. One file serves each of the states.
    Icon(QColor("#3b7dd8"), 0).save(icon);
    struct State {
        const char* name;
        int tabs, width, selected, hover, scroll;
    } states[] = {
        {"three-tabs", 3, 560, 1, -1, 0},
        {"hover-first", 3, 560, 1, 0, 0},
        {"many-tabs", 9, 560, 2, -1, 0},
        {"many-tabs-scrolled", 9, 560, 6, -1, 3},
    };
    const char* titles[] = {"空白页", "Ostrelo 首页 - 欢迎使用", "一个标题很长很长的网页，标题放不下时以省略号结尾",
        "新闻", "邮箱", "网络硬盘", "下载", "帮助", "关于"};
    for (const State& s : states) {
        TabsHost host(s.width + 10, 150);
        auto* strip = new TTalvaneIEPageControl(&host.widget);
        strip->setGeometry(5, 5, s.width, 140);
        // At 90 each, nine tabs take 810, more than the 560 of the strip, while three tabs at 170
        // take 510 and fit.
        strip->SetTabWidths(90, 170);
        for (int i = 0; i < s.tabs; ++i) {
            // The second tab is given no icon path, so the pictures also show a tab without one.
            TTalvaneIETab* tab = strip->AddTab(QString::fromUtf8(titles[i % 9]), i == 1 ? QString() : icon);
            auto* label = new QLabel(QStringLiteral("page %1").arg(i + 1), tab->PanelPage);
            label->move(10, 10);
        }
        strip->Tabs()[s.selected]->SelectTab();
        // Scrolls after the selection, so the picture shows where the clicks left the strip:
        // many-tabs-scrolled selects index 6 and then sends three releases.
        for (int i = 0; i < s.scroll; ++i) Release(*strip->ScrollRightButton());
        if (s.hover >= 0) Enter(*strip->Tabs()[s.hover]->TitleLabel);
        gallery.SaveWidget(host.widget, QString("TTalvaneIEPageControl-%1").arg(s.name));
    }
}
