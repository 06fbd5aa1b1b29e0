execute_process(
  COMMAND ${RUNNER} ${PIPEPAIR} ${HELPER} cat "<" missing.txt "|" ${HELPER} cat ">" refused.txt
  COMMAND_ERROR_IS_FATAL ANY)
