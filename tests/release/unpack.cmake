# Unpacks the release artefacts as a user would, each into an empty folder:
# the Windows zip into WORK/windows, the Linux archive into the prefix
# WORK/prefix. Fails when dist/ lacks any of the five artefacts.
# cmake -DDIST=... -DVERSION=... -DWORK=... -P unpack.cmake
set(zip ${DIST}/vantrix-${VERSION}-windows.zip)
set(archive ${DIST}/vantrix-${VERSION}-linux-x86_64.tar.gz)
foreach(artefact ${zip} ${archive} ${DIST}/vantrix_${VERSION}_amd64.deb
                 ${DIST}/octave-vantrix_${VERSION}_amd64.deb ${DIST}/vantrix-${VERSION}.tar.gz)
  if(NOT EXISTS ${artefact})
    message(FATAL_ERROR "${artefact} is missing: run scripts/package first")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/windows ${WORK}/prefix)
foreach(step "unzip;-q;${zip};-d;${WORK}/windows" "tar;-xzf;${archive};-C;${WORK}/prefix")
  execute_process(COMMAND ${step} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${step} failed")
  endif()
endforeach()
