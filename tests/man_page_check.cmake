# Renders the man page with every groff warning on and fails on any word it
# says: a page that renders with warnings shows a reader broken text.
# Its header must also name the version that project() sets, which the page
# carries as text.
#   cmake -DGROFF=<groff or empty> -DPAGE=<page> -DVERSION=<version> -P man_page_check.cmake
file(STRINGS "${PAGE}" header REGEX "^\\.TH " LIMIT_COUNT 1)
if(NOT header MATCHES "\"JOV ${VERSION}\"")
  message(FATAL_ERROR "${PAGE}: its .TH line does not name JOV ${VERSION}: ${header}")
endif()
if(NOT GROFF)
  message("groff not found: the man page check is skipped (Debian: groff-base)")
  return()
endif()
execute_process(COMMAND "${GROFF}" -ww -man -z "${PAGE}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "groff -ww -man -z ${PAGE} (exit ${result}):\n${output}")
endif()
