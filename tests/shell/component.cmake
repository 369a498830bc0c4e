# Tests of the plug-in shell.
#
# test_shell_component: host-level tests on the built bundle, through the
#   platform's AudioToolbox calls only (the bundle is found on the search path).
# test_shell_realtime: the same bundle, in a process whose global operator new
#   and malloc count (and can refuse) allocations.
# test_shell_concurrency: the factory registered in-process from quelm_shell,
#   so the test can compare what the engine uses with what was written; also
#   the ThreadSanitizer test (`tsan` preset).
if(NOT TARGET quelm_component)
  return()
endif()

set(quelm_bundle_defs
  QUELM_BUNDLE_FOLDER="${CMAKE_BINARY_DIR}"
  QUELM_BUNDLE="${CMAKE_BINARY_DIR}/Quelm.component")

quelm_test_group(test_shell_component GLOB shell/component_*_test.cpp LIBS quelm_platform quelm_params)
if(TARGET test_shell_component)
  add_dependencies(test_shell_component quelm_component)
  target_compile_definitions(test_shell_component PRIVATE ${quelm_bundle_defs} QUELM_NM="${CMAKE_NM}")
endif()

quelm_test_group(test_shell_realtime GLOB shell/realtime_*_test.cpp LIBS quelm_platform)
if(TARGET test_shell_realtime)
  add_dependencies(test_shell_realtime quelm_component)
  target_compile_definitions(test_shell_realtime PRIVATE ${quelm_bundle_defs})
endif()

quelm_test_group(test_shell_concurrency GLOB shell/concurrency_*_test.cpp LIBS quelm_shell)
