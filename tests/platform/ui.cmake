# Tests of the view, drawing and window layer: headless drawing, text, views,
# events and timers in one program; the X11 window test (it starts its own
# Xvfb) in another. Both link the platform library: timers and windows run
# on its main run loop.
quelm_test_group(test_platform_ui GLOB platform/ui_draw*_test.cpp platform/ui_text*_test.cpp
                 platform/ui_view*_test.cpp platform/ui_timer*_test.cpp LIBS quelm_platform)
quelm_test_group(test_platform_ui_window GLOB platform/ui_window*_test.cpp LIBS quelm_platform)
