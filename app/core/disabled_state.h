#pragma once
// Qt Quick 6.4 reports every item's accessible state as enabled, whatever the item's `enabled`:
// a screen reader then offers a control drawn disabled. Installed once at start, this gives each
// Qt Quick item's accessibility interface the disabled state of its item (and takes the focusable
// state away from a disabled one), and names a sheet's node (a pop-up's, which Qt leaves unnamed)
// by its pop-up's `sheetTitle`, and makes a menu bar's titles the items that open their menus
// (Qt calls each a menu bar); everything else is Qt's own interface.

namespace tidewick::app {

void installDisabledState();

}  // namespace tidewick::app
