# Included with `target` = tests_equations: the procedure tests load the
# fixture libraries from their build directory.
get_property(_procedure_fixtures GLOBAL PROPERTY VELT_PROCEDURE_FIXTURES)
if(_procedure_fixtures)
  add_dependencies(${target} ${_procedure_fixtures})
endif()
target_compile_definitions(${target} PRIVATE
  VELT_PROCEDURE_FIXTURE_DIR="${CMAKE_CURRENT_BINARY_DIR}/equations/fixtures")
# The model-library tests load the sample models from <build>/models.
if(TARGET velt_models)
  add_dependencies(${target} velt_models)
endif()
