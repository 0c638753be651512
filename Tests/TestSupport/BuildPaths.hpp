#pragma once

// The programs a test or a benchmark runs and the files of the checkout it
// reads, looked up by the name its suite gives each (TONE_CLIENT_PATH, ...).
// The suite's CMakeLists lists them with tolvan_build_paths, which defines
// each name as a call of this function and writes the one small source that
// holds their values: the other units' flags then name no folder of this
// checkout, so the compiler cache serves them to every checkout alike.
// Every test unit has this header included first by the compiler.
//
// An unknown name is a mistake in a suite's CMakeLists: it ends the program
// saying which.
const char* tolvanBuildPath(const char* name);
