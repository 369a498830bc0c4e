// An editor opened on an instance the way a host opens one, for the
// interaction tests: the instance, its view from the editor's factory, and a
// headless window showing the view (pointer input in device pixels from the
// top-left corner, like the window system's).
//
// Life cycle: openEditorSession on the main thread; the session closes the
// window, drops the view and disposes of the instance when destroyed
// (bundle_session.cpp opens them on the plug-in bundle).
#pragma once

#include <memory>

#include "platform/audio_toolbox.h"
#include "platform/ui/headless_window.h"
#include "platform/ui/view.h"

struct EditorSession {
    AudioUnit unit = nullptr;
    std::shared_ptr<qp::View> view;
    std::unique_ptr<qp::HeadlessWindow> window;

    EditorSession() = default;
    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;
    ~EditorSession();

    float param(int id) const;
    void setParam(int id, float v) const;

    // Pointer input at a point of the view (points, flipped), converted to
    // the window's device pixels. Times advance on their own: presses made
    // with `again` follow the previous one closely enough to be its next
    // click; others come long after.
    void press(double x, double y, bool again = false, bool shift = false);
    void moveTo(double x, double y, bool shift = false);
    void release(double x, double y);
    void click(double x, double y) { press(x, y); release(x, y); }
    void doubleClick(double x, double y);
    void scroll(double x, double y, double lines);

    double scale = 1.0;
    double clock = 100.0;  // seconds, for the window's multiple-click timing
};

// A session at `scale` device pixels per point; null when it cannot be made
// (the test then fails with a message).
std::unique_ptr<EditorSession> openEditorSession(double scale = 1.0);

// Runs the main run loop for a while, so deliveries and posted work happen.
void pumpMainLoop(double seconds);
