# Run by cpack after it has installed a build into its staging folder
# (CPACK_PRE_BUILD_SCRIPTS): a Debian package holds its man page and
# changelog compressed, as `cmake --install` does not. gzip -n puts no name
# or time in them, so the same source gives the same package.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE jov_docs
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/JOV.1"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/jov/changelog")
if(NOT jov_docs)
  message(FATAL_ERROR "compress-docs: no man page or changelog under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(doc IN LISTS jov_docs)
  execute_process(COMMAND gzip -n -9 -f "${doc}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
