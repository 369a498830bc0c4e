/*
 * Makes drawing an explicit step: scheduleDisplay only counts requests, display clears that count
 * and renders, and image copies the backing surface out as RGBA, or gives an empty bitmap without
 * one.
 */
#include "platform/ui/headless_window.h"

#include <vector>

namespace qp {

HeadlessWindow::HeadlessWindow(std::shared_ptr<View> view, double scale) : Window(scale) {
    setContentView(std::move(view));
}

HeadlessWindow::~HeadlessWindow() { detachContent(); }

bool HeadlessWindow::display(bool force) {
    // Cleared before rendering, so a redraw requested while the content draws still counts as
    // pending.
    requests_ = 0;
    return renderContent(force);
}

std::unique_ptr<BitmapImage> HeadlessWindow::image() const {
    cairo_surface_t* s = backing();
    if (!s) return std::make_unique<BitmapImage>(0, 0, std::vector<uint8_t>{});
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    BitmapImage::cairoToRgba(cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s),
                             rgba.data(), w, h);
    return std::make_unique<BitmapImage>(w, h, std::move(rgba));
}

}  // namespace qp
