# The benchmarks reach the engine through the COM class table, which loads
# libvbscript.so from beside the platform library: build it with them.
add_dependencies(${target} vbscript)

# A solve of a block with and without PRESOLVE and POSTSOLVE scripts: the
# scripts' model of the block tests, built with and without its scripts.
target_link_libraries(${target} PRIVATE velthost qarncore qarnutils)
set(_script_models ${CMAKE_CURRENT_BINARY_DIR}/models)
velt_add_model_library(bench_scripted SOURCES ${PROJECT_SOURCE_DIR}/tests/block/fixtures/scriptmodel.cpp
                       OUTPUT_DIRECTORY ${_script_models})
velt_add_model_library(bench_unscripted SOURCES ${PROJECT_SOURCE_DIR}/tests/block/fixtures/scriptmodel.cpp
                       OUTPUT_DIRECTORY ${_script_models})
target_compile_definitions(bench_unscripted PRIVATE SCRIPTMODEL_WITHOUT_SCRIPTS)
add_dependencies(${target} bench_scripted bench_unscripted)
target_compile_definitions(${target} PRIVATE VELT_SCRIPT_BENCH_MODELS_DIR="${_script_models}")
