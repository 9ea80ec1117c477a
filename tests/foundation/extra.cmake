# Included with `target` = tests_foundation; run as a script (cmake -P) it is
# the export check of libveltexp.so.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
  # The C functions the library exports on purpose.  Mangled C++ names are
  # not checked: the exported classes and helpers carry them.
  set(_expected
      BVInitialize GetDLLInitializationData RegisterDummyOptionsHandler LoadDynamicLibrary LoadVELTUserDLL
      UnloadDynamicLibrary FindFunctionInDLL FindVELTFunctionInDLL FindFunctionInNamedDLL FindFunctionInNamedDLLEx
      FindVELTFunctionInNamedDLL GetFunctionAddress GetVELTFunctionAddress GetVELT13FunctionAddress VELTDUMMY
      VELT13DUMMY ReleaseFunction GetDLLFileName GetFunctionsDLLFileName GetLastDLLError DisallowForcibleDLLUnloads
      DisallowForcibleDLLUnloadsViaFunctionObject AddDLLSearchPath RemoveDLLSearchPath ForceUnload DLLsLoaded
      MyAllocate MyFree TqPrint
      # The block-factory and block entry points.
      KR_RunMode orxdll_identity orxdll_interface orxdll_version orxdll_init orxdll_unload veltexp_init
      veltexp_init_customreaction veltexp_velteoblk veltexp_destroy veltexp_reset veltexp_reset2 veltexp_reconcile
      veltexp_rename veltexp_runvbscript veltexp_HasGlobalData veltexp_PauseBatchSep veltexp_ResumeBatchSep
      veltexp_ast_libraries veltexp_ast_type_name veltexp_ast_type_text veltexp_ast_types veltexp_setdiaglevel
      veltexp_setdiaglevelforfac veltexp_set_extra_info_for_factory veltexp_set_parent_path
      veltexp_setcorvaneversion)
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  string(REPLACE "\n" ";" _lines "${_out}")
  set(_functions)
  foreach(_line IN LISTS _lines)
    # "<address> <type> <name>[@version]"; text symbols only.
    if(_line MATCHES "^[0-9a-fA-F]+ [TtWi] ([^ @]+)")
      set(_name ${CMAKE_MATCH_1})
      if(NOT _name MATCHES "^_Z" AND NOT _name MATCHES "^_(init|fini)$")
        list(APPEND _functions ${_name})
      endif()
    endif()
  endforeach()
  set(_failed FALSE)
  foreach(_name IN LISTS _expected)
    if(NOT _name IN_LIST _functions)
      message(SEND_ERROR "not exported: ${_name}")
      set(_failed TRUE)
    endif()
  endforeach()
  foreach(_name IN LISTS _functions)
    if(NOT _name IN_LIST _expected)
      message(SEND_ERROR "exported but not on the list: ${_name}")
      set(_failed TRUE)
    endif()
  endforeach()
  if(NOT _failed)
    message(STATUS "libveltexp.so exports exactly the expected C functions")
  endif()
  return()
endif()

# The loader tests load the fixture libraries from their build directory,
# and the fixtures report to the test program through one exported symbol.
get_property(_fixtures GLOBAL PROPERTY VELT_LOADER_FIXTURES)
if(_fixtures)
  add_dependencies(${target} ${_fixtures})
endif()
target_compile_definitions(${target} PRIVATE
  VELT_LOADER_FIXTURE_DIR="${CMAKE_CURRENT_BINARY_DIR}/foundation/fixtures")
target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=VeltFixtureEvent)

add_test(NAME foundation.exports
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:veltexp>
                 -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(foundation.exports PROPERTIES LABELS foundation)
