// A host gets an editor the way the Cocoa view property describes it: the
// bundle at a URL is loaded, its static initialiser registers the factory
// class, the class is created by its name and hands out a view for a unit.
//
// This file is built twice: as the test (below) and, with
// QP_UI_TEST_BUNDLE defined, as the library of the small view bundle the
// test loads.
#ifdef QP_UI_TEST_BUNDLE

#include "platform/ui/bezier_path.h"
#include "platform/ui/cocoa_ui_base.h"
#include "platform/ui/color.h"
#include "platform/ui/view.h"

namespace {

class BundleView : public qp::View {
public:
    explicit BundleView(AudioUnit unit) : View({0, 0, 64, 32}), unit_(unit) {}
    bool isFlipped() const override { return true; }
    void drawRect(const qp::Rect&) override {
        // The unit's handle picks the colour, to show which unit it edits.
        qp::Color::hex(uint32_t(reinterpret_cast<uintptr_t>(unit_) & 0xFFFFFF)).setFill();
        qp::BezierPath::fillRect(bounds());
    }

private:
    AudioUnit unit_;
};

}  // namespace

class QpUiTestViewFactory : public qp::Object, public qp::AUCocoaUIBase {
public:
    uint32_t interfaceVersion() override { return 0; }
    std::string description() const override { return "QP UI TEST"; }
    std::shared_ptr<qp::View> uiViewForAudioUnit(AudioUnit unit, qp::Size) override {
        return std::make_shared<BundleView>(unit);
    }
};
QP_REGISTER_CLASS(QpUiTestViewFactory);

#else

#include <gtest/gtest.h>

#include "platform/cf_bundle.h"
#include "platform/cf_object.h"
#include "platform/cf_values.h"
#include "platform/ui/cocoa_ui_base.h"
#include "platform/ui/offscreen_context.h"
#include "platform/ui/view.h"

namespace {

CFURLRef urlOf(const char* path) {
    CFStringRef s = CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, true);
    CFRelease(s);
    return url;
}

TEST(CocoaView, FactoryComesFromTheBundleByClassName) {
    EXPECT_FALSE(qp::classExists("QpUiTestViewFactory"));  // not before loading
    AudioUnitCocoaViewInfo info{urlOf(QP_UI_TEST_BUNDLE_PATH), {CFSTR("QpUiTestViewFactory")}};
    auto factory = qp::createCocoaViewFactory(info);
    ASSERT_TRUE(factory);
    EXPECT_TRUE(qp::classExists("QpUiTestViewFactory"));
    EXPECT_EQ(factory->interfaceVersion(), 0u);
    EXPECT_EQ(std::dynamic_pointer_cast<qp::Object>(factory)->description(), "QP UI TEST");

    auto* unit = reinterpret_cast<AudioUnit>(uintptr_t(0x20C040));
    auto view = factory->uiViewForAudioUnit(unit, {10, 10});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->frame().width, 64);
    const auto img = qp::OffscreenContext::renderView(*view, 1.0);
    const uint8_t* px = img->bitmapData() + (10 * 64 + 10) * 4;
    EXPECT_EQ(px[0], 0x20);
    EXPECT_EQ(px[1], 0xC0);
    EXPECT_EQ(px[2], 0x40);

    // Loading again is harmless; wrong names and places give nothing.
    EXPECT_TRUE(qp::createCocoaViewFactory(info));
    AudioUnitCocoaViewInfo wrongClass{info.mCocoaAUViewBundleLocation, {CFSTR("NoSuchViewFactory")}};
    EXPECT_FALSE(qp::createCocoaViewFactory(wrongClass));
    CFURLRef nowhere = urlOf("/nonexistent/Nothing.bundle");
    AudioUnitCocoaViewInfo wrongPlace{nowhere, {CFSTR("QpUiTestViewFactory")}};
    EXPECT_FALSE(qp::createCocoaViewFactory(wrongPlace));
    AudioUnitCocoaViewInfo empty{nullptr, {nullptr}};
    EXPECT_FALSE(qp::createCocoaViewFactory(empty));
    CFRelease(nowhere);
    CFRelease(info.mCocoaAUViewBundleLocation);
}

}  // namespace

#endif
