# Included with `target` = tests_host: the demo's solver, and the sample
# model libraries it solves (built in <build>/models).
target_link_libraries(${target} PRIVATE veltdemo)
if(TARGET velt_models)
  add_dependencies(${target} velt_models)
endif()
# The factory host opens libveltexp.so itself, as a host framework does.
target_link_libraries(${target} PRIVATE velthost)
target_compile_definitions(${target} PRIVATE VELTEXP_LIBRARY="$<TARGET_FILE:veltexp>"
                                             VELT_HOST_MODELS_DIR="${CMAKE_BINARY_DIR}/models")
# The command-line tests run the program itself.
add_dependencies(${target} veltexp-host)
target_compile_definitions(${target} PRIVATE VELT_HOST_PROGRAM="$<TARGET_FILE:veltexp-host>")
# One model holding both units of the sample flowsheet, which the two-block
# flowsheet must agree with.
velt_add_model_library(host_heaterflash SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/heaterflash.cpp
                       OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(${target} host_heaterflash)
target_compile_definitions(${target} PRIVATE VELT_HOST_FIXTURE_DIR="${CMAKE_CURRENT_BINARY_DIR}")
# The structure-block flowsheet: the global structure PROPS, and a heater
# whose model references it.
velt_add_model_library(host_props SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/props.cpp
                       OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
velt_add_model_library(host_propsheater SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/propsheater.cpp
                       OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(${target} host_props host_propsheater)
# A flash drum whose counts shrink when a stream reaches its feed.
velt_add_model_library(host_checkedflash SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/checkedflash.cpp
                       OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(${target} host_checkedflash)
