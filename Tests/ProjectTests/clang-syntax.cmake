# Checks that the sources the fuzzers are built from (Sources/, apps/ and
# Tests/Fuzz, as Tests/Fuzz/README.md builds them) still compile with Clang,
# which on Debian 12 is Clang 14 and lacks some of what GCC 12 takes: each
# unit of this build is parsed by clang++ with its own flags, syntax only
# (no code is generated), from the build's compile_commands.json.
#
# The units become the edges of a Ninja file of their own in WORK, each with
# the headers it read as its dependencies, so a later run parses again only
# the units whose sources or headers changed. Each is parsed through the
# build's compiler cache (LAUNCHER, ccache caches a syntax-only parse too),
# from WORK, with every path of the command absolute (CMake writes them so)
# and every name of its own relative: a fresh clone on a machine that parsed
# the same sources before finds them in the cache.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DCLANGXX=... -DCLANG=...
#         [-DLAUNCHER=ccache] [-DJOBS=n] -P clang-syntax.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable IN ITEMS BUILD_DIR SOURCE_DIR WORK CLANGXX CLANG)
  if(NOT ${variable})
    message(FATAL_ERROR "clang-syntax: ${variable} is not set")
  endif()
endforeach()
if(NOT JOBS)
  set(JOBS 1)
endif()
find_program(NINJA ninja REQUIRED)
if(LAUNCHER)
  string(REPLACE ";" " " LAUNCHER "${LAUNCHER}")
endif()

file(READ "${BUILD_DIR}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
# The paths of these folders, in the source tree and in the build's (the
# combined units and the moc output are written there).
set(checked)
foreach(root IN ITEMS "${SOURCE_DIR}" "${BUILD_DIR}")
  foreach(folder IN ITEMS Sources apps Tests/Fuzz)
    list(APPEND checked "${root}/${folder}/")
  endforeach()
endforeach()

set(ninja "# Written by clang-syntax.cmake.\nrule parse\n  command = ${LAUNCHER} $compile -fsyntax-only -Wno-unknown-warning-option -MD -MF $out.d -MT $out && touch $out\n  depfile = $out.d\n  deps = gcc\n  description = clang $file\n\n")
set(units 0)
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  # rcc's output is data the program carries, not code of ours.
  if(file MATCHES "/\\.rcc/")
    continue()
  endif()
  set(wanted FALSE)
  foreach(prefix IN LISTS checked)
    string(FIND "${file}" "${prefix}" at)
    if(at EQUAL 0)
      set(wanted TRUE)
      break()
    endif()
  endforeach()
  if(NOT wanted)
    continue()
  endif()
  string(JSON command GET "${commands}" ${index} command)
  # The build's compiler (its first word) becomes Clang of the same language.
  if(file MATCHES "\\.c$")
    set(compiler "${CLANG}")
  else()
    set(compiler "${CLANGXX}")
  endif()
  string(REGEX REPLACE "^[^ ]+" "${compiler}" command "${command}")
  # Nothing is written but the stamp and the list of headers read.
  string(REGEX REPLACE " -o [^ ]+" "" command "${command}")
  string(REPLACE "$" "$$" command "${command}")
  file(RELATIVE_PATH name "${BUILD_DIR}" "${file}")
  string(REGEX REPLACE "^(\\.\\./)+" "" name "${name}")
  string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" stamp "${name}")
  string(APPEND ninja "build ${stamp}.ok: parse\n  compile = ${command}\n  file = ${name}\n")
  math(EXPR units "${units} + 1")
endforeach()
if(units EQUAL 0)
  message(FATAL_ERROR "clang-syntax: no unit of Sources/, apps/ or Tests/Fuzz in ${BUILD_DIR}/compile_commands.json")
endif()

# Ninja reruns an edge whose command changed (its log keeps each command's
# hash), whatever the file's time.
file(WRITE "${WORK}/build.ninja" "${ninja}")
execute_process(COMMAND "${NINJA}" -C "${WORK}" -j ${JOBS} -k 0 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang-syntax: a unit above does not compile with ${CLANGXX}")
endif()
message(STATUS "clang-syntax: ${units} units parse with ${CLANGXX}")
