// The window on the X display: one X window per qp::Window, sized to its
// content view at its scale, fixed in size. The view draws into the window's
// backing image; the image is copied to the screen after each redraw and on
// Expose. Pointer events become view events through qp::Window.
#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/dispatch.h"
#include "platform/ui/event.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "platform/ui/x11_menu.h"
// X11's headers last: their macros (None, WindingRule, ...) clash with names
// of the layer.
#include "platform/ui/x11_connection.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

namespace qp {

namespace {

uint32_t modifierFlagsOf(unsigned state) {
    uint32_t flags = 0;
    if (state & ShiftMask) flags |= EventModifierFlagShift;
    if (state & ControlMask) flags |= EventModifierFlagControl;
    if (state & Mod1Mask) flags |= EventModifierFlagOption;
    if (state & Mod4Mask) flags |= EventModifierFlagCommand;
    return flags;
}

// X event times are milliseconds of the server's clock.
double secondsOf(Time t) { return double(t) / 1000.0; }

class X11Window final : public Window {
public:
    X11Window(X11Connection& c, std::shared_ptr<View> view, const WindowOptions& options)
        : Window(options.scale), c_(c), alive_(std::make_shared<X11Window*>(this)) {
        Display* d = c_.display();
        const int screen = DefaultScreen(d);
        const Rect frame = view->frame();
        const int w = std::max(1, int(std::ceil(frame.width * backingScale() - 1e-9)));
        const int h = std::max(1, int(std::ceil(frame.height * backingScale() - 1e-9)));
        win_ = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, unsigned(w), unsigned(h), 0,
                                   BlackPixel(d, screen), BlackPixel(d, screen));
        XSelectInput(d, win_, ExposureMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask |
                                  StructureNotifyMask);
        setTitle(options.title);
        // A fixed size: the content view's frame.
        XSizeHints* hints = XAllocSizeHints();
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = hints->max_width = w;
        hints->min_height = hints->max_height = h;
        XSetWMNormalHints(d, win_, hints);
        XFree(hints);
        Atom deleteWindow = c_.wmDeleteWindow();
        XSetWMProtocols(d, win_, &deleteWindow, 1);
        surface_ = cairo_xlib_surface_create(d, win_, DefaultVisual(d, screen), w, h);
        c_.setHandler(win_, [this](const XEvent& e) { handle(e); });

        setContentView(std::move(view));
        XMapWindow(d, win_);
        c_.flush();
    }

    ~X11Window() override { close(); }

    void close() override {
        detachContent();
        *alive_ = nullptr;
        if (!win_) return;
        c_.removeHandler(win_);
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        XDestroyWindow(c_.display(), win_);
        win_ = 0;
        c_.flush();
    }

    unsigned long nativeWindowHandle() const override { return win_; }

    int runPopUpMenu(const Menu& menu, int positioned, Point location, View& view) override {
        if (!win_) return -1;
        // The item's corner: view point -> window coordinates -> pixels from
        // the content's top -> the screen.
        const Point w = view.convertPointToWindow(location);
        int rx = 0, ry = 0;
        ::Window child;
        XTranslateCoordinates(c_.display(), win_, DefaultRootWindow(c_.display()), int(std::lround(w.x)),
                              int(std::lround(pixelsHigh() - w.y)), &rx, &ry, &child);
        return runX11PopUpMenu(c_, menu, positioned, rx, ry, backingScale());
    }

protected:
    void scheduleDisplay() override {
        if (displayPosted_ || !win_) return;
        displayPosted_ = true;
        // The work holds a token, not the window: a window closed meanwhile
        // turns it into nothing.
        auto* token = new std::shared_ptr<X11Window*>(alive_);
        dispatch_async_f(dispatch_get_main_queue(), token, [](void* ctx) {
            auto* t = static_cast<std::shared_ptr<X11Window*>*>(ctx);
            if (X11Window* self = **t) self->displayNow();
            delete t;
        });
    }

private:
    void setTitle(const std::string& title) {
        Display* d = c_.display();
        XStoreName(d, win_, title.c_str());
        XChangeProperty(d, win_, XInternAtom(d, "_NET_WM_NAME", False),
                        XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    }

    void displayNow() {
        displayPosted_ = false;
        if (renderContent(false)) present();
    }

    // Copies the backing image to the screen.
    void present() {
        if (!surface_ || !backing()) return;
        cairo_t* cr = cairo_create(surface_);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, backing(), 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
        c_.flush();
    }

    void handle(const XEvent& e) {
        switch (e.type) {
            case Expose:
                if (e.xexpose.count == 0) {
                    renderContent(backing() == nullptr);
                    present();
                }
                break;
            case ButtonPress: {
                const XButtonEvent& b = e.xbutton;
                const double t = secondsOf(b.time);
                const uint32_t mods = modifierFlagsOf(b.state);
                // Buttons 4 to 7 are wheel steps: up, down, left, right.
                if (b.button == 4 || b.button == 5)
                    pointerScrolled(b.x, b.y, 0, b.button == 4 ? 1 : -1, t, mods);
                else if (b.button == 6 || b.button == 7)
                    pointerScrolled(b.x, b.y, b.button == 6 ? 1 : -1, 0, t, mods);
                else
                    pointerPressed(b.x, b.y, int(b.button), t, mods);
                break;
            }
            case ButtonRelease: {
                const XButtonEvent& b = e.xbutton;
                if (b.button <= 3)
                    pointerReleased(b.x, b.y, int(b.button), secondsOf(b.time), modifierFlagsOf(b.state));
                break;
            }
            case MotionNotify:
                pointerMoved(e.xmotion.x, e.xmotion.y, secondsOf(e.xmotion.time),
                             modifierFlagsOf(e.xmotion.state));
                break;
            case ClientMessage:
                if (Atom(e.xclient.data.l[0]) == c_.wmDeleteWindow()) {
                    close();
                    notifyClosed();  // may destroy this window: nothing after it
                }
                break;
            default: break;
        }
    }

    X11Connection& c_;
    ::Window win_ = 0;
    cairo_surface_t* surface_ = nullptr;
    bool displayPosted_ = false;
    // Points at this window until it closes; pending redraws hold a copy.
    std::shared_ptr<X11Window*> alive_;
};

}  // namespace

std::unique_ptr<Window> Window::open(std::shared_ptr<View> view, const WindowOptions& options) {
    if (!view) return nullptr;
    X11Connection* c = X11Connection::get(options.displayName);
    if (!c) return nullptr;
    return std::make_unique<X11Window>(*c, std::move(view), options);
}

}  // namespace qp
