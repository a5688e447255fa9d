# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE, debian/packages.cmake):
# the library package's dependencies and symbols, from the library as built.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
include(${CPACK_ZORVAK_BUILD_FILES} OPTIONAL)
if(NOT CPACK_ZORVAK_TARNEL_LIBRARY)
  message(FATAL_ERROR "The coding library is not part of this build: no libtarnel1 package")
endif()

# What libtarnel.so.1 itself needs, as dpkg-shlibdeps finds it in the installed system's shlibs
# and symbols files. It looks at a copy in a package tree of its own, beside a debian/control.
set(work ${CPACK_ZORVAK_CONTROL_DIR}/shlibdeps)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/debian ${work}/root/DEBIAN)
file(WRITE ${work}/debian/control "")
file(COPY ${CPACK_ZORVAK_TARNEL_LIBRARY} DESTINATION ${work}/root/lib)
get_filename_component(library ${CPACK_ZORVAK_TARNEL_LIBRARY} NAME)
execute_process(COMMAND dpkg-shlibdeps -O root/lib/${library}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE substvars
  OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${work})
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${substvars}")
set(CPACK_DEBIAN_LIBTARNEL_PACKAGE_DEPENDS "${depends}")

# Every symbol the library exports, each with the first version that has it: this is the first
# version of the library, so every symbol is as old as the package.
execute_process(COMMAND nm -D --defined-only --format=posix ${CPACK_ZORVAK_TARNEL_LIBRARY}
  OUTPUT_VARIABLE exported
  COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" exported "${exported}")
set(names)
foreach(line IN LISTS exported)
  if(line MATCHES "^([^ ]+) [A-Za-z] ")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT names)
list(REMOVE_DUPLICATES names)
set(symbols "libtarnel.so.1 libtarnel1 #MINVER#\n* Build-Depends-Package: libtarnel-dev\n")
foreach(name IN LISTS names)
  string(APPEND symbols " ${name}@Base ${CPACK_ZORVAK_VERSION}\n")
endforeach()
file(WRITE ${CPACK_ZORVAK_CONTROL_DIR}/symbols "${symbols}")
list(APPEND CPACK_DEBIAN_LIBTARNEL_PACKAGE_CONTROL_EXTRA ${CPACK_ZORVAK_CONTROL_DIR}/symbols)
