#include "editor/quelm_view_factory.h"

#include "editor/quelm_view.h"

std::shared_ptr<qp::View> QuelmViewFactory::uiViewForAudioUnit(AudioUnit unit, qp::Size) {
    return QuelmView::initWithAU(unit);
}

QP_REGISTER_CLASS(QuelmViewFactory);

// Nothing calls into the factory by name at link time: a host finds it in
// the class registry. The editor's CMake target makes every program and
// library that links it ask for this symbol, which keeps the registration.
extern "C" const int quelmViewFactoryLinkAnchor;
extern "C" const int quelmViewFactoryLinkAnchor = 0;
