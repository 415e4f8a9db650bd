# One case of lnk_expected_outputs (tests/CMakeLists.txt): build the trace from its text in the
# case's work folder, run the program there, compare its output with the expected file byte for
# byte. With UPDATE=ON the expected file is written instead, for review as a diff.
#   -DMKTRACE= -DPROGRAM= -DTRACE_TEXT= -DEXPECTED= -DARGS="-f|json|NAME.trc" -DWORK=
#   -DUPDATE_TARGET= [-DUPDATE=ON]
get_filename_component(name ${EXPECTED} NAME)
get_filename_component(trace_name ${TRACE_TEXT} NAME_WE)
get_filename_component(program ${PROGRAM} NAME)
set(trace ${WORK}/${trace_name}.trc)
set(output ${WORK}/${name})
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "|" ";" ARGS "${ARGS}")

execute_process(COMMAND ${MKTRACE} ${TRACE_TEXT} ${trace} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mktrace failed on ${TRACE_TEXT}")
endif()
execute_process(COMMAND ${PROGRAM} ${ARGS}
                WORKING_DIRECTORY ${WORK} OUTPUT_FILE ${output} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${program} ${ARGS} exited with ${rc}")
endif()

if(UPDATE)
  file(COPY_FILE ${output} ${EXPECTED})
  message(STATUS "wrote ${EXPECTED}")
  return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${output} ${EXPECTED}
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "output differs from ${EXPECTED}; see ${output}\n"
                      "(diff it, and rebuild the expected files with the ${UPDATE_TARGET} target)")
endif()
