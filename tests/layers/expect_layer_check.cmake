# Runs the layer check over FIXTURE and fails unless it ends as EXPECT says
# ("pass" or "fail") with output matching TEXT.
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${FIXTURE} -P ${CHECKER}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
set(out "${out}${err}")
if(EXPECT STREQUAL "pass" AND NOT result EQUAL 0)
  message(FATAL_ERROR "the layer check failed on ${FIXTURE}, where it should pass:\n${out}")
elseif(EXPECT STREQUAL "fail" AND result EQUAL 0)
  message(FATAL_ERROR "the layer check passed on ${FIXTURE}, where it should fail:\n${out}")
endif()
if(NOT out MATCHES "${TEXT}")
  message(FATAL_ERROR "the layer check's output does not say \"${TEXT}\":\n${out}")
endif()
message("${out}")
