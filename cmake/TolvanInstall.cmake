# What `cmake --install` lays down, and the Debian package CPack builds from
# it. Every installed file is named here, so the package holds exactly:
#   bin/Tolvan, bin/tolvan (the name desktop users type), bin/tolvan-intent
#   libexec/tolvan/   the service and its tap worker, the agent supervisor
#                     and its front end (Sources/Simulated/JobSupervisor: a
#                     desktop without a systemd user session runs the service
#                     under it)
# What a desktop user runs, and nothing else: the simulated audio host and
# its control program (the demo machine) stay in the build tree.
#   share/tolvan/     the information dictionary (version, identifier)
#   share/applications, share/icons/hicolor, share/dbus-1/services
#   lib/systemd/user  the service's user unit
#   share/doc/tolvan  copyright, README, changelog
#   share/man/man1    the manual pages of the programs in bin and libexec/tolvan
include_guard(GLOBAL)

set(TOLVAN_PACKAGE_LIBEXECDIR "${CMAKE_INSTALL_LIBEXECDIR}/tolvan")
set(TOLVAN_PACKAGE_DATADIR "${CMAKE_INSTALL_DATADIR}/tolvan")
set(TOLVAN_PACKAGE_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/tolvan")
set(TOLVAN_PACKAGE_VERSION "${TOLVAN_APP_VERSION}")
if(NOT TOLVAN_PACKAGE_VERSION)
  set(TOLVAN_PACKAGE_VERSION "1.0.0")
endif()
set(packaging "${PROJECT_SOURCE_DIR}/packaging")
set(generated "${PROJECT_BINARY_DIR}/packaging")

install(TARGETS TolvanService tolvan-tap-worker tolvan-launchd tolvan-launchctl RUNTIME DESTINATION "${TOLVAN_PACKAGE_LIBEXECDIR}")

# Manual pages, compressed as Debian keeps them, installed in section 1.
set(manual_pages)
function(tolvan_manual_pages)
  foreach(page IN LISTS ARGN)
    configure_file("${packaging}/man/${page}" "${generated}/man/${page}" COPYONLY)
    add_custom_command(OUTPUT "${generated}/man/${page}.gz"
      COMMAND gzip -9nf -k "${generated}/man/${page}"
      DEPENDS "${generated}/man/${page}" VERBATIM)
    list(APPEND manual_pages "${generated}/man/${page}.gz")
  endforeach()
  set(manual_pages "${manual_pages}" PARENT_SCOPE)
endfunction()
# The programs in libexec/tolvan are started by the service and the
# application, not typed, but each has its page (what it is, what starts
# it, its files and exit codes) for whoever finds it running.
tolvan_manual_pages(TolvanService.1 tolvan-tap-worker.1 tolvan-launchd.1 tolvan-launchctl.1)

# Files that name installed programs by their full paths are written at
# install time, from the prefix the install (or the package) really uses.
function(tolvan_install_configured template destination name)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(TOLVAN_SERVICE_PROGRAM \"\${prefix}/${TOLVAN_PACKAGE_LIBEXECDIR}/TolvanService\")
    set(TOLVAN_APP_PROGRAM \"\${prefix}/${CMAKE_INSTALL_BINDIR}/Tolvan\")
    set(TOLVAN_DOC_DIR \"\${prefix}/${TOLVAN_PACKAGE_DOCDIR}\")
    set(TOLVAN_APP_VERSION \"${TOLVAN_PACKAGE_VERSION}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${prefix}/${destination}/${name}\")
    configure_file(\"${template}\" \"\$ENV{DESTDIR}\${prefix}/${destination}/${name}\" @ONLY)")
endfunction()

# The same unit template the application fills in for a user's own install.
tolvan_install_configured("${packaging}/tolvan-service.service.in" "lib/systemd/user" "tolvan-service.service")

if(TARGET Tolvan)
  install(TARGETS Tolvan tolvan-intent RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(CODE "
    file(CREATE_LINK Tolvan \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tolvan\" SYMBOLIC)")
  # The same information dictionary the ".app" bundle carries.
  install(FILES "${PROJECT_BINARY_DIR}/apps/tolvan/Sources/TolvanApp/Info.json" DESTINATION "${TOLVAN_PACKAGE_DATADIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/apps/tolvan/Sources/TolvanApp/com.quorvanetlabs.tolvan.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  tolvan_install_configured("${packaging}/com.quorvanetlabs.tolvan.dbus-service.in"
    "${CMAKE_INSTALL_DATADIR}/dbus-1/services" "com.quorvanetlabs.tolvan.service")

  # The icon: the drawing itself, and pictures of it at the theme's usual
  # sizes (rendered at build time when rsvg-convert is there).
  set(icon "${packaging}/icons/com.quorvanetlabs.tolvan.svg")
  install(FILES "${icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
  find_program(RSVG_CONVERT rsvg-convert)
  if(RSVG_CONVERT)
    set(icon_pictures)
    foreach(size IN ITEMS 16 22 24 32 48 64 128 256 512)
      set(picture "${generated}/icons/${size}x${size}/com.quorvanetlabs.tolvan.png")
      add_custom_command(OUTPUT "${picture}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${generated}/icons/${size}x${size}"
        COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${picture}" "${icon}"
        DEPENDS "${icon}" VERBATIM)
      list(APPEND icon_pictures "${picture}")
      install(FILES "${picture}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
    endforeach()
    add_custom_target(TolvanIcons ALL DEPENDS ${icon_pictures})
  else()
    message(STATUS "Tolvan: rsvg-convert not found; only the scalable icon is installed")
  endif()

  # The manual pages of the programs in bin.
  tolvan_manual_pages(Tolvan.1 tolvan-intent.1)
endif()
add_custom_target(TolvanManualPages ALL DEPENDS ${manual_pages})
install(FILES ${manual_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
# `tolvan`, another name for Tolvan, shares its page.
if(TARGET Tolvan)
  install(CODE "
    file(CREATE_LINK Tolvan.1.gz \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/tolvan.1.gz\" SYMBOLIC)")
endif()

# Documentation: the licences of everything the package carries, the README
# and the changelog Debian's tools expect of a native package.
install(FILES "${packaging}/copyright" "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${TOLVAN_PACKAGE_DOCDIR}")
# The README links into docs/, so the pages it links to travel with it.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION "${TOLVAN_PACKAGE_DOCDIR}/docs" FILES_MATCHING PATTERN "*.md")
# The changelog is dated by the last commit (or SOURCE_DATE_EPOCH, as a
# reproducible build sets it), not by the moment of configuring: a date
# written anew at every configure had the changelog rebuilt on every build.
# It is written at build time, whenever HEAD moved (its reflog, in this
# checkout or worktree, grows at each commit, checkout or reset), since the
# run scripts configure only a tree that needs it: a date taken when
# configuring went stale with every commit after.
execute_process(COMMAND git rev-parse --absolute-git-dir
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE git_status ERROR_QUIET)
set(head_moves)
if(git_status EQUAL 0)
  foreach(record IN ITEMS "${git_dir}/logs/HEAD" "${git_dir}/HEAD")
    if(EXISTS "${record}")
      list(APPEND head_moves "${record}")
    endif()
  endforeach()
endif()
add_custom_command(OUTPUT "${generated}/changelog"
  COMMAND "${CMAKE_COMMAND}" "-DTEMPLATE=${packaging}/changelog.in" "-DOUTPUT=${generated}/changelog"
    "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "-DTOLVAN_PACKAGE_VERSION=${TOLVAN_PACKAGE_VERSION}" -P "${PROJECT_SOURCE_DIR}/cmake/TolvanChangelog.cmake"
  DEPENDS "${packaging}/changelog.in" "${PROJECT_SOURCE_DIR}/cmake/TolvanChangelog.cmake" ${head_moves} VERBATIM)
add_custom_command(OUTPUT "${generated}/changelog.gz"
  COMMAND gzip -9nf -k "${generated}/changelog"
  DEPENDS "${generated}/changelog" VERBATIM)
add_custom_target(TolvanChangelog ALL DEPENDS "${generated}/changelog.gz")
install(FILES "${generated}/changelog.gz" DESTINATION "${TOLVAN_PACKAGE_DOCDIR}")

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tolvan")
set(CPACK_PACKAGE_VERSION "${TOLVAN_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quorvanet Labs")
set(CPACK_PACKAGE_CONTACT "Quorvanet Labs <support@quorvanetlabs.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "per-application audio mixer")
set(CPACK_PACKAGE_DESCRIPTION "Tolvan gives each running application its own volume, mute, boost,\noutput device and chain of effects, while applications nobody has\ntouched stay on the system's untouched audio path. A background\nservice does the audio work on PipeWire; the desktop application\ncontrols it from the tray.")
# Installed under /usr whatever the build's own install prefix, with the
# prefix-dependent files written for /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvanetlabs.com/tolvan")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The audio system the service plays through, and what the application
# needs at run time besides the libraries it links: the SVG icon engine. It
# carries the symbols it draws; the Papirus theme, where installed, draws
# them in its own style.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pipewire, wireplumber, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "papirus-icon-theme")
# Gives the tap workers' audio threads real-time priority where the user's
# limits do not (as it does PipeWire's own clients).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "rtkit")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only the installed programs and files; nothing of the tests or benchmarks.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
