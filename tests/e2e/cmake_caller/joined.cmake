execute_process(
  COMMAND ${RUNNER} ${PIPEPAIR} ${HELPER} args one two "|" ${HELPER} cat ">" joined.txt
  COMMAND_ERROR_IS_FATAL ANY)
