// qp::HeadlessWindow: a window without a screen. It hosts a content view at a
// scale like any window, renders it into an image when asked, takes pointer
// input from its caller and answers pop-up menus with the headless responder.
//
// Life cycle: main thread only; `display` draws whatever the view marked for
// redrawing (the redraw a screen window would run on the next pass of the
// main run loop); `image` snapshots the last drawing.
#pragma once

#include <memory>

#include "platform/ui/bitmap_image.h"
#include "platform/ui/window.h"

namespace qp {

class HeadlessWindow : public Window {
public:
    explicit HeadlessWindow(std::shared_ptr<View> view, double scale = 1.0);
    ~HeadlessWindow() override;

    // Redraws the content when it needs display (or always with `force`);
    // returns whether it drew.
    bool display(bool force = false);
    // How many redraws the content asked for since the last display.
    int pendingRequests() const { return requests_; }
    // The content as last drawn, device pixels, premultiplied RGBA.
    std::unique_ptr<BitmapImage> image() const;

protected:
    void scheduleDisplay() override { ++requests_; }

private:
    int requests_ = 0;
};

}  // namespace qp
