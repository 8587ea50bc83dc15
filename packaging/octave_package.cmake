# Assembles the Octave package: <NAME>/ with DESCRIPTION, COPYING, INDEX,
# inst/ (the m-functions) and src/ (the module's sources and its help in
# their folders, sources.mk and the Makefile), and packs it into OUTPUT.
# cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DNAME=... -DOUTPUT=... -P octave_package.cmake
include(${BINARY_DIR}/octave_package_files.cmake)
set(stage ${BINARY_DIR}/octave-package)
set(top ${stage}/${NAME})
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${top}/inst ${top}/src)

file(COPY ${BINARY_DIR}/DESCRIPTION ${SOURCE_DIR}/packaging/octave/INDEX DESTINATION ${top})
configure_file(${SOURCE_DIR}/LICENSE ${top}/COPYING COPYONLY)
if(NOT M_FILES)
  message(FATAL_ERROR "no m-functions in ${SOURCE_DIR}/matlab")
endif()
# The m-functions go to inst/; the module's help, vantrix.m, goes beside the
# module, which the Makefile puts in place.
foreach(m_file IN LISTS M_FILES)
  get_filename_component(name ${m_file} NAME)
  if(name STREQUAL "vantrix.m")
    file(COPY ${m_file} DESTINATION ${top}/src/matlab)
  else()
    file(COPY ${m_file} DESTINATION ${top}/inst)
  endif()
endforeach()
foreach(file IN LISTS FILES)
  get_filename_component(folder ${file} DIRECTORY)
  file(COPY ${SOURCE_DIR}/${file} DESTINATION ${top}/src/${folder})
endforeach()
file(COPY ${BINARY_DIR}/sources.mk ${SOURCE_DIR}/packaging/octave/Makefile DESTINATION ${top}/src)

get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUTPUT} ${NAME}
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write ${OUTPUT}")
endif()
