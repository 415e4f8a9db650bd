# The capture seeds: the sample trace converted by lnk2pcap into both formats and both link
# types, and the golden captures of the tests.
#   -DMKTRACE= -DLNK2PCAP= -DSAMPLE= -DGOLDEN_DIR= -DSEEDS=
file(REMOVE_RECURSE ${SEEDS})
file(MAKE_DIRECTORY ${SEEDS})
execute_process(COMMAND ${MKTRACE} ${SAMPLE} ${SEEDS}/sample.trc RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mktrace ${SAMPLE} failed")
endif()
foreach(format pcap pcapng)
  foreach(link sita lapb-with-dir)
    execute_process(COMMAND ${LNK2PCAP} -q -f ${format} -l ${link} ${SEEDS}/sample.trc
                            ${SEEDS}/sample-${link}.${format}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "lnk2pcap -f ${format} -l ${link} failed")
    endif()
  endforeach()
endforeach()
file(REMOVE ${SEEDS}/sample.trc)
file(GLOB golden ${GOLDEN_DIR}/*.pcap)
file(COPY ${golden} DESTINATION ${SEEDS})
