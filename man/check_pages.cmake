# Formats each page with groff's warnings on: -DGROFF= -DPAGES="a.1;b.1", from the page folder.
foreach(page IN LISTS PAGES)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${page}
                  RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(SEND_ERROR "${page}: groff exited with ${rc}:\n${warnings}")
  endif()
endforeach()
