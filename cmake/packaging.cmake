# What a user receives: one folder per build that holds JOV, its plug-in, the
# README and the licence (JOV finds the plug-in beside itself, so the folder is
# what a user moves), the version resource of the Windows files, and the host
# install descriptor. tools/package joins the folders of one platform's builds
# into that platform's archive; CPack here packs a single build.
#
# The version is project()'s and nothing else's: the resource, the descriptor,
# the archive names and package/version (read by tools/package) all take it
# from there.

set(JOV_PACKAGE_DIR "${CMAKE_BINARY_DIR}/package")

if(WIN32)
  set(JOV_PACKAGE_SYSTEM win)
else()
  set(JOV_PACKAGE_SYSTEM linux)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(JOV_PACKAGE_BUILD ${JOV_PACKAGE_SYSTEM}64)
else()
  set(JOV_PACKAGE_BUILD ${JOV_PACKAGE_SYSTEM}32)
endif()

file(CONFIGURE OUTPUT "${JOV_PACKAGE_DIR}/version" CONTENT "@PROJECT_VERSION@\n" @ONLY)
# Hosts read it from the root of the archive a user opens: one descriptor for
# both platforms, naming the 32-bit file as hosts expect (a 64-bit host takes
# the .wcx64 beside it).
configure_file("${PROJECT_SOURCE_DIR}/packaging/pluginst.inf.in" "${JOV_PACKAGE_DIR}/pluginst.inf"
  @ONLY NEWLINE_STYLE UNIX)

if(WIN32)
  # windres only where it exists: a Linux build has no resource compiler.
  enable_language(RC)

  # Configures the version resource for one target and compiles it into it.
  function(jov_version_resource target fileName fileType description)
    set(JOV_RC_FILE_NAME "${fileName}")
    set(JOV_RC_INTERNAL_NAME "${target}")
    set(JOV_RC_FILETYPE "${fileType}")
    set(JOV_RC_DESCRIPTION "${description}")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/version.rc.in" "${JOV_PACKAGE_DIR}/${target}_version.rc" @ONLY)
    target_sources(${target} PRIVATE "${JOV_PACKAGE_DIR}/${target}_version.rc")
  endfunction()

  get_target_property(JOV_PLUGIN_FILE_SUFFIX jovpacktc SUFFIX)
  jov_version_resource(jovpacktc "jovpacktc${JOV_PLUGIN_FILE_SUFFIX}" 0x2 "JOV packer plug-in")
  jov_version_resource(JOV "JOV.exe" 0x1 "JOV archiver console program")
endif()

# Everything at the folder's root. The import library of the Windows DLL is
# only for linking JOV.exe, so it stays out of a default install.
install(TARGETS jovpacktc JOV
  RUNTIME DESTINATION .
  LIBRARY DESTINATION .
  ARCHIVE DESTINATION lib COMPONENT import_library EXCLUDE_FROM_ALL)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION .)

set(CPACK_PACKAGE_NAME jov)
set(CPACK_PACKAGE_VENDOR "The JOV archiver team")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "jov-${PROJECT_VERSION}-${JOV_PACKAGE_BUILD}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")
include(CPack)
