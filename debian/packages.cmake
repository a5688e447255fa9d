# The Debian packages, one per install component, built by `cpack -G DEB` in the build directory
# (scripts/package builds them and scripts/check-package runs lintian on each):
#   component        package         what it holds
#   dialog           zorvak          the Qt 6 dialog, its desktop entry, icons, file types, page
#   cli              zorvak-cli      the command line, its page and completions (no Qt)
#   libtarnel        libtarnel1      the coding library, libtarnel.so.1
#   libtarnel-dev    libtarnel-dev   its header, link, static archive, pkg-config and CMake files
#   python3-tarnel   python3-tarnel  the Python module
# Their bytes depend on the sources only: CPack stamps every member with SOURCE_DATE_EPOCH
# (scripts/package sets it), the files go in sorted, gzip records no name or time, and the
# programs are stripped once, by CPack.
include(GNUInstallDirs)

# The runtime package is named after the library's ABI number (lib/CMakeLists.txt), as Debian
# names library packages: a new ABI is a new package that can sit beside the old one.
if(TARGET tarnel)
  get_target_property(ZORVAK_TARNEL_SOVERSION tarnel SOVERSION)
else()
  set(ZORVAK_TARNEL_SOVERSION 1)
endif()
set(ZORVAK_DEB_COMPONENTS dialog cli libtarnel libtarnel-dev python3-tarnel)
set(ZORVAK_DEB_PACKAGE_dialog zorvak)
set(ZORVAK_DEB_PACKAGE_cli zorvak-cli)
set(ZORVAK_DEB_PACKAGE_libtarnel libtarnel${ZORVAK_TARNEL_SOVERSION})
set(ZORVAK_DEB_PACKAGE_libtarnel-dev libtarnel-dev)
set(ZORVAK_DEB_PACKAGE_python3-tarnel python3-tarnel)

