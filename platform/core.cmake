# The C interfaces of the platform stand-in: CoreFoundation subset,
# AudioToolbox subset, main queue and run loop (the FPU guard is header-only).
# Built with hidden visibility: only the QP_EXPORT declarations leave the
# shared library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QP_PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
find_package(Threads REQUIRED)

file(GLOB quelm_platform_core_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
add_library(quelm_platform_core OBJECT ${quelm_platform_core_sources})
target_include_directories(quelm_platform_core PUBLIC ${PROJECT_SOURCE_DIR})
set_target_properties(quelm_platform_core PROPERTIES
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  POSITION_INDEPENDENT_CODE ON)
target_link_libraries(quelm_platform_core
  PUBLIC Threads::Threads ${CMAKE_DL_LIBS}
  PRIVATE PkgConfig::QP_PLIST quelm_warnings)
