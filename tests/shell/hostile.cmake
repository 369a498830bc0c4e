# Hostile input and leaks, through the built bundle as a host reaches it.
#
# test_shell_hostile: non-finite audio from upstream on every path (files
#   hostile_*_test.cpp).
# test_shell_leak: a thousand instance lifetimes leave nothing behind (files
#   leak_*_test.cpp); a program of its own, so that nothing else it does
#   moves the heap between its two measurements.
if(NOT TARGET quelm_component)
  return()
endif()

foreach(group hostile leak)
  quelm_test_group(test_shell_${group} GLOB shell/${group}_*_test.cpp LIBS quelm_platform)
  if(TARGET test_shell_${group})
    add_dependencies(test_shell_${group} quelm_component)
    target_compile_definitions(test_shell_${group} PRIVATE
      QUELM_BUNDLE_FOLDER="${CMAKE_BINARY_DIR}" QUELM_BUNDLE="${CMAKE_BINARY_DIR}/Quelm.component")
  endif()
endforeach()