# Every package carries the copyright and the changelog in its own documentation folder, where
# Debian looks for them; the changelog is kept compressed, without a time stamp, and so are the
# manual pages.
find_program(ZORVAK_GZIP gzip REQUIRED)
set(ZORVAK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${ZORVAK_CHANGELOG_GZ}
  COMMAND ${ZORVAK_GZIP} -9nc ${CMAKE_SOURCE_DIR}/debian/changelog > ${ZORVAK_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/debian/changelog)
add_custom_target(zorvak_changelog ALL DEPENDS ${ZORVAK_CHANGELOG_GZ})
foreach(component ${ZORVAK_DEB_COMPONENTS})
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${ZORVAK_DEB_PACKAGE_${component}})
  install(FILES ${CMAKE_SOURCE_DIR}/debian/copyright ${ZORVAK_CHANGELOG_GZ}
          DESTINATION ${docdir} COMPONENT ${component})
  # Runs after every other install rule of the component (CMP0082): its pages are in place.
  install(CODE "
    file(GLOB zorvak_pages \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man*/*.[1-9]\")
    list(SORT zorvak_pages)
    foreach(page \${zorvak_pages})
      execute_process(COMMAND ${ZORVAK_GZIP} -9nf \${page} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()" COMPONENT ${component})
endforeach()

# The library's package control files: its shlibs and symbols say which package and version a
# program linked with it needs, its trigger has ldconfig update the loader's cache.
set(ZORVAK_DEB_CONTROL ${CMAKE_BINARY_DIR}/debian-control)
file(MAKE_DIRECTORY ${ZORVAK_DEB_CONTROL})
file(WRITE ${ZORVAK_DEB_CONTROL}/shlibs
     "libtarnel ${ZORVAK_TARNEL_SOVERSION} ${ZORVAK_DEB_PACKAGE_libtarnel} (>= ${PROJECT_VERSION})\n")
file(WRITE ${ZORVAK_DEB_CONTROL}/triggers "activate-noawait ldconfig\n")

set(CPACK_PACKAGE_NAME zorvak)
set(CPACK_PACKAGE_VENDOR "Zorvak")
set(CPACK_PACKAGE_CONTACT "Zorvak developers <dev@zorvak.invalid>")
set(CPACK_DEBIAN_PACKAGE_SOURCE zorvak)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL ${ZORVAK_DEB_COMPONENTS})
foreach(component ${ZORVAK_DEB_COMPONENTS})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${ZORVAK_DEB_PACKAGE_${component}})
endforeach()
set(ZORVAK_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

# The summary is each description's first line; CPack indents the others.
set(ZORVAK_DEB_METHODS "Its methods: lossless compression (Arithmetic, DMC, Huffman, LZARI,
LZHUF, LZSS, LZW, RLE Method 1 and 2, Splay), password and inversion
ciphers (Add/Sub, Invert, XOR) and plain-text encodings (Hex, Nibble-Byte,
UUEncode, XXEncode). Every method that can give its input back decodes its
own output exactly.")

set(CPACK_DEBIAN_DIALOG_DESCRIPTION "file coder: compression, ciphers and text encodings (dialog)
Zorvak turns one file into another with a method from a fixed list.
${ZORVAK_DEB_METHODS}
.
This package holds the desktop dialog (Qt 6): it shows the progress of a
job and can stop it, and compares the methods on one file. The command
line for scripts is in zorvak-cli.")
set(CPACK_DEBIAN_DIALOG_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DIALOG_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DIALOG_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-dejavu-extra")
set(CPACK_DEBIAN_DIALOG_PACKAGE_SUGGESTS "zorvak-cli")

set(CPACK_DEBIAN_CLI_DESCRIPTION "file coder: compression, ciphers and text encodings (command line)
Zorvak turns one file into another with a method from a fixed list.
${ZORVAK_DEB_METHODS}
.
This package holds zorvak-cli, the command line for scripts and
terminals: several files at once, pipes, exit codes a script can trust,
and completions for bash, zsh and fish. It needs no graphical libraries.")
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_CLI_PACKAGE_SHLIBDEPS ON)

# The library's own dependencies are worked out when the package is made (debian/cpack.cmake),
# not by CPack's dpkg-shlibdeps run: that run would also give it maintainer scripts that call
# ldconfig, where its trigger does the job.
set(CPACK_DEBIAN_LIBTARNEL_DESCRIPTION "Tarnel file coding library
Tarnel codes data in memory, as streams or as whole files with the methods
of Zorvak, with progress, cancel and errors reported as codes, through a C
interface (tarnel.h). Jobs run side by side on threads.
${ZORVAK_DEB_METHODS}
.
This package holds the shared library, libtarnel.so.${ZORVAK_TARNEL_SOVERSION}.")
set(CPACK_DEBIAN_LIBTARNEL_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBTARNEL_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LIBTARNEL_PACKAGE_CONTROL_EXTRA
    ${ZORVAK_DEB_CONTROL}/shlibs ${ZORVAK_DEB_CONTROL}/triggers)

set(CPACK_DEBIAN_LIBTARNEL-DEV_DESCRIPTION "Tarnel file coding library: development files
Tarnel codes data in memory, as streams or as whole files with the methods
of Zorvak, with progress, cancel and errors reported as codes, through a C
interface.
.
This package holds what a program needs to be built with Tarnel: the
header tarnel.h, the shared and the static library to link, and the
pkg-config and CMake package files.")
set(CPACK_DEBIAN_LIBTARNEL-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBTARNEL-DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LIBTARNEL-DEV_PACKAGE_DEPENDS "${ZORVAK_DEB_PACKAGE_libtarnel} (= ${ZORVAK_DEB_VERSION})")

# The module holds the library (linked statically), so it needs no libtarnel1; the Python
# version it was built for is added when the package is made (debian/cpack.cmake).
set(CPACK_DEBIAN_PYTHON3-TARNEL_DESCRIPTION "Tarnel file coding library: Python 3 module
Tarnel codes data in memory, as streams or as whole files with the methods
of Zorvak, with progress, cancel and errors reported as exceptions.
.
This package holds the Python 3 module tarnel.")
set(CPACK_DEBIAN_PYTHON3-TARNEL_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON3-TARNEL_PACKAGE_SHLIBDEPS ON)

# Read by cpack when it runs: what it needs to know of the build tree.
set(ZORVAK_DEB_BUILD_FILES "")
if(TARGET tarnel)
  string(APPEND ZORVAK_DEB_BUILD_FILES "set(CPACK_ZORVAK_TARNEL_LIBRARY [[$<TARGET_FILE:tarnel>]])\n")
endif()
if(TARGET tarnel_python)
  string(APPEND ZORVAK_DEB_BUILD_FILES
         "set(CPACK_ZORVAK_PYTHON_MODULE [[$<TARGET_FILE_NAME:tarnel_python>]])\n")
endif()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/debian-build-files.cmake CONTENT "${ZORVAK_DEB_BUILD_FILES}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/debian/cpack.cmake)
set(CPACK_ZORVAK_CONTROL_DIR ${ZORVAK_DEB_CONTROL})
set(CPACK_ZORVAK_BUILD_FILES ${CMAKE_BINARY_DIR}/debian-build-files.cmake)
set(CPACK_ZORVAK_VERSION ${PROJECT_VERSION})
set(CPACK_ZORVAK_TARNEL_SOVERSION ${ZORVAK_TARNEL_SOVERSION})
include(CPack)
