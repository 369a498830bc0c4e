# The whole plug-in through the host interface: the built bundle, rendered
# with AudioUnitRender (the bundle is registered by its path in the build tree).
# The sung voice comes from the test fixtures (quelm_test_support).
if(TARGET quelm_component AND TARGET quelm_platform AND TARGET quelm_test_support)
  quelm_bench(bench_component GLOB component*_bench.cpp LIBS quelm_platform quelm_test_support)
  if(TARGET bench_component)
    add_dependencies(bench_component quelm_component)
    target_compile_definitions(bench_component PRIVATE QUELM_BUNDLE="${CMAKE_BINARY_DIR}/Quelm.component")
  endif()
endif()
