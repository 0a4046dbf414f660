# What a user receives. On Windows: one folder per build that holds JOV, its
# plug-in, the README and the licence (JOV finds the plug-in beside itself, so
# the folder is what a user moves). On Linux: the tree a Linux program
# installs (GNUInstallDirs), JOV in bin/, the plug-in in lib/jov/, where JOV
# looks for it from its own real path, the man page, the documents and the
# bash completion; the same tree makes the Debian package. Beside that: the
# version resource of the Windows files and the host install descriptor.
# tools/package joins the folders of one platform's builds into that
# platform's archive; CPack here packs a single build.
#
# The version is project()'s and nothing else's: the resource, the descriptor,
# the Debian changelog, the archive names and package/version (read by
# tools/package) all take it from there.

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

# Who answers for the Debian package: its Maintainer field and changelog.
# The project has no mail address yet, hence the reserved .invalid domain: a
# distributor sets its own with -DJOV_DEBIAN_MAINTAINER=...
set(JOV_DEBIAN_MAINTAINER "The JOV archiver team <maintainers@jov.invalid>" CACHE STRING
  "Maintainer field of the Debian package")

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

if(WIN32)
  # Everything at the folder's root. The import library of the Windows DLL is
  # only for linking JOV.exe, so it stays out of a default install.
  install(TARGETS jovpacktc JOV
    RUNTIME DESTINATION .
    LIBRARY DESTINATION .
    ARCHIVE DESTINATION lib COMPONENT import_library EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION .)
else()
  include(GNUInstallDirs)
  # lib/jov and not ${CMAKE_INSTALL_LIBDIR}/jov: JOV looks for its plug-in at
  # ../lib/jov/ from its own folder (console/plugin_binding.cpp), which a
  # multiarch or lib64 directory would not be. A private folder, as Debian
  # keeps a program's own libraries.
  set(JOV_INSTALL_PLUGINDIR lib/jov)
  install(TARGETS JOV RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(TARGETS jovpacktc LIBRARY DESTINATION "${JOV_INSTALL_PLUGINDIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/doc/JOV.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/bash-completion/JOV"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions")
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}")

  # What Debian asks of every package's documents: the copyright file and a
  # changelog, named changelog as a package made by its own authors (a native
  # one: no Debian revision in its version) names it. Its date is fixed in its
  # template, so the same source gives the same package; the Debian package
  # compresses it and the man page (packaging/debian/compress-docs.cmake).
  configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in" "${JOV_PACKAGE_DIR}/changelog" @ONLY)
  install(FILES "${JOV_PACKAGE_DIR}/changelog" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()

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

# `cpack -G DEB` (tools/package deb): the installed tree under /usr (the DEB
# generator's own prefix), its dependencies read from the binaries by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${JOV_DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The first line is the summary apt shows; the rest is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "fast file archiver for single files
JOV packs one file into a compressed .jov archive and unpacks it again,
keeping its name, modification time and mode. It tests and lists archives
and recovers what is undamaged from a damaged one.

The package holds the JOV command and the jovpacktc packer plug-in, which
file managers that take WCX plug-ins load to open and make .jov archives.")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/debian/compress-docs.cmake")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")
include(CPack)
