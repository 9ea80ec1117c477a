# Included with `target` = bench_block: the block benchmarks drive chain
# model libraries of 1e3, 1e4 and 1e5 equations (100, 1000 and 10000 units
# of 10 equations) through the test host's driver.
target_link_libraries(${target} PRIVATE velthost qarncore qarnutils)
set(_bench_models ${CMAKE_CURRENT_BINARY_DIR}/models)
set(_bench_chains)
foreach(units 100 1000 10000)
  velt_add_generated_chain(benchchain${units} ${units} 3 ${_bench_models})
  list(APPEND _bench_chains benchchain${units})
endforeach()
add_dependencies(${target} ${_bench_chains})
target_compile_definitions(${target} PRIVATE VELT_BENCH_MODELS_DIR="${_bench_models}")

# Twenty material ports over one component list, for the exposure benchmark.
velt_add_model_library(benchports SOURCES ${CMAKE_CURRENT_LIST_DIR}/models/portsmodel.cpp OUTPUT_DIRECTORY ${_bench_models})
add_dependencies(${target} benchports)
