// qp::Event: one pointer event as a view receives it: mouse down, dragged or
// up with the left button, or a scroll-wheel step. A value made by the window
// that delivers it; views read it during the call and keep nothing of it.
#pragma once

#include <cstdint>

#include "platform/ui/geometry.h"

namespace qp {

class Window;

enum class EventType { LeftMouseDown, LeftMouseDragged, LeftMouseUp, ScrollWheel };

// Modifier keys held when the event happened (bit set).
enum EventModifierFlags : uint32_t {
    EventModifierFlagShift = 1u << 17,
    EventModifierFlagControl = 1u << 18,
    EventModifierFlagOption = 1u << 19,
    EventModifierFlagCommand = 1u << 20,
};

class Event {
public:
    Event(EventType type, Point locationInWindow, Window* window, double timestampSec = 0.0,
          int clickCount = 0, uint32_t modifierFlags = 0, double scrollingDeltaX = 0.0,
          double scrollingDeltaY = 0.0)
        : type_(type),
          location_(locationInWindow),
          window_(window),
          timestamp_(timestampSec),
          clickCount_(clickCount),
          modifiers_(modifierFlags),
          deltaX_(scrollingDeltaX),
          deltaY_(scrollingDeltaY) {}

    EventType type() const { return type_; }
    // In the window's coordinates: device pixels from its bottom-left corner,
    // y up. Views convert with View::convertPointFromWindow.
    Point locationInWindow() const { return location_; }
    Window* window() const { return window_; }
    // Seconds, on the clock of the window system.
    double timestamp() const { return timestamp_; }
    // 1 for a single click, 2 for the second click of a double-click, ...;
    // drag and up events carry the count of the press they belong to.
    int clickCount() const { return clickCount_; }
    uint32_t modifierFlags() const { return modifiers_; }
    // Scroll amounts in lines of the wheel: positive y for a step up (away
    // from the user), positive x for a step left.
    double scrollingDeltaX() const { return deltaX_; }
    double scrollingDeltaY() const { return deltaY_; }
    double deltaY() const { return deltaY_; }

private:
    EventType type_;
    Point location_;
    Window* window_;
    double timestamp_;
    int clickCount_;
    uint32_t modifiers_;
    double deltaX_;
    double deltaY_;
};

}  // namespace qp
