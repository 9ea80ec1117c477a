# Included with `target` = tests_models: the demo's solver, and the sample
# model libraries it solves (built in <build>/models).
target_link_libraries(${target} PRIVATE veltdemo)
if(TARGET velt_models)
  add_dependencies(${target} velt_models)
endif()

# The flash drum built as a model library's author builds it: against an
# installation of this build tree, from a project of its own.
add_test(NAME models.ExternalModelLibrary
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/external-model-library
                 -DGENERATOR=${CMAKE_GENERATOR} -DCXX=${CMAKE_CXX_COMPILER}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/models/externalbuild.cmake)
set_tests_properties(models.ExternalModelLibrary PROPERTIES LABELS models ENVIRONMENT "${_sanitizer_env}"
                     TIMEOUT 300)
