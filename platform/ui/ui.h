// The whole view, drawing and window layer in one include, for editor and
// host code: geometry, colours, transforms, the graphics context, paths,
// gradients, shadows, images, fonts and text, views and events, windows
// (on screen and headless), offscreen rendering, timers, menus, the class
// registry and the Cocoa view protocol. Main thread only, as each part says.
#pragma once

#include "platform/ui/affine_transform.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/bezier_path.h"
#include "platform/ui/bitmap_image.h"
#include "platform/ui/class_registry.h"
#include "platform/ui/cocoa_ui_base.h"
#include "platform/ui/color.h"
#include "platform/ui/event.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/headless_window.h"
#include "platform/ui/menu.h"
#include "platform/ui/offscreen_context.h"
#include "platform/ui/shadow.h"
#include "platform/ui/timer.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
