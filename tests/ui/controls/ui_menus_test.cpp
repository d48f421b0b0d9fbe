// The pop-up menus' look: a menu (and its submenu) of a skinned window takes the window's
// colour as it is first polished, whoever made it; one styled by its window keeps its own
// look, and a menu of no skinned window keeps Qt's. The favourites-style drop-down takes the
// same colours.
#include "ui/controls/TalvaneMenus.h"
#include "ui/controls/TalvaneSkinFrm.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QMenu>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace talvane::ui;

namespace {

// The colour the menu paints its empty middle with.
QColor MenuBackground(QMenu& menu)
{
    menu.ensurePolished();
    menu.adjustSize();
    return menu.grab().toImage().pixelColor(menu.width() / 2, menu.height() - 3);
}

TEST(SkinnedMenus, MenusOfASkinnedWindowTakeItsColour)
{
    uitest::App();
    InstallSkinnedMenus();
    TTalvaneSkinForm form;
    form.SetSkinName("Xp");
    const QColor formColour = ToQColor(form.FormColor());

    auto* menu = new QMenu(&form);
    menu->addAction(QStringLiteral("在线"));
    QMenu* sub = menu->addMenu(QStringLiteral("我的状态"));
    sub->addAction(QStringLiteral("离开"));
    EXPECT_EQ(MenuBackground(*menu), formColour);
    EXPECT_EQ(MenuBackground(*sub), formColour) << "a submenu is a window of its own";

    // Styled by its window: left as it is.
    auto* own = new QMenu(&form);
    own->setStyleSheet(QStringLiteral("QMenu { background: #102030; }"));
    own->addAction(QStringLiteral("a"));
    EXPECT_EQ(MenuBackground(*own), QColor("#102030"));

    // No skinned window above it: Qt's look.
    QWidget plain;
    auto* stray = new QMenu(&plain);
    stray->addAction(QStringLiteral("b"));
    stray->ensurePolished();
    EXPECT_TRUE(stray->styleSheet().isEmpty());
}

TEST(SkinnedMenus, ADropDownOfAMenuBelongsToTheMenusWindow)
{
    uitest::App();
    TTalvaneSkinForm form;
    auto* menu = new QMenu(&form);
    EXPECT_EQ(SkinnedWindowOf(menu), &form);
    auto* sub = new QMenu(menu);
    EXPECT_EQ(SkinnedWindowOf(sub), &form);
    QWidget plain;
    EXPECT_EQ(SkinnedWindowOf(&plain), nullptr);

    QFrame dropDown(&form, Qt::Popup);
    dropDown.setObjectName(QStringLiteral("DropDown"));
    auto* list = new QTreeWidget(&dropDown);
    list->resize(100, 80);
    dropDown.resize(102, 82);
    StyleDropDown(&dropDown, RGBColor(0xEE, 0xE9, 0xEB), std::nullopt);
    EXPECT_EQ(dropDown.grab().toImage().pixelColor(50, 60), QColor(0xEE, 0xE9, 0xEB));
}

} // namespace
