# A model library built outside this tree, as its author builds it: install
# the build tree into a fresh prefix, configure and build the installed flash
# drum example against it with find_package(veltexp), and solve the library
# with the installed veltexp-host.
#
#   cmake -DBUILD_DIR=<build tree> -DWORK_DIR=<scratch> -DGENERATOR=<generator>
#         -DCXX=<compiler> -P externalbuild.cmake
foreach(required BUILD_DIR WORK_DIR GENERATOR CXX)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "externalbuild.cmake needs -D${required}=...")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
set(project_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file lib/libveltexp.so lib/libveltplatform.so lib/libqarncore.so lib/libqarnutils.so
             lib/cmake/veltexp/veltexpConfig.cmake lib/cmake/veltexp/veltexpTargets.cmake
             lib/cmake/veltexp/VeltModelLibrary.cmake include/veltexp/block/modellibrary.h
             include/veltexp/equations/krmodeltype.h include/veltexp/platform/dynlib.h bin/veltexp-host
             share/veltexp/examples/flash/CMakeLists.txt)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the installation has no ${file}")
  endif()
endforeach()

run("configure" ${CMAKE_COMMAND} -S ${prefix}/share/veltexp/examples/flash -B ${project_build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH=${prefix})
run("build" ${CMAKE_COMMAND} --build ${project_build})
if(NOT EXISTS ${project_build}/flash.so)
  message(FATAL_ERROR "the build made no flash.so")
endif()

run("solve" ${prefix}/bin/veltexp-host --model ${project_build}/flash.so)
foreach(expected "compatibility 6" "equations 19, variables 26 \\(19 free, 7 fixed\\)"
                 "VFRAC +0\\.29758360[0-9]* fraction" "Converged in [0-9]+ iterations")
  if(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "veltexp-host --model printed no \"${expected}\":\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
