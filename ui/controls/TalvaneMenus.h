// The look of the program's pop-up menus: the window's colour as background, a tinted band
// for the entry under the pointer and a thin darker border, as the skinned windows have.
// Installed once on the application, it gives that look to every menu as it is first
// polished (a submenu too), in the colour of the skinned window that owns it; a window that
// recolours its menus later styles them itself with StyleMenu. Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"

#include <optional>

class QMenu;
class QWidget;

namespace talvane::ui {

class TTalvaneSkinForm;

// The skinned window a widget belongs to, through the menus it opens from; nullptr when none.
TTalvaneSkinForm* SkinnedWindowOf(QWidget* widget);

// formColor: the window's background; uiColor: the interface colour the band is tinted to
// (none: the band's own blue).
void StyleMenu(QMenu* menu, TColor formColor, std::optional<TColor> uiColor);

// A drop-down window (a list that opens under a button) in the menus' look: the window's
// colour, the same border, the same band for the entry under the pointer or chosen.
void StyleDropDown(QWidget* dropDown, TColor formColor, std::optional<TColor> uiColor);

// Every menu not styled by its window takes the look of the skinned window above it (the
// main window's interface colour for the band); a menu with no skinned window keeps Qt's.
void InstallSkinnedMenus();

} // namespace talvane::ui
