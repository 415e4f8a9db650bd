# One listing case: build the trace from its text, list it, compare with the expected listing
# byte for byte. With UPDATE=ON the expected listing is written instead, for review as a diff.
#   -DMKTRACE= -DLNKSHOW= -DTRACE_TEXT= -DEXPECTED= -DOPTIONS="-m1|-c" -DWORK= [-DUPDATE=ON]
get_filename_component(name ${EXPECTED} NAME_WE)
set(trace ${WORK}/${name}.trc)
set(listing ${WORK}/${name}.lst)
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "|" ";" OPTIONS "${OPTIONS}")

execute_process(COMMAND ${MKTRACE} ${TRACE_TEXT} ${trace} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mktrace failed on ${TRACE_TEXT}")
endif()
execute_process(COMMAND ${LNKSHOW} -i${trace} ${OPTIONS}
                OUTPUT_FILE ${listing} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lnkshow ${OPTIONS} exited with ${rc}")
endif()

if(UPDATE)
  file(COPY_FILE ${listing} ${EXPECTED})
  message(STATUS "wrote ${EXPECTED}")
  return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${listing} ${EXPECTED}
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "listing differs from ${EXPECTED}; see ${listing}\n"
                      "(diff it, and rebuild the expected listings with the golden-update target)")
endif()
