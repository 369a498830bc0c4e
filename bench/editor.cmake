# The editor's drawing: one full panel draw of the editor that the bundle in
# the build tree hands out for a real instance, as a host gets it.
if(TARGET quelm_component AND TARGET quelm_platform)
  quelm_bench(bench_editor GLOB editor*_bench.cpp LIBS quelm_platform)
  if(TARGET bench_editor)
    add_dependencies(bench_editor quelm_component)
    target_compile_definitions(bench_editor PRIVATE QUELM_BUNDLE="${CMAKE_BINARY_DIR}/Quelm.component")
  endif()
endif()
