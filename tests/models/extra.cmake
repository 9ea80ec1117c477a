# Included with `target` = tests_models: the demo's solver, and the sample
# model libraries it solves (built in <build>/models).
target_link_libraries(${target} PRIVATE veltdemo)
if(TARGET velt_models)
  add_dependencies(${target} velt_models)
endif()
