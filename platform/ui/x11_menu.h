// The pop-up menu on the X display: an override-redirect window drawn with
// the layer's own text and shapes, tracked in a modal loop that holds the
// pointer and keyboard until the user picks an item or dismisses the menu.
// Main thread only; timers and posted work wait while the menu is open.
#pragma once

namespace qp {

class Menu;
class X11Connection;

// Shows `menu` with the top-left corner of item `positioned` at root pixel
// (rootX, rootY), drawn at `scale` pixels per point; returns the chosen
// item's index, or -1 when dismissed (a click outside, Escape). A click
// releases over an item to choose it; the release of the press that opened
// the menu counts only after the pointer moved onto an item or a short wait.
int runX11PopUpMenu(X11Connection& connection, const Menu& menu, int positioned, int rootX,
                    int rootY, double scale);

}  // namespace qp
