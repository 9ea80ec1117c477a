# velt_add_loadable_library(<name> SOURCES <src>... [SUFFIX .so|.dll] [OUTPUT_DIRECTORY <dir>] [LINK <lib>...])
#
# Builds a shared object that the library's loader can load, look up and
# really unload: C entry points with default visibility, no GNU unique
# symbols (they would pin the object in memory after dlclose), no "lib"
# prefix, and the ending the loader is asked for.
function(velt_add_loadable_library name)
  cmake_parse_arguments(ARG "" "SUFFIX;OUTPUT_DIRECTORY" "SOURCES;LINK" ${ARGN})
  if(NOT ARG_SUFFIX)
    set(ARG_SUFFIX ".so")
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX "${ARG_SUFFIX}"
                                           CXX_VISIBILITY_PRESET default C_VISIBILITY_PRESET default)
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")
  endif()
  target_compile_options(${name} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-fno-gnu-unique>)
  # The fuzzer keeps the coverage counters of every instrumented module and
  # reads them after each input: a library it may see unloaded carries none.
  if(VELTEXP_FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_LINK)
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
  endif()
endfunction()

# velt_add_model_library(<name> SOURCES <src>... [SUFFIX .dll|.so] [OUTPUT_DIRECTORY <dir>] [LINK <lib>...])
#
# Builds a model library as the block adapter loads it: a loadable library
# (above) linked against libveltexp.so, whose exported classes the model is
# built from.  The entry points and their names are those of
# block/modellibrary.h.  Outside this tree (after find_package(veltexp)) it
# links the installed library, veltexp::veltexp.
function(velt_add_model_library name)
  cmake_parse_arguments(ARG "" "SUFFIX;OUTPUT_DIRECTORY" "SOURCES;LINK" ${ARGN})
  set(_veltexp veltexp)
  if(TARGET veltexp::veltexp)
    set(_veltexp veltexp::veltexp)
  endif()
  set(_forward SOURCES ${ARG_SOURCES} LINK ${_veltexp} ${ARG_LINK})
  if(ARG_SUFFIX)
    if(NOT ARG_SUFFIX MATCHES "^\\.(dll|so)$")
      message(FATAL_ERROR "velt_add_model_library(${name}): SUFFIX must be .dll or .so, not ${ARG_SUFFIX}")
    endif()
    list(APPEND _forward SUFFIX ${ARG_SUFFIX})
  endif()
  if(ARG_OUTPUT_DIRECTORY)
    list(APPEND _forward OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  velt_add_loadable_library(${name} ${_forward})
  # The dependency on libveltexp.so is recorded even when the linker would
  # drop it as unused: loading a model library loads the classes its
  # models are built from.
  target_link_options(${name} PRIVATE "LINKER:--no-as-needed")
endfunction()
