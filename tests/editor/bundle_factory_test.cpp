// The editor as a host gets it from the plug-in bundle and renders it
// without a screen: the factory named by the Cocoa view property, a PNG of
// the panel at twice the size, and the bundle's version in the footer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "editor_session.h"
#include "platform/cf_bundle.h"
#include "platform/cf_object.h"
#include "platform/cf_values.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/bitmap_image.h"
#include "platform/ui/leak_check_font_caches.h"
#include "platform/ui/offscreen_context.h"

namespace {

std::string bundleVersion() {
    CFStringRef path = CFStringCreateWithCString(nullptr, QUELM_BUNDLE_PATH, kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    std::string version;
    if (bundle) {
        auto v = static_cast<CFStringRef>(
            CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleShortVersionString")));
        char text[64] = {};
        if (v && CFStringGetCString(v, text, sizeof text, kCFStringEncodingUTF8)) version = text;
        CFRelease(bundle);
    }
    CFRelease(url);
    CFRelease(path);
    return version;
}

TEST(BundleEditor, RendersHeadlessWithTheBundleVersionInTheFooter) {
    auto s = openEditorSession();
    ASSERT_TRUE(s) << "no editor from " << QUELM_BUNDLE_PATH;
    const std::string version = bundleVersion();
    ASSERT_FALSE(version.empty());

    // A host writes the picture of a view that is in no window.
    const std::string png = ::testing::TempDir() + "quelm-panel.png";
    s->window->close();  // the view leaves its window
    ASSERT_TRUE(qp::OffscreenContext::renderViewToPNG(*s->view, 2, png));
    const auto img = qp::BitmapImage::fromPNG(png);
    std::remove(png.c_str());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixelsWide(), 2272);
    EXPECT_EQ(img->pixelsHigh(), 800);

    // The footer's text ends at x 1122 and starts where "QUELM <version>"
    // set in its font would.
    double x0 = 1e9, x1 = -1e9;
    for (int py = 2 * 378; py < 2 * 392; ++py)
        for (int px = 2 * 900; px < img->pixelsWide(); ++px) {
            const uint8_t* p = img->bitmapData() + (size_t(py) * 2272 + size_t(px)) * 4;
            if (p[0] > 50) {  // ink, on the (14, 16, 24) background
                x0 = std::min(x0, px / 2.0);
                x1 = std::max(x1, (px + 1) / 2.0);
            }
        }
    const qp::AttributedString footer(
        "QUELM " + version,
        {qp::Font::systemFont(8.5, qp::FontWeight::Semibold), qp::Color::white(1), 1});
    EXPECT_NEAR(x1, 1122 - 1, 1.0);  // the letter spacing after the last character
    EXPECT_NEAR(x0, 1122 - footer.size().width, 1.0);
}

}  // namespace
