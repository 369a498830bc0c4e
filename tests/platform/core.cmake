# Tests of the platform stand-in's C interfaces. The fixture is a tiny effect
# component bundle, laid out as on disk (Contents/Info.plist and the library
# in Contents/MacOS), in a components folder the tests put on the search
# path, plus a second bundle outside it for explicit registration.
set(qp_components ${CMAKE_CURRENT_BINARY_DIR}/components)
set(qp_explicit ${CMAKE_CURRENT_BINARY_DIR}/explicit)

add_library(qp_test_component MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/test_component.cpp)
target_include_directories(qp_test_component PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(qp_test_component PRIVATE quelm_warnings)
set_target_properties(qp_test_component PROPERTIES
  PREFIX "" OUTPUT_NAME QpTest
  LIBRARY_OUTPUT_DIRECTORY ${qp_components}/QpTest.component/Contents/MacOS)
set(QP_SUBTYPE Qpt1)
set(QP_NAME "Quelm Tests: Test Effect")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/fixtures/test_component_info.plist.in
               ${qp_components}/QpTest.component/Contents/Info.plist @ONLY)

# The same library under another subtype, registered by path only.
add_custom_target(qp_test_component_explicit ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${qp_explicit}/QpTestExplicit.component/Contents/MacOS
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qp_test_component>
          ${qp_explicit}/QpTestExplicit.component/Contents/MacOS/QpTest.so
  DEPENDS qp_test_component)
set(QP_SUBTYPE Qpt2)
set(QP_NAME "Quelm Tests: Explicit Effect")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/fixtures/test_component_info.plist.in
               ${qp_explicit}/QpTestExplicit.component/Contents/Info.plist @ONLY)

quelm_test_group(test_platform_core GLOB platform/core_*_test.cpp LIBS quelm_platform)
if(TARGET test_platform_core)
  # The platform headers must also compile as C, for hosts written in C.
  add_library(qp_c_headers_check OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/c_headers_check.c)
  target_include_directories(qp_c_headers_check PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(qp_c_headers_check PRIVATE -std=c11 -Wall -Wextra -Wpedantic
                         $<$<BOOL:${QUELM_WERROR}>:-Werror>)
  target_sources(test_platform_core PRIVATE $<TARGET_OBJECTS:qp_c_headers_check>)
  add_dependencies(test_platform_core qp_test_component qp_test_component_explicit)
  target_compile_definitions(test_platform_core PRIVATE
    QP_TEST_COMPONENTS="${qp_components}"
    QP_TEST_BUNDLE="${qp_components}/QpTest.component"
    QP_TEST_EXPLICIT_BUNDLE="${qp_explicit}/QpTestExplicit.component")
  target_link_libraries(test_platform_core PRIVATE ${CMAKE_DL_LIBS})
endif()
