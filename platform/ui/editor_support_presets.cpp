#include "platform/ui/editor_support_presets.h"

namespace qp {

// Defined here so that the interface's type information lives in the
// platform library alone, shared by the host and every bundle.
PresetApplying::~PresetApplying() = default;

}  // namespace qp
