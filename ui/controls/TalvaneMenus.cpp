/*
 * Gives pop-up menus and drop-downs their look through style sheets, in the colour of the skinned
 * window they open from. An event filter on the application catches a menu's polish event,
 * SkinnedWindowOf climbs from the menu's parent to the skinned window, and StyleMenu writes the
 * sheet from the colours MenuColours derives. StyleDropDown shares those colours and is called
 * directly. InstallSkinnedMenus does nothing until the application object exists.
 */
#include "ui/controls/TalvaneMenus.h"

#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneSkinFrm.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>

namespace talvane::ui {
namespace {

class TSkinnedMenus : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Polish)
            return false;
        auto* menu = qobject_cast<QMenu*>(watched);
        // A sheet already there means the menu's window styled it, and that choice stays.
        if (!menu || !menu->styleSheet().isEmpty())
            return false;
        if (TTalvaneSkinForm* form = SkinnedWindowOf(menu->parentWidget()))
            StyleMenu(menu, form->FormColor(), MainFormLook().UIMainColor);
        // The event is not consumed, so Qt's own polishing still follows.
        return false;
    }
};

struct TMenuColours {
    QColor Back, Selected, Frame, Border;
};

TMenuColours MenuColours(TColor formColor, std::optional<TColor> uiColor)
{
    // Without an interface colour the band and its frame keep the two blues as they are.
    const auto tinted = [&](TColor c) { return ToQColor(uiColor ? TintColor(c, *uiColor) : c); };
    const QColor back = ToQColor(formColor);
    // A border of its own (the window's colour darkened): the menu would blend into the window
    // of the same colour behind it.
    return { back, tinted(RGBColor(0xC1, 0xD2, 0xEE)), tinted(RGBColor(0x31, 0x6A, 0xC5)), back.darker(160) };
}

} // namespace

TTalvaneSkinForm* SkinnedWindowOf(QWidget* widget)
{
    while (widget) {
        QWidget* window = widget->window();
        if (auto* form = qobject_cast<TTalvaneSkinForm*>(window))
            return form;
        // A submenu or a drop-down belongs where the window it opens from belongs.
        if (!window->windowFlags().testFlag(Qt::Popup))
            return nullptr;
        // A pop-up without a parent gives nullptr here, which ends the loop.
        widget = window->parentWidget();
    }
    return nullptr;
}

void StyleMenu(QMenu* menu, TColor formColor, std::optional<TColor> uiColor)
{
    if (!menu)
        return;
    QFont f = menu->font();
    f.setPointSize(9);
    menu->setFont(f);
    const auto [back, selected, frame, border] = MenuColours(formColor, uiColor);
    menu->setStyleSheet(QString("QMenu { background: %1; border: 1px solid %4; padding: 2px; }"
                                " QMenu::item { padding: 3px 20px 3px 20px; border: 1px solid transparent; }"
                                " QMenu::item:selected { background: %2; border: 1px solid %3; }"
                                " QMenu::item:disabled { color: %5; }"
                                " QMenu::separator { height: 1px; background: %4; margin: 3px 4px; }")
                            .arg(back.name(), selected.name(), frame.name(), border.name(), ToQColor(clGray).name()));
}

void StyleDropDown(QWidget* dropDown, TColor formColor, std::optional<TColor> uiColor)
{
    if (!dropDown)
        return;
    const auto [back, selected, frame, border] = MenuColours(formColor, uiColor);
    // The border rule selects by object name, so dropDown needs its name before this call and must
    // keep it; the views inside then stay borderless.
    dropDown->setStyleSheet(QString("#%5 { background: %1; border: 1px solid %4; }"
                                    " QAbstractItemView { background: %1; border: none; }"
                                    " QAbstractItemView::item:hover, QAbstractItemView::item:selected"
                                    " { background: %2; border: 1px solid %3; color: black; }")
                                .arg(back.name(), selected.name(), frame.name(), border.name(), dropDown->objectName()));
}

void InstallSkinnedMenus()
{
    // The application owns the filter; the QPointer clears itself when that goes, so a later
    // application object would get a filter of its own.
    static QPointer<TSkinnedMenus> installed;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || installed)
        return;
    installed = new TSkinnedMenus(app);
    app->installEventFilter(installed);
}

} // namespace talvane::ui
