# Tests of the view, drawing and window layer: headless drawing, text, views,
# events, timers and the Cocoa view factory in one program; the X11 window
# test (it starts its own Xvfb) in another. Both link the platform library:
# timers and windows run on its main run loop.
quelm_test_group(test_platform_ui GLOB platform/ui_draw*_test.cpp platform/ui_text*_test.cpp
                 platform/ui_view*_test.cpp platform/ui_timer*_test.cpp
                 platform/ui_cocoa*_test.cpp LIBS quelm_platform)
quelm_test_group(test_platform_ui_window GLOB platform/ui_window*_test.cpp LIBS quelm_platform)

# The small view bundle the Cocoa view test loads: the test file's other half
# as the library, and an Info.plist naming it.
if(TARGET test_platform_ui)
  set(qp_ui_bundle ${CMAKE_CURRENT_BINARY_DIR}/ui_bundles/QpUiTestViews.bundle)
  add_library(qp_ui_test_views MODULE ${CMAKE_CURRENT_SOURCE_DIR}/ui_cocoa_view_test.cpp)
  target_compile_definitions(qp_ui_test_views PRIVATE QP_UI_TEST_BUNDLE)
  target_link_libraries(qp_ui_test_views PRIVATE quelm_platform quelm_warnings)
  set_target_properties(qp_ui_test_views PROPERTIES
    PREFIX "" OUTPUT_NAME QpUiTestViews
    LIBRARY_OUTPUT_DIRECTORY ${qp_ui_bundle}/Contents/MacOS)
  file(WRITE ${qp_ui_bundle}/Contents/Info.plist
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
	<key>CFBundleIdentifier</key>
	<string>org.quelm.tests.ui-views</string>
	<key>CFBundleExecutable</key>
	<string>QpUiTestViews.so</string>
	<key>CFBundleShortVersionString</key>
	<string>0.1</string>
</dict>
</plist>
")
  add_dependencies(test_platform_ui qp_ui_test_views)
  target_compile_definitions(test_platform_ui PRIVATE QP_UI_TEST_BUNDLE_PATH="${qp_ui_bundle}")
endif()
