# Configures and builds the platform fixture in BINARY with -DLINK_LOW=${LINK_LOW}, printing
# what the build said; fails when the build fails.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -DLINK_LOW=${LINK_LOW}
                        -DLUMORA_CMAKE_DIR=${CMAKE_DIR}
                RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT configured EQUAL 0)
    message(FATAL_ERROR "the fixture did not configure")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY}
                RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT built EQUAL 0)
    message(FATAL_ERROR "the fixture did not build")
endif()
