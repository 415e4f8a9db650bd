# Installs the build tree into a fresh prefix and checks what landed there.
#   -DBUILD= -DPREFIX= -DSOURCE= -DPAGES="a.1;b.1" -DPROGRAMS="a;b" -DMANDIR= -DBINDIR= -DDOCDIR=
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed with ${rc}")
endif()

foreach(program IN LISTS PROGRAMS)
  set(path ${PREFIX}/${BINDIR}/${program})
  if(NOT EXISTS ${path})
    message(SEND_ERROR "${path} is not installed")
  endif()
endforeach()
# The installed converter runs from its new place.
execute_process(COMMAND ${PREFIX}/${BINDIR}/lnk2pcap --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE version)
if(NOT rc EQUAL 0 OR NOT version MATCHES "^lnk2pcap ")
  message(SEND_ERROR "the installed lnk2pcap --version gave ${rc}: ${version}")
endif()

# The sample trace and its text, for a first look.
foreach(example sample.trc sample.trc.txt)
  if(NOT EXISTS ${PREFIX}/${DOCDIR}/examples/${example})
    message(SEND_ERROR "${PREFIX}/${DOCDIR}/examples/${example} is not installed")
  endif()
endforeach()

foreach(page IN LISTS PAGES)
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  set(path ${PREFIX}/${MANDIR}/man${section}/${page})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE}/${page} ${path}
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(SEND_ERROR "${path} is missing or is not ${SOURCE}/${page}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
