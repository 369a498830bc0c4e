// Editor sessions on the stand-in instance, with the editor linked into the
// test program: its factory class is created from the class registry by
// name, as a host would once the bundle is loaded.
#include <memory>

#include "editor_session.h"
#include "platform/ui/class_registry.h"
#include "platform/ui/cocoa_ui_base.h"
#include "stub_unit.h"

EditorSession::~EditorSession() {
    if (window) window->close();
    window.reset();
    view.reset();
    delete static_cast<StubUnit*>(owner);
}

std::unique_ptr<EditorSession> openEditorSession(double scale) {
    auto factory = std::dynamic_pointer_cast<qp::AUCocoaUIBase>(
        qp::createObjectOfClass("QuelmViewFactory"));
    if (!factory) return nullptr;
    auto session = std::make_unique<EditorSession>();
    auto* stub = new StubUnit;
    session->owner = stub;
    session->unit = stub->unit();
    session->scale = scale;
    session->view = factory->uiViewForAudioUnit(session->unit, {400, 300});
    if (!session->view) return nullptr;
    session->window = std::make_unique<qp::HeadlessWindow>(session->view, scale);
    return session;
}
