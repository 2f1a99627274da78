# Helpers shared by every library of the tree.
#
# orvane_shared_library(<target>
#     FILE    <file name of the shared object, e.g. libEGL_orvane.so>
#     DEST    <directory under the root, e.g. vendor/lib/egl>
#     EXPORTS <file listing the exported names, one a line, '#' comments>
#     [NO_INSTALL]
#     SOURCES ...)
#
# The library is written straight into the root so that everything runs from
# the build tree; it finds its platform neighbours in vendor/lib through its
# run path. Only the names of the EXPORTS list are exported (a version script
# made from the list hides everything else), and a test compares `nm -D` of
# the built file with the list.
#
# `cmake --install` puts the library at DEST under the install prefix (or
# DESTDIR), the device tree laid out as the build's root is; there its run
# path is relative to its own directory ($ORIGIN), so the tree can move.
# NO_INSTALL: a library for tests, or one built outside the root.
#
# orvane_test_root(<target> ROOT <directory> LIBRARIES <library target>...)
#
# A further device root for tests, holding copies of the libraries named
# (each at its DEST under the new root), made again at every build in which
# a library changed, plus the data directory. Its files are its own, not
# links into the main root: the OS layer maps a library only from the vendor
# tree of the root it was given.

set(ORVANE_PLATFORM_LIBDIR "${ORVANE_ROOT_DIR}/vendor/lib")

function(orvane_shared_library target)
  cmake_parse_arguments(A "NO_INSTALL" "FILE;DEST;EXPORTS" "SOURCES" ${ARGN})
  if(NOT A_FILE OR NOT A_DEST OR NOT A_EXPORTS)
    message(FATAL_ERROR "orvane_shared_library(${target}): FILE, DEST and EXPORTS are required")
  endif()
  add_library(${target} SHARED ${A_SOURCES})
  string(REGEX REPLACE "\\.so$" "" base "${A_FILE}")
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME "${base}"
    LIBRARY_OUTPUT_DIRECTORY "${ORVANE_ROOT_DIR}/${A_DEST}"
    BUILD_RPATH "${ORVANE_PLATFORM_LIBDIR}"
    ORVANE_ROOT_DEST "${A_DEST}")

  # Version script from the export list.
  set(list_file "${CMAKE_CURRENT_SOURCE_DIR}/${A_EXPORTS}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list_file}")
  file(STRINGS "${list_file}" lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      string(APPEND names "    ${line};\n")
    endif()
  endforeach()
  if(names)
    set(map "{\n  global:\n${names}  local: *;\n};\n")
  else()
    set(map "{\n  local: *;\n};\n")
  endif()
  set(map_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  file(WRITE "${map_file}" "${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map_file}")
  # Calls bind inside the library (-Bsymbolic-functions), so an ogl* call of
  # one GL library never lands in another's function of the same name; data
  # is not bound locally, so an exported variable has one copy in the process.
  target_link_options(${target} PRIVATE
    -Wl,-z,defs -Wl,-Bsymbolic-functions "-Wl,--version-script=${map_file}")
  set_property(GLOBAL APPEND PROPERTY ORVANE_EXPORT_CHECKS "${target}|${list_file}")

  if(NOT A_NO_INSTALL)
    file(RELATIVE_PATH to_platform "/${A_DEST}" "/vendor/lib")
    string(REGEX REPLACE "/$" "" to_platform "${to_platform}")
    if(to_platform)
      set(to_platform "/${to_platform}")
    endif()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN${to_platform}")
    install(TARGETS ${target} LIBRARY DESTINATION ${A_DEST} NAMELINK_SKIP)
    set_property(GLOBAL APPEND PROPERTY ORVANE_INSTALLED_FILES "${A_DEST}/${A_FILE}")
  endif()
endfunction()

# orvane_root_directories(<directory under the root>...)
# Directories of the device tree: made in the build's root, and installed
# (empty) with the libraries.
function(orvane_root_directories)
  foreach(dir IN LISTS ARGN)
    file(MAKE_DIRECTORY "${ORVANE_ROOT_DIR}/${dir}")
    install(DIRECTORY DESTINATION "${dir}")
    set_property(GLOBAL APPEND PROPERTY ORVANE_INSTALLED_DIRECTORIES "${dir}")
  endforeach()
endfunction()

function(orvane_test_root target)
  cmake_parse_arguments(A "" "ROOT" "LIBRARIES" ${ARGN})
  file(MAKE_DIRECTORY ${A_ROOT}/vendor/lib/egl ${A_ROOT}/system/vendor/lib/egl ${A_ROOT}/data/misc/gpu)
  set(commands "")
  foreach(library IN LISTS A_LIBRARIES)
    set(copy "${A_ROOT}/$<TARGET_PROPERTY:${library},ORVANE_ROOT_DEST>/$<TARGET_FILE_NAME:${library}>")
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${library}> ${copy})
  endforeach()
  # Roots of earlier builds held links; a copy must not be written through one.
  file(GLOB_RECURSE old_links LIST_DIRECTORIES false "${A_ROOT}/*")
  foreach(file IN LISTS old_links)
    if(IS_SYMLINK "${file}")
      file(REMOVE "${file}")
    endif()
  endforeach()
  add_custom_target(${target} ALL ${commands} VERBATIM)
  add_dependencies(${target} ${A_LIBRARIES})
endfunction()

# Adds every immediate subdirectory of the current source directory that has
# a CMakeLists.txt, in name order, so that a new area of tests or benchmarks
# needs no edit of its parent.
function(orvane_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# orvane_install_manifest(<file>)
# Writes, once every directory is configured, what `cmake --install` lays
# out: each installed file and directory under the root, one a line.
function(orvane_install_manifest file)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL orvane_write_install_manifest [[${file}]])")
endfunction()

function(orvane_write_install_manifest file)
  get_property(files GLOBAL PROPERTY ORVANE_INSTALLED_FILES)
  get_property(dirs GLOBAL PROPERTY ORVANE_INSTALLED_DIRECTORIES)
  list(SORT files)
  list(SORT dirs)
  string(REPLACE ";" "\n" text "${dirs};${files}")
  file(WRITE "${file}.in" "${text}\n")
  configure_file("${file}.in" "${file}" COPYONLY)
endfunction()
