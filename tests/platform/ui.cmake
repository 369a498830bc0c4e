# Tests of the view, drawing and window layer: headless drawing, text, views
# and events in one program; the X11 window test (under Xvfb) in another.
quelm_test_group(test_platform_ui GLOB platform/ui_draw*_test.cpp platform/ui_text*_test.cpp
                 platform/ui_view*_test.cpp LIBS quelm_platform_ui)
