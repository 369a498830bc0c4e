// qp::GraphicsContext: the drawing state every fill, stroke, gradient, image
// and text call of the layer draws with, on top of a Cairo context whose
// matrix maps the current user space (points) to device pixels.
//
// Life cycle: a window or an offscreen context makes one per drawing pass and
// makes it current with a CurrentContextScope; drawing code reaches it through
// `current()`. Main thread only. Save and restore pair up like a stack and
// cover the matrix, the clip, the colours, the shadow and the image
// interpolation. Drawing never fails; without a current context it does nothing.
//
// Shapes reach the device as coverage masks (coverage_mask.h), rasterised
// once and composited on every later draw; so do their shadows. A clip to
// anything but a rectangle on whole device pixels is kept as its paths (a
// soft clip): Cairo clips to its box, and whatever is drawn under it is
// masked by the clip's coverage (shapes are rasterised together with it).
#pragma once

#include <cairo.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/affine_transform.h"
#include "platform/ui/color.h"
#include "platform/ui/coverage_mask.h"
#include "platform/ui/geometry.h"
#include "platform/ui/shadow.h"

namespace qp {

class BezierPath;

// How bitmap images are resampled when drawn at another size.
enum class ImageInterpolation { Default, None, Low, Medium, High };

class GraphicsContext {
public:
    // Draws through `cr` (referenced, not taken over). The context starts with
    // black fill and stroke colours, no shadow and default interpolation.
    explicit GraphicsContext(cairo_t* cr);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    // The context drawing is directed to, or null outside a drawing pass.
    static GraphicsContext* current();

    void saveGraphicsState();
    // Ignored when nothing is saved.
    void restoreGraphicsState();
    // Number of saves not yet restored; restoreToDepth undoes the later ones.
    size_t saveDepth() const { return states_.size() - 1; }
    void restoreToDepth(size_t depth);

    void concat(const AffineTransform& t);
    void translateBy(double dx, double dy);
    // User space to device pixels.
    AffineTransform userToDevice() const;

    void setFillColor(const Color& c) { state().fill = c; }
    void setStrokeColor(const Color& c) { state().stroke = c; }
    Color fillColor() const { return stateConst().fill; }
    Color strokeColor() const { return stateConst().stroke; }

    void setShadow(const std::optional<Shadow>& s) { state().shadow = s; }
    const std::optional<Shadow>& shadow() const { return stateConst().shadow; }

    void setImageInterpolation(ImageInterpolation i) { state().interpolation = i; }
    ImageInterpolation imageInterpolation() const { return stateConst().interpolation; }

    // The magnification s of the view being drawn relative to its window: the
    // absolute horizontal extent, in window coordinates, of one point of that
    // view. 1 when no view is being drawn or the measure is not positive.
    // Shadow sizes and texture pixel sizes are scaled by it.
    static double scaleFactor();

    // Layer internals. The Cairo context (its matrix is the current transform).
    cairo_t* cairo() const { return cr_; }
    // Runs one drawing operation under the current shadow and clip: `op`
    // paints with Cairo onto the context it is given (once into a shadow
    // mask, once onto the target); `userBounds` holds all it paints, in user
    // space.
    using DrawOp = std::function<void(cairo_t*)>;
    void draw(const Rect& userBounds, const DrawOp& op);
    // Paints `path` filled or stroked with the source that `setSource` sets
    // on a Cairo context (in the current user space), under the current
    // shadow and clip. `solidAlpha` is the source's alpha when it is one
    // colour (its shadow can then be kept), negative otherwise. A shaded
    // source that `sourceKey` names (in user space) is kept as painted
    // into the shape (painted_sprite.h).
    using SetSource = std::function<void(cairo_t*)>;
    void drawPath(const BezierPath& path, PathPaint mode, const SetSource& setSource, double solidAlpha,
                  const std::string& sourceKey = {});
    // Intersects the clip with the inside of `path`.
    void clipToPath(const BezierPath& path);

private:
    struct State {
        Color fill = Color::white(0.0);
        Color stroke = Color::white(0.0);
        std::optional<Shadow> shadow;
        ImageInterpolation interpolation = ImageInterpolation::Default;
        // The soft clip, or null (Cairo's clip alone).
        std::shared_ptr<const ClipShapes> clip;
    };
    State& state() { return states_.back(); }
    const State& stateConst() const { return states_.back(); }
    // The shadow to draw, or null when there is none or it is invisible.
    const Shadow* activeShadow() const;
    void drawShadow(const Shadow& shadow, const Rect& userBounds, const DrawOp& op);
    // Composites the source through `mask` (device pixels); `clipped` says
    // whether the mask already holds the soft clip, else it is applied too.
    void compositeMask(const SetSource& setSource, const CoverageMask& mask, bool clipped);
    // Runs `paint` into a group and composites the group through the soft
    // clip; the group covers the device pixels of `userBounds` (or the whole
    // clip when the bounds are empty).
    void drawThroughSoftClip(const Rect& userBounds, const std::function<void()>& paint);

    cairo_t* cr_;
    // The saved states; the last entry is the current one.
    std::vector<State> states_;
};

// Makes a context current for the lifetime of the scope, then restores the
// one that was current before.
class CurrentContextScope {
public:
    explicit CurrentContextScope(GraphicsContext& ctx);
    ~CurrentContextScope();
    CurrentContextScope(const CurrentContextScope&) = delete;
    CurrentContextScope& operator=(const CurrentContextScope&) = delete;

private:
    GraphicsContext* previous_;
};

}  // namespace qp
