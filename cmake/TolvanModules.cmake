# Sources are compiled a few at a time, in combined translation units: most
# of one source's compile time goes to the headers it shares with its
# neighbours (the standard library, nlohmann/json, Qt, GoogleTest), whose
# parsing and template instantiation a combined unit does once for all of
# them. The combined units include their sources by relative path, so that
# the compiler cache finds them again from another checkout. A source is
# placed by a hash of its name, so adding a file changes one unit, not all
# that follow it. -DTOLVAN_UNITY_BUILD=OFF compiles every source alone.
option(TOLVAN_UNITY_BUILD "Compile sources in combined translation units" ON)
set(TOLVAN_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per combined translation unit (on average)")

# Adds C++ `sources` to `target`, combined when TOLVAN_UNITY_BUILD is on. The
# sources stay listed (not compiled alone) so that AUTOMOC still reads them.
# A source's own COMPILE_DEFINITIONS (NAME=VALUE) are defined around it alone.
function(tolvan_target_sources target)
  set(cxx)
  foreach(source IN LISTS ARGN)
    get_filename_component(source "${source}" ABSOLUTE)
    list(APPEND cxx "${source}")
  endforeach()
  list(FILTER cxx INCLUDE REGEX "\\.cpp$")
  set(others ${ARGN})
  list(FILTER others EXCLUDE REGEX "\\.cpp$")
  # A source marked SKIP_UNITY_BUILD_INCLUSION (one whose headers define
  # macros that break its neighbours', as X11's do) is compiled alone.
  foreach(source IN LISTS cxx)
    get_source_file_property(alone "${source}" SKIP_UNITY_BUILD_INCLUSION)
    if(alone)
      list(REMOVE_ITEM cxx "${source}")
      list(APPEND others "${source}")
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${others})
  list(LENGTH cxx count)
  if(NOT TOLVAN_UNITY_BUILD OR count LESS 2)
    target_sources(${target} PRIVATE ${cxx})
    return()
  endif()
  math(EXPR units "(${count} + ${TOLVAN_UNITY_BATCH_SIZE} - 1) / ${TOLVAN_UNITY_BATCH_SIZE}")
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}.unity")
  list(SORT cxx)
  foreach(source IN LISTS cxx)
    get_filename_component(name "${source}" NAME)
    string(MD5 hash "${name}")
    string(SUBSTRING "${hash}" 0 7 hash)
    math(EXPR unit "0x${hash} % ${units}")
    file(RELATIVE_PATH relative "${folder}" "${source}")
    get_source_file_property(definitions "${source}" COMPILE_DEFINITIONS)
    if(NOT definitions)
      set(definitions "")
    endif()
    foreach(definition IN LISTS definitions)
      string(REGEX REPLACE "^([^=]*)=" "\\1 " definition "${definition}")
      string(APPEND unit_${unit} "#define ${definition}\n")
    endforeach()
    string(APPEND unit_${unit} "#include \"${relative}\"\n")
    foreach(definition IN LISTS definitions)
      string(REGEX REPLACE "=.*" "" definition "${definition}")
      string(APPEND unit_${unit} "#undef ${definition}\n")
    endforeach()
  endforeach()
  math(EXPR last "${units} - 1")
  set(written)
  foreach(unit RANGE ${last})
    if(NOT unit_${unit})
      continue()
    endif()
    file(CONFIGURE OUTPUT "${folder}/${unit}.cpp" CONTENT "${unit_${unit}}")
    list(APPEND written "${folder}/${unit}.cpp")
  endforeach()
  target_sources(${target} PRIVATE ${written})
  # Units of an earlier configuration with more of them.
  file(GLOB stale "${folder}/*.cpp")
  list(REMOVE_ITEM stale ${written})
  if(stale)
    file(REMOVE ${stale})
  endif()
  set_source_files_properties(${cxx} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${cxx})
  # A source's private types (anonymous namespace) in a member of one of its
  # classes is right in a source file, which GCC takes for a header here.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endfunction()

