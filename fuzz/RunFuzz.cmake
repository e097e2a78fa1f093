# SPDX-License-Identifier: BSD-2-Clause-Patent
# One bounded fuzz run from the seeds: the seeds are replayed first, then
# RUNS new inputs are tried. Any crash, leak or sanitizer report fails it.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${EXE} -runs=${RUNS} -seed=1 -max_len=${MAX_LEN} -timeout=20 -rss_limit_mb=4096
          -print_final_stats=1 -artifact_prefix=${WORK}/ ${WORK} ${SEEDS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} failed (${rc}); the failing input is in ${WORK}")
endif()
