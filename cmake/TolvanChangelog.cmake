# Writes the package's changelog, dated by the last commit (or by
# SOURCE_DATE_EPOCH, as a reproducible build sets it), at build time: the
# build runs it again whenever the checkout's HEAD moves, so a package built
# after new commits carries the newest commit's date without configuring
# again. A tree without its history is dated by the moment this first runs.
# Usage: cmake -DTEMPLATE=changelog.in -DOUTPUT=changelog -DSOURCE_DIR=dir
#   -DTOLVAN_PACKAGE_VERSION=version -P TolvanChangelog.cmake
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE last_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_status ERROR_QUIET)
  if(git_status EQUAL 0 AND last_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${last_commit_time}")
    string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
endif()
if(NOT changelog_date)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
# Newer than what made it run, also when its text stayed the same.
file(TOUCH "${OUTPUT}")
