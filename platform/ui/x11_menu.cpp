/*
 * Shows a menu in its own X window and runs a private event loop until an item is chosen or the
 * menu is dismissed. PopUp measures the menu, draws it and maps pixels to items, while
 * runX11PopUpMenu owns the window, the grabs and the loop. The loop reads the shared connection
 * directly, so the menu window needs no registered handler. Pointer and arrow keys both change one
 * highlighted index, and each change redraws the whole menu. Events set aside for other windows go
 * back to the queue at the end.
 */
#include "platform/ui/x11_menu.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/ui/attributed_string.h"
#include "platform/ui/bezier_path.h"
#include "platform/ui/menu.h"
#include "platform/ui/offscreen_context.h"
// X11's headers last: their macros (None, WindingRule, ...) clash with names
// of the layer.
#include "platform/ui/x11_connection.h"
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>

namespace qp {

namespace {

// Menu metrics in points.
constexpr double kItemHeight = 22.0;
constexpr double kPadY = 5.0;        // above the first and below the last item
constexpr double kCheckColumn = 22.0;  // left of the titles, for check marks
constexpr double kRightPad = 18.0;
constexpr double kMinWidth = 140.0;
constexpr double kFontSize = 13.0;
// A release this soon after opening belongs to the opening click.
constexpr double kOpeningClickSec = 0.3;

// A steady clock, so that setting the system time cannot stretch or cut the opening-click wait.
double nowSec() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class PopUp {
public:
    PopUp(const Menu& menu, double scale) : menu_(menu), scale_(scale) {
        double titles = 0.0;
        for (int i = 0; i < menu.numberOfItems(); ++i)
            titles = std::max(titles, AttributedString(menu.itemAtIndex(i).title(), textAttrs(i, false)).size().width);
        // A widest title of 130 points gives 22 + 130 + 18 = 170 points; one of 60 gives 100 and
        // is raised to the minimum of 140. Three items make a height of 2 * 5 + 3 * 22 = 76
        // points.
        widthPt_ = std::max(kMinWidth, std::ceil(kCheckColumn + titles + kRightPad));
        heightPt_ = 2 * kPadY + kItemHeight * menu.numberOfItems();
    }

    int widthPx() const { return int(std::ceil(widthPt_ * scale_)); }
    int heightPx() const { return int(std::ceil(heightPt_ * scale_)); }
    double itemTopPx(int i) const { return (kPadY + kItemHeight * i) * scale_; }

    // The item under a pixel of the menu window, or -1.
    int itemAt(int x, int y) const {
        if (x < 0 || x >= widthPx()) return -1;
        const double yPt = y / scale_ - kPadY;
        // Tested before the conversion to int, which rounds toward zero and would turn the top
        // padding into item 0.
        if (yPt < 0) return -1;
        // At scale 1 with three items, y = 60 gives 55 / 22 = 2.5, so item 2; y = 72 gives 67 /
        // 22, so 3, which is past the last item and becomes -1.
        const int i = int(yPt / kItemHeight);
        return i < menu_.numberOfItems() ? i : -1;
    }

    void draw(cairo_surface_t* target, int highlighted) const {
        // The menu is composed offscreen and copied in one paint, so no half-drawn state shows on
        // the screen. Rows use the same padding and item height as itemAt, which keeps the drawing
        // and the hit test in step.
        OffscreenContext off({widthPt_, heightPt_}, scale_);
        {
            auto scope = off.makeCurrent();
            Color::white(0.96).setFill();
            BezierPath::fillRect({0, 0, widthPt_, heightPt_});
            for (int i = 0; i < menu_.numberOfItems(); ++i) {
                const MenuItem& item = menu_.itemAtIndex(i);
                const double top = kPadY + kItemHeight * i;
                // A disabled item can be the highlighted one, but it gets no blue bar and keeps
                // its grey text.
                const bool lit = i == highlighted && menu_.isItemEnabled(i);
                if (lit) {
                    Color::sRGB(0.22, 0.47, 0.96).setFill();
                    BezierPath::withRoundedRect({4, top, widthPt_ - 8, kItemHeight}, 4, 4).fill();
                }
                const AttributedString title(item.title(), textAttrs(i, lit));
                const Size sz = title.size();
                title.drawAtPoint({kCheckColumn, top + (kItemHeight - sz.height) / 2});
                if (item.state() == ControlStateValue::On) {
                    const AttributedString mark("✓", textAttrs(i, lit));
                    mark.drawAtPoint({7, top + (kItemHeight - mark.size().height) / 2});
                }
            }
            Color::white(0.6).setStroke();
            BezierPath::strokeRect({0.5, 0.5, widthPt_ - 1, heightPt_ - 1});
        }
        cairo_t* cr = cairo_create(target);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, off.surface(), 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(target);
    }

private:
    TextAttributes textAttrs(int i, bool lit) const {
        const Color c = lit ? Color::white(1) : menu_.isItemEnabled(i) ? Color::white(0.1) : Color::white(0.6);
        return {Font::systemFont(kFontSize), c, 0.0};
    }

    // Held by reference, so the menu must outlive this object.
    const Menu& menu_;
    double scale_;
    double widthPt_ = 0;
    double heightPt_ = 0;
};

}  // namespace

int runX11PopUpMenu(X11Connection& connection, const Menu& menu, int positioned, int rootX,
                    int rootY, double scale) {
    Display* d = connection.display();
    const PopUp popUp(menu, scale);
    // Kept on the screen, shifted as little as needed.
    const int screen = DefaultScreen(d);
    // On a screen 1920 pixels wide, a 200-pixel menu asked for at 1800 moves to 1720. The inner
    // max keeps the upper bound from going below 0 for a menu larger than the screen, since
    // std::clamp needs ordered bounds.
    const int x = std::clamp(rootX, 0, std::max(0, DisplayWidth(d, screen) - popUp.widthPx()));
    // The window goes up by the positioned item's offset, so that this item, not the menu's top
    // edge, lands on rootY. Item 2 at scale 2 lies (5 + 44) * 2 = 98 pixels down.
    const int y = std::clamp(rootY - int(std::lround(popUp.itemTopPx(positioned))), 0,
                             std::max(0, DisplayHeight(d, screen) - popUp.heightPx()));

    XSetWindowAttributes attrs{};
    // Keeps the window manager from placing or decorating the window, so it maps at once at the
    // given position.
    attrs.override_redirect = True;
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       KeyPressMask;
    ::Window win = XCreateWindow(d, RootWindow(d, screen), x, y, unsigned(popUp.widthPx()),
                                 unsigned(popUp.heightPx()), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    // Named after the menu, so that tools (and tests) can find it.
    XStoreName(d, win, menu.title().c_str());
    cairo_surface_t* surface = cairo_xlib_surface_create(d, win, DefaultVisual(d, screen),
                                                         popUp.widthPx(), popUp.heightPx());
    XMapRaised(d, win);
    // Follows the mapping, because X refuses a grab on a window that is not viewable. With
    // owner_events False, pointer events are reported relative to the menu window even when they
    // happen elsewhere, which lets itemAt recognise a click outside.
    XGrabPointer(d, win, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                 GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XGrabKeyboard(d, win, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XFlush(d);

    // Events of other windows held back while the menu is open.
    std::vector<XEvent> later;
    const double opened = nowSec();
    int highlighted = positioned;
    bool movedOntoItem = false;
    int chosen = -1;
    bool done = false;
    while (!done) {
        if (XPending(d) == 0) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            // Wakes when the server sends something; after 100 ms without data it just checks
            // again.
            poll(&p, 1, 100);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.xany.window != win) {
            // Other windows keep repainting; the pointer and keyboard belong
            // to the menu (the rest of the opening click included); anything
            // else waits until the menu has closed.
            if (e.type == Expose) connection.dispatch(e);
            else if (e.type != ButtonPress && e.type != ButtonRelease && e.type != MotionNotify &&
                     e.type != KeyPress && e.type != KeyRelease)
                later.push_back(e);
            continue;
        }
        switch (e.type) {
            case Expose:
                if (e.xexpose.count == 0) popUp.draw(surface, highlighted);
                break;
            case MotionNotify: {
                const int i = popUp.itemAt(e.xmotion.x, e.xmotion.y);
                if (i != highlighted) {
                    // Motion within the item highlighted at opening does not count, because the
                    // index has not changed.
                    if (i >= 0) movedOntoItem = true;
                    highlighted = i;
                    popUp.draw(surface, highlighted);
                }
                break;
            }
            case ButtonPress:
                // The padding above and below the items counts as outside too. A press on an item
                // does nothing yet: the choice is made on release.
                if (popUp.itemAt(e.xbutton.x, e.xbutton.y) < 0) done = true;  // outside
                break;
            case ButtonRelease: {
                const int i = popUp.itemAt(e.xbutton.x, e.xbutton.y);
                // With no move onto another item, a release 0.1 s after opening is ignored, while
                // one at 0.5 s chooses the item under the pointer. Releases over a disabled item
                // or off the items leave the menu open.
                const bool opening = !movedOntoItem && nowSec() - opened < kOpeningClickSec;
                if (i >= 0 && !opening && menu.isItemEnabled(i)) {
                    chosen = i;
                    done = true;
                }
                break;
            }
            case KeyPress: {
                const KeySym k = XLookupKeysym(&e.xkey, 0);
                if (k == XK_Escape) done = true;
                else if (k == XK_Return || k == XK_KP_Enter) {
                    // On a disabled item the menu still closes, with -1 as the result.
                    if (menu.isItemEnabled(highlighted)) chosen = highlighted;
                    done = true;
                } else if (k == XK_Down || k == XK_Up) {
                    const int n = menu.numberOfItems();
                    // Adding n - 1 modulo n steps back by one without going negative: with 4
                    // items, Up from item 0 gives (0 + 3) % 4 = 3. Disabled items are not skipped,
                    // and with nothing highlighted either key starts at item 0.
                    const int step = k == XK_Down ? 1 : n - 1;
                    highlighted = highlighted < 0 ? 0 : (highlighted + step) % n;
                    popUp.draw(surface, highlighted);
                }
                break;
            }
            default: break;
        }
    }
    XUngrabPointer(d, CurrentTime);
    XUngrabKeyboard(d, CurrentTime);
    // The surface draws on the window, so it goes first.
    cairo_surface_destroy(surface);
    XDestroyWindow(d, win);
    // Back at the head of the queue, in their order.
    for (auto it = later.rbegin(); it != later.rend(); ++it) XPutBackEvent(d, &*it);
    // The events put back are already in Xlib's queue and would not wake the run loop; flush sees
    // them there and posts a drain.
    connection.flush();
    return chosen;
}

}  // namespace qp
