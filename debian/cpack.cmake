# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE, debian/packages.cmake):
# the library package's dependencies and symbols, from the library as built, and the Python
# version the module was built for.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
include(${CPACK_ZORVAK_BUILD_FILES} OPTIONAL)
if(NOT CPACK_ZORVAK_TARNEL_LIBRARY)
  message(FATAL_ERROR "The coding library is not part of this build: no library package")
endif()
set(soname libtarnel.so.${CPACK_ZORVAK_TARNEL_SOVERSION})
set(package libtarnel${CPACK_ZORVAK_TARNEL_SOVERSION})

# The library is looked at in a package tree of its own, beside an empty debian/control, as the
# dpkg tools expect.
set(work ${CPACK_ZORVAK_CONTROL_DIR}/library)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/debian ${work}/root/DEBIAN ${work}/root/usr/lib)
file(WRITE ${work}/debian/control "")
file(COPY ${CPACK_ZORVAK_TARNEL_LIBRARY} DESTINATION ${work}/root/usr/lib)
get_filename_component(library ${CPACK_ZORVAK_TARNEL_LIBRARY} NAME)

# What the library itself needs, from the installed system's shlibs and symbols files.
execute_process(COMMAND dpkg-shlibdeps -O root/usr/lib/${library}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE substvars
  OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${substvars}")
set(CPACK_DEBIAN_LIBTARNEL_PACKAGE_DEPENDS "${depends}")

# Every symbol the library exports, each with the first version that has it: this is the first
# version of the library, so every symbol is as old as the package. A program built against it
# needs that version or a later one.
execute_process(COMMAND dpkg-gensymbols -q -p${package} -v${CPACK_ZORVAK_VERSION} -Proot -O
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE symbols
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${work})
string(REPLACE "." "\\." soname_pattern ${soname})
if(NOT symbols MATCHES "^${soname_pattern} ${package} #MINVER#\n( [^\n]+\n)+$")
  message(FATAL_ERROR "dpkg-gensymbols found no symbols of ${soname}:\n${symbols}")
endif()
string(REPLACE "#MINVER#\n" "#MINVER#\n* Build-Depends-Package: libtarnel-dev\n" symbols "${symbols}")
file(WRITE ${CPACK_ZORVAK_CONTROL_DIR}/symbols "${symbols}")
list(APPEND CPACK_DEBIAN_LIBTARNEL_PACKAGE_CONTROL_EXTRA ${CPACK_ZORVAK_CONTROL_DIR}/symbols)

# A compiled module loads into the Python version it was built for only (its name says which:
# tarnel.cpython-311-x86_64-linux-gnu.so).
if(CPACK_ZORVAK_PYTHON_MODULE MATCHES "\\.cpython-3([0-9]+)-")
  math(EXPR next "${CMAKE_MATCH_1} + 1")
  set(CPACK_DEBIAN_PYTHON3-TARNEL_PACKAGE_DEPENDS
      "python3 (>= 3.${CMAKE_MATCH_1}~), python3 (<< 3.${next})")
else()
  set(CPACK_DEBIAN_PYTHON3-TARNEL_PACKAGE_DEPENDS python3)
endif()
