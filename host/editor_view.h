// The plug-in's editor as this host gets it, like any Audio Unit host: the
// Cocoa view property names the bundle and the factory class, the platform
// loads the bundle and creates the class by name, and the factory hands out a
// view for the instance. Nothing of the editor is linked into the host.
//
// Life cycle: open on the main thread, after the instance is configured; the
// view must go before its instance is disposed (destroy the EditorView
// first). The view follows the instance on the main run loop: its 30 Hz timer
// reads (and clears) the meter snapshot whenever that loop runs.
#pragma once

#include <memory>
#include <string>

#include "platform/audio_toolbox.h"
#include "platform/ui/view.h"

namespace qp {
class PresetApplying;
}

namespace qh {

class EditorView {
public:
    // The editor of `unit` (throws HostError, kExitProcessing, when the
    // component offers none or its bundle cannot give one).
    explicit EditorView(AudioUnit unit);
    ~EditorView();
    EditorView(const EditorView&) = delete;
    EditorView& operator=(const EditorView&) = delete;

    qp::View& view() const { return *view_; }
    const std::shared_ptr<qp::View>& shared() const { return view_; }

    // The editor's factory presets, or null when its view carries none.
    qp::PresetApplying* presets() const;

    // Runs the main run loop until the view's timer has polled the meters
    // once (the poll asks for a redraw); false when none came within
    // `timeoutSec` (the demonstration mode never polls).
    bool waitForMeterPoll(double timeoutSec = 1.0);

    // The whole panel at `scale` device pixels per point, written as a PNG
    // file that appears only when complete (throws HostError on failure).
    void writePNG(const std::string& path, double scale) const;

private:
    std::shared_ptr<qp::View> view_;
};

}  // namespace qh
