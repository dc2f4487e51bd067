# The tree-sitter runtime the reader links, as the target tesk_tree_sitter_runtime:
# the system's when pkg-config finds one recent enough, else one built here from
# source as a shared library with a name of its own (so that it never stands in
# for a system copy), installed beside the grammar under tesk/libs/ with its
# license. The source is TESK_TREE_SITTER_SOURCE_DIR when set, else the pinned
# sdist of the tree-sitter package, fetched with pip and checked by its hash.

set(TESK_TREE_SITTER_SOURCE_DIR "" CACHE PATH
    "A tree-sitter runtime source tree (LICENSE, lib/src/lib.c, lib/include/) to build instead of using the system's")
set(TESK_TREE_SITTER_PIN ${CMAKE_CURRENT_LIST_DIR}/tree-sitter-runtime.txt)

# Unpacks the pinned sdist into `dir` in the layout of a runtime source tree.
function(tesk_fetch_tree_sitter_source dir)
  set(download ${CMAKE_CURRENT_BINARY_DIR}/tree-sitter-sdist)
  file(REMOVE_RECURSE ${download})
  execute_process(
    COMMAND ${Python_EXECUTABLE} -m pip download --quiet --disable-pip-version-check --no-deps --no-binary :all:
            --require-hashes -r ${TESK_TREE_SITTER_PIN} -d ${download}
    RESULT_VARIABLE failed ERROR_VARIABLE pip_error)
  file(GLOB archive ${download}/*.tar.gz)
  if(failed OR NOT archive)
    message(FATAL_ERROR
      "No tree-sitter runtime: pkg-config finds no tree-sitter >= 0.25, and fetching its source with "
      "`${Python_EXECUTABLE} -m pip download -r ${TESK_TREE_SITTER_PIN}` failed:\n${pip_error}\n"
      "Install the runtime with its headers and pkg-config file (Debian: libtree-sitter-dev, 0.25 or newer), "
      "or set TESK_TREE_SITTER_SOURCE_DIR to an unpacked tree-sitter source release (the directory holding "
      "LICENSE and lib/src/lib.c), e.g. pip install -C cmake.define.TESK_TREE_SITTER_SOURCE_DIR=/path/to/tree-sitter .")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${download}/unpacked)
  file(GLOB root ${download}/unpacked/*)
  file(REMOVE_RECURSE ${dir})
  file(COPY ${root}/tree_sitter/core/lib ${root}/LICENSE DESTINATION ${dir})
endfunction()

if(NOT TESK_TREE_SITTER_SOURCE_DIR)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(TREE_SITTER QUIET IMPORTED_TARGET tree-sitter>=0.25)
  endif()
endif()

if(TREE_SITTER_FOUND)
  message(STATUS "tree-sitter runtime: the system's, ${TREE_SITTER_VERSION}")
  add_library(tesk_tree_sitter_runtime ALIAS PkgConfig::TREE_SITTER)
  return()
endif()

set(source ${TESK_TREE_SITTER_SOURCE_DIR})
if(NOT source)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/tree-sitter-source)
  if(NOT EXISTS ${source}/lib/src/lib.c OR ${TESK_TREE_SITTER_PIN} IS_NEWER_THAN ${source}/lib/src/lib.c)
    tesk_fetch_tree_sitter_source(${source})
  endif()
endif()
if(NOT EXISTS ${source}/lib/src/lib.c)
  message(FATAL_ERROR "TESK_TREE_SITTER_SOURCE_DIR=${source} holds no lib/src/lib.c")
endif()
message(STATUS "tree-sitter runtime: built from ${source}")

# The whole runtime is one translation unit; its API header marks what it exports.
add_library(tesk_tree_sitter_runtime SHARED ${source}/lib/src/lib.c)
target_include_directories(tesk_tree_sitter_runtime PUBLIC ${source}/lib/include PRIVATE ${source}/lib/src)
target_compile_definitions(tesk_tree_sitter_runtime PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
# Optimised whatever the build type, like the grammar: the parse is most of a read.
target_compile_options(tesk_tree_sitter_runtime PRIVATE -O2 -w)
set_target_properties(tesk_tree_sitter_runtime PROPERTIES
  C_STANDARD 11
  C_VISIBILITY_PRESET hidden
  OUTPUT_NAME tesk-tree-sitter)
install(TARGETS tesk_tree_sitter_runtime LIBRARY DESTINATION tesk/libs)
install(FILES ${source}/LICENSE DESTINATION tesk/libs RENAME tesk-tree-sitter.LICENSE)
# Its Unicode tables come from ICU, under a license of their own.
if(EXISTS ${source}/lib/src/unicode/LICENSE)
  install(FILES ${source}/lib/src/unicode/LICENSE DESTINATION tesk/libs RENAME tesk-tree-sitter-unicode.LICENSE)
endif()