# A static library from every source file in the calling directory.
# Headers sit beside their sources; the include root is Sources/.
#   PUBLIC   modules and libraries the module's own headers need
#   PRIVATE  those only its sources use
# DEPS is read as PUBLIC.
#   EXCLUDE  file names of the folder that another library of it compiles
function(tolvan_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  foreach(left_out IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${left_out}")
  endforeach()
  add_library(${name} STATIC)
  tolvan_target_sources(${name} ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/Sources")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# Paths that `target`'s code names (NAME VALUE pairs: a built program
# through $<TARGET_FILE:...>, a file of the checkout). Each NAME becomes a
# macro that looks its value up in one generated source, rather than a
# string in every unit's flags: the flags of two checkouts (a worktree, a
# fresh clone) then differ only for that source, and the compiler cache
# serves every other unit from one to the other.
function(tolvan_build_paths target)
  set(pairs ${ARGN})
  set(entries "")
  while(pairs)
    list(POP_FRONT pairs name value)
    string(APPEND entries "    {\"${name}\", \"${value}\"},\n")
    target_compile_definitions(${target} PRIVATE "${name}=tolvanBuildPath(\"${name}\")")
  endwhile()
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}.paths/BuildPaths.cpp")
  file(GENERATE OUTPUT "${generated}" CONTENT "// Written by tolvan_build_paths; the values of this build's paths.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
struct Entry {
    const char* name;
    const char* value;
};
const Entry entries[] = {
${entries}};
}

const char* tolvanBuildPath(const char* name)
{
    for (const Entry& entry : entries) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry.value;
        }
    }
    std::fprintf(stderr, \"tolvanBuildPath: %s is not among this program's build paths\\n\", name);
    std::abort();
}
")
  target_sources(${target} PRIVATE "${generated}")
  target_compile_options(${target} PRIVATE
    "SHELL:-include ${PROJECT_SOURCE_DIR}/Tests/TestSupport/BuildPaths.hpp")
endfunction()

# One GoogleTest executable from every source file in the calling directory,
# registered with CTest under the directory's name. SECONDS, for the suites
# that run longest, is about how long it runs: CTest starts the costliest
# first, so that a run in a fresh checkout (which has no timings of an
# earlier run) does not end waiting for a long suite started last.
# SHARDS n registers it as n CTest entries (<name>.1ofn ...), each a process
# of its own that runs every n-th of its tests (GoogleTest's sharding), so
# that the tests of a suite that would otherwise be the whole run's longest
# wait run side by side; a test added later falls into one of them by itself.
# Every program prints the tests it skipped, with their reasons, and under CI
# (CI=true) fails when it skipped any or ran none; SKIPS_ALLOWED marks a suite
# whose skips depend on the kernel rather than on what the project installs.
function(tolvan_test_suite name)
  cmake_parse_arguments(ARG "SKIPS_ALLOWED" "SECONDS;SHARDS" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(${name})
  tolvan_target_sources(${name} ${sources})
  set(skip_report "${PROJECT_SOURCE_DIR}/Tests/TestSupport/SkipReport.cpp")
  target_sources(${name} PRIVATE "${skip_report}")
  if(ARG_SKIPS_ALLOWED)
    target_compile_definitions(${name} PRIVATE TOLVAN_SKIPS_ALLOWED=1)
  endif()
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/Sources" "${PROJECT_SOURCE_DIR}/Tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test code gains nothing from full optimisation but compiles twice as
  # slowly with it, and its debug information costs another tenth (GoogleTest
  # names the file and line of a failure without it); the libraries under
  # test keep their own flags. -O0 compiles it more slowly still.
  target_compile_options(${name} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O1;-g0>")
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
    if(ARG_SECONDS)
      set_tests_properties(${name} PROPERTIES COST ${ARG_SECONDS})
    endif()
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(test "${name}.${number}of${ARG_SHARDS}")
    add_test(NAME ${test} COMMAND ${name} --gtest_brief=1)
    # A bound on a hang, well past a shard's usual run on a loaded machine.
    set_tests_properties(${test} PROPERTIES TIMEOUT 900
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
    if(ARG_SECONDS)
      math(EXPR cost "(${ARG_SECONDS} + ${ARG_SHARDS} - 1) / ${ARG_SHARDS}")
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
