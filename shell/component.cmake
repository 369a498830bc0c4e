# The platform-bound shell and the plug-in bundle Quelm.component.
#
# quelm_shell_objects: every shell source but the parameter model's (those
# are quelm_params). They go into the bundle's library and, as the static
# library quelm_shell, into tests that register the factory in-process.
#
# The bundle, as a host finds it on the component search path:
#   <build>/Quelm.component/Contents/Info.plist      registration (QuelmFactory, aufx Zrqm Zrau)
#   <build>/Quelm.component/Contents/MacOS/Quelm.so  the library
# The library exports QuelmFactory and the chain's tuning statics only: the
# shell and every static library it links are compiled with hidden
# visibility, and the version script drops what the standard library's
# templates would export anyway.
if(NOT TARGET quelm_params OR NOT TARGET quelm_engine OR NOT TARGET quelm_platform)
  return()
endif()

file(GLOB quelm_shell_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
list(FILTER quelm_shell_sources EXCLUDE REGEX "/param[^/]*\\.cpp$")
if(NOT quelm_shell_sources)
  return()
endif()

# Hidden by default in everything the bundle links statically.
foreach(lib quelm_engine quelm_key_detect quelm_params
            qm_chain qm_biquad qm_delay_line qm_glue qm_hall_reverb qm_lofi_delay qm_pitch)
  if(TARGET ${lib})
    get_target_property(lib_type ${lib} TYPE)
    if(lib_type STREQUAL "STATIC_LIBRARY")
      set_target_properties(${lib} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endif()
  endif()
endforeach()

set(quelm_shell_links quelm_engine quelm_params quelm_platform)

add_library(quelm_shell_objects OBJECT ${quelm_shell_sources})
target_include_directories(quelm_shell_objects PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quelm_shell_objects PUBLIC ${quelm_shell_links} PRIVATE quelm_warnings)
set_target_properties(quelm_shell_objects PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  POSITION_INDEPENDENT_CODE ON)

add_library(quelm_shell STATIC $<TARGET_OBJECTS:quelm_shell_objects>)
target_include_directories(quelm_shell PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quelm_shell PUBLIC ${quelm_shell_links})

# ---- the bundle ----------------------------------------------------------
set(QUELM_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Quelm.component)
set(QUELM_BUNDLE_EXECUTABLE Quelm.so)
# The registration's version: 0xMMMMmmpp from the project's major.minor.patch.
math(EXPR QUELM_COMPONENT_VERSION
     "(${PROJECT_VERSION_MAJOR} << 16) | (${PROJECT_VERSION_MINOR} << 8) | ${PROJECT_VERSION_PATCH}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/Info.plist.in ${QUELM_BUNDLE_DIR}/Contents/Info.plist @ONLY)

add_library(quelm_component MODULE $<TARGET_OBJECTS:quelm_shell_objects>)
target_link_libraries(quelm_component PRIVATE ${quelm_shell_links})
# The editor's factory class registers itself from a static initialiser that
# nothing in the shell references: its archive goes in whole. The editor may
# not define its target yet while its folder is being written.
if(EXISTS ${PROJECT_SOURCE_DIR}/editor/CMakeLists.txt)
  target_link_libraries(quelm_component PRIVATE
    "$<$<TARGET_EXISTS:quelm_editor>:$<LINK_LIBRARY:WHOLE_ARCHIVE,quelm_editor>>")
endif()
target_link_options(quelm_component PRIVATE
  "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/exports.map")
set_target_properties(quelm_component PROPERTIES
  PREFIX ""
  OUTPUT_NAME Quelm
  SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${QUELM_BUNDLE_DIR}/Contents/MacOS
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/exports.map
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  # Installed as <prefix>/lib/audio-components/Quelm.component/Contents/MacOS:
  # the platform library is looked for in <prefix>/lib.
  INSTALL_RPATH "$ORIGIN/../../../..")

# ---- install: where the component search path looks ---------------------
set(QUELM_COMPONENT_INSTALL_DIR lib/audio-components CACHE STRING
    "Folder under the install prefix that receives Quelm.component")
install(TARGETS quelm_component
        LIBRARY DESTINATION ${QUELM_COMPONENT_INSTALL_DIR}/Quelm.component/Contents/MacOS)
install(FILES ${QUELM_BUNDLE_DIR}/Contents/Info.plist
        DESTINATION ${QUELM_COMPONENT_INSTALL_DIR}/Quelm.component/Contents)
