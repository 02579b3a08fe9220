# Installation into the system's folders (`cmake --install`) and the Debian packages built from it
# (CPack, scripts/package.sh). Included at the end of the top-level CMakeLists, once every target
# exists.
#
# Layout below the prefix (Debian: /usr, with /etc for the configuration):
#   bin/                                 orvendal, movratools, movrasim, movrasim-ringlight
#   libexec/movratools/                  movra-bootp, the BOOTP port helper (the one program with
#                                        the right to bind port 67, granted by the package; only
#                                        the group movra-bootp may run it)
#   lib/<triplet>/movra/                 the private shared libraries (platform, movra, movra-dialogs)
#   lib/<triplet>/orvendal/lasers/       the laser-source packages "RO60_*.so" (the only folder
#                                        Orvendal loads them from)
#   <sysconfdir>/orvendal/               OrvendalDefaults.ini (the installation's settings defaults)
#   <sysconfdir>/movratools/             movra-bootp.conf (whether the helper gets its right)
#   share/movratools/doc/                MovraTools' command reference (when it is built)
#   share/applications/, share/icons/hicolor/   desktop entries and icons
#   share/doc/<package>/                 copyright, changelog; README.md for orvendal and movratools
# The programs find the libraries through their RUNPATH and everything else from their own folder,
# through paths relative to bin/ fixed here, so an installation below DESTDIR runs as well. No
# build path goes into an installed file: the build folder has links at the same relative places.
include(GNUInstallDirs)

# The version follows the commit: the release number, then the commit's time (UTC) and the commit
# itself, so that a later build upgrades an earlier one ("1.0.0+20261215.143000.g0123456789"); the
# time is known in a shallow clone too, where a count of commits would not be. The programs show the
# release with the same time ("1.0.0.20261215143000"). A commit or a checkout configures anew.
include(${CMAKE_CURRENT_LIST_DIR}/CommitVersion.cmake)
find_package(Git QUIET)
set(MOVRA_RELEASE 1.0.0)
movra_commit_version(${CMAKE_SOURCE_DIR} ${MOVRA_RELEASE} MOVRA_VERSION MOVRA_PROGRAM_VERSION)
if(GIT_FOUND)
  foreach(ref HEAD logs/HEAD)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path ${ref}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE ref_file OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    if(ref_file AND EXISTS "${ref_file}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ref_file}")
    endif()
  endforeach()
endif()
message(STATUS "Package version ${MOVRA_VERSION}")
if(TARGET orvendal)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/marking/app/main.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/marking/app
    APPEND PROPERTY COMPILE_DEFINITIONS ORVENDAL_VERSION="${MOVRA_PROGRAM_VERSION}")
endif()

# The packages' maintainer: MOVRA_MAINTAINER, else DEBFULLNAME and DEBEMAIL as Debian's tools take
# them, else the committer of the commit built.
set(MOVRA_MAINTAINER "" CACHE STRING "the packages' maintainer, \"Name <address>\"")
set(maintainer "${MOVRA_MAINTAINER}")
if(NOT maintainer AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
if(NOT maintainer AND GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 "--format=%cn <%ce>" WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE maintainer OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT maintainer)
  set(maintainer "Orvendal developers <root@localhost>")
endif()
set(MOVRA_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/movra)
set(ORVENDAL_LASER_PACKAGE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/orvendal/lasers)
set(ORVENDAL_CONFIG_INSTALL_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/orvendal)
set(MOVRATOOLS_REFERENCE_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/movratools/doc)
set(MOVRA_BOOTP_HELPER_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/movratools)
set(MOVRATOOLS_CONFIG_INSTALL_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/movratools)

# A destination as seen from the installed bin/ folder.
function(path_from_bindir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(full "${dir}")
  else()
    set(full "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  file(RELATIVE_PATH rel "${CMAKE_INSTALL_FULL_BINDIR}" "${full}")
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

path_from_bindir(rel_private_libdir ${MOVRA_PRIVATE_LIBDIR})
path_from_bindir(rel_laser_dir ${ORVENDAL_LASER_PACKAGE_INSTALL_DIR})
path_from_bindir(rel_config_dir ${ORVENDAL_CONFIG_INSTALL_DIR})
path_from_bindir(rel_reference_dir ${MOVRATOOLS_REFERENCE_INSTALL_DIR})
path_from_bindir(rel_bootp_helper_dir ${MOVRA_BOOTP_HELPER_INSTALL_DIR})

# Installs a built program or library and gives the installed copy its RUNPATH. CMake's own way
# (install(TARGETS) with INSTALL_RPATH) would link the build folder's copy with a RUNPATH padded by
# empty entries, and an empty entry makes the loader search the working folder. Here the build
# folder's copy keeps the plain RUNPATH of its build, and the installed copy gets exactly `rpath`
# (which must not be longer than the build's; empty: no RUNPATH is needed).
function(install_built target destination component rpath)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${destination} COMPONENT ${component})
  else()
    install(FILES $<TARGET_FILE:${target}> DESTINATION ${destination} COMPONENT ${component})
  endif()
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>")
  if(NOT rpath STREQUAL "")
    install(CODE "file(RPATH_SET FILE \"${installed}\" NEW_RPATH \"${rpath}\")" COMPONENT ${component})
  endif()
  # Stripped when CPack asks for it, as Debian strips (the compiler's notes go too).
  set(strip_options "--remove-section=.comment --remove-section=.note")
  if(NOT type STREQUAL "EXECUTABLE")
    string(APPEND strip_options " --strip-unneeded")
  endif()
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" ${strip_options} \"${installed}\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
endfunction()

set(packaged_targets)
set(packaging ${CMAKE_SOURCE_DIR}/packaging)

# --- the private libraries (package movra-common)
# (platform needs none of the others: no RUNPATH.)
foreach(lib platform movra movra-dialogs)
  if(TARGET ${lib})
    if(lib STREQUAL platform)
      install_built(${lib} ${MOVRA_PRIVATE_LIBDIR} common "")
    else()
      install_built(${lib} ${MOVRA_PRIVATE_LIBDIR} common "$ORIGIN")
    endif()
    list(APPEND packaged_targets ${lib})
  endif()
endforeach()

# --- Orvendal
if(TARGET orvendal)
  # Only the lookups need the installed places (so a change of prefix recompiles one file).
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/marking/app/F_Settings.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/marking/app APPEND PROPERTY
    COMPILE_DEFINITIONS
    ORVENDAL_INSTALLED_CONFIG_DIR="${rel_config_dir}"
    ORVENDAL_INSTALLED_LASER_PACKAGE_DIR="${rel_laser_dir}")
  # No build path goes into a program that is installed: the program of the build folder finds the
  # simulated packages through a link at the place the installed program looks.
  if(SIM_LASER_PACKAGE_DIR)
    get_target_property(orvendal_dir orvendal BINARY_DIR)
    get_filename_component(link "${orvendal_dir}/${rel_laser_dir}" ABSOLUTE)
    get_filename_component(link_parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${link_parent}")
    file(CREATE_LINK "${SIM_LASER_PACKAGE_DIR}" "${link}" SYMBOLIC)
  endif()
  install_built(orvendal ${CMAKE_INSTALL_BINDIR} orvendal "$ORIGIN/${rel_private_libdir}")
  # Nothing in /etc/orvendal is a configuration file of the package: the site's service password
  # (service-password) belongs to the package's scripts, which make it from the shipped default's
  # hash and keep it hashed; the settings defaults (OrvendalDefaults.ini) are the administrator's
  # own, with an example in the documentation. Older releases shipped the defaults file as a
  # configuration file, with the password in it: the scripts take it out of dpkg's hands at the
  # upgrade and the password out of it (packaging/debian/orvendal/preinst, postinst).
  install(FILES ${CMAKE_SOURCE_DIR}/marking/app/service-password
    DESTINATION ${CMAKE_INSTALL_DATADIR}/orvendal COMPONENT orvendal)
  # The folder is the package's (with nothing of its own in it): an upgrade from a release that
  # shipped a file there keeps it, rather than failing to delete it.
  install(DIRECTORY DESTINATION ${ORVENDAL_CONFIG_INSTALL_DIR} COMPONENT orvendal)
  # What an upgrade changes for a site, where Debian's administrators look (apt-listchanges).
  set(MAINTAINER "${maintainer}")
  configure_file(${packaging}/debian/orvendal/NEWS.in ${CMAKE_BINARY_DIR}/packaging/orvendal/NEWS.Debian @ONLY)
  execute_process(COMMAND gzip -9 -n -f ${CMAKE_BINARY_DIR}/packaging/orvendal/NEWS.Debian)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/orvendal/NEWS.Debian.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvendal
    COMPONENT orvendal)
  install(FILES ${CMAKE_SOURCE_DIR}/marking/app/OrvendalDefaults.ini
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvendal/examples COMPONENT orvendal)
  # The package folder belongs to Orvendal; packages (the simulated ones too) come in other packages.
  install(DIRECTORY DESTINATION ${ORVENDAL_LASER_PACKAGE_INSTALL_DIR} COMPONENT orvendal)
  list(APPEND packaged_targets orvendal)
endif()

# --- MovraTools
if(TARGET movratools)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/tool/shell/ReferenceFolder.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/tool/shell APPEND PROPERTY
    COMPILE_DEFINITIONS MOVRATOOLS_INSTALLED_REFERENCE_DIR="${rel_reference_dir}")
  install_built(movratools ${CMAKE_INSTALL_BINDIR} movratools "$ORIGIN/${rel_private_libdir}")
  # The BOOTP port helper and its setting; the package's postinst gives the helper its right.
  if(TARGET movra-bootp)
    install_built(movra-bootp ${MOVRA_BOOTP_HELPER_INSTALL_DIR} movratools "")
    install(FILES ${packaging}/debian/movratools/movra-bootp.conf DESTINATION ${MOVRATOOLS_CONFIG_INSTALL_DIR}
      COMPONENT movratools)
    install(FILES ${packaging}/debian/movratools/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
      RENAME movratools COMPONENT movratools)
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/commlib/dialogs/BootpPort.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/commlib/dialogs
      APPEND PROPERTY COMPILE_DEFINITIONS MOVRA_BOOTP_HELPER_INSTALLED="${rel_bootp_helper_dir}/movra-bootp")
    # The build folder's MovraTools finds the helper built beside the library through a link at
    # the place the installed one looks (the library carries no build path).
    get_target_property(helper_dir movra-bootp BINARY_DIR)
    get_target_property(movratools_dir movratools BINARY_DIR)
    get_filename_component(link "${movratools_dir}/${rel_bootp_helper_dir}/movra-bootp" ABSOLUTE)
    get_filename_component(link_parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${link_parent}")
    file(CREATE_LINK "${helper_dir}/movra-bootp" "${link}" SYMBOLIC)
    list(APPEND packaged_targets movra-bootp)
  endif()
  # The command reference, generated at build time into the build's doc/ folder.
  if(TARGET movratools_reference)
    install(DIRECTORY ${CMAKE_BINARY_DIR}/doc/ DESTINATION ${MOVRATOOLS_REFERENCE_INSTALL_DIR}
      COMPONENT movratools)
    list(APPEND packaged_targets movratools_reference)
  endif()
  list(APPEND packaged_targets movratools)
endif()

# --- the simulator, the simulated ring light and the simulated laser-source packages
foreach(program movrasim movrasim-ringlight)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT movrasim)
    list(APPEND packaged_targets ${program})
  endif()
endforeach()
foreach(package ${SIM_LASER_PACKAGE_TARGETS})
  if(TARGET ${package})
    install(TARGETS ${package} LIBRARY DESTINATION ${ORVENDAL_LASER_PACKAGE_INSTALL_DIR} COMPONENT movrasim)
    list(APPEND packaged_targets ${package})
  endif()
endforeach()

# --- desktop entries, icons, and each package's copyright and changelog
foreach(program orvendal movratools)
  if(TARGET ${program})
    install(FILES ${packaging}/${program}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
      COMPONENT ${program})
    install(FILES ${packaging}/icons/${program}.svg
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT ${program})
    foreach(size 48 128)
      install(FILES ${packaging}/icons/${program}-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME ${program}.png COMPONENT ${program})
    endforeach()
  endif()
endforeach()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
set(package_of_common movra-common)
set(package_of_orvendal orvendal)
set(package_of_movratools movratools)
set(package_of_movrasim movrasim)
foreach(component common orvendal movratools movrasim)
  set(pkg ${package_of_${component}})
  set(PKG ${pkg})
  set(VERSION ${MOVRA_VERSION})
  set(MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
  configure_file(${packaging}/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/${pkg}/changelog @ONLY)
  execute_process(COMMAND gzip -9 -n -f ${CMAKE_BINARY_DIR}/packaging/${pkg}/changelog)
  install(FILES ${packaging}/debian/copyright ${CMAKE_BINARY_DIR}/packaging/${pkg}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${component})
endforeach()
# The README is the site guide (installing, the settings a site needs, where the files go).
foreach(component orvendal movratools)
  if(TARGET ${component})
    install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component}
      COMPONENT ${component})
  endif()
endforeach()

# Manual pages, compressed as Debian keeps them.
set(ORVENDAL_LASER_PACKAGE_FULL_DIR ${CMAKE_INSTALL_PREFIX}/${ORVENDAL_LASER_PACKAGE_INSTALL_DIR})
set(man_of_orvendal orvendal)
set(man_of_movratools movratools)
set(man_of_movrasim movrasim movrasim-ringlight)
foreach(component orvendal movratools movrasim)
  foreach(page ${man_of_${component}})
    if(NOT TARGET ${page})
      continue()
    endif()
    # With the package's version and the installation's real paths.
    configure_file(${packaging}/man/${page}.1 ${CMAKE_BINARY_DIR}/packaging/man/${page}.1 @ONLY)
    execute_process(COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/man/${page}.1
      OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/man/${page}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/man/${page}.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${packaging}/debian/changelog.in ${packaging}/debian/orvendal/NEWS.in ${CMAKE_SOURCE_DIR}/README.md ${packaging}/man/orvendal.1 ${packaging}/man/movratools.1
  ${packaging}/man/movrasim.1 ${packaging}/man/movrasim-ringlight.1)

# Debian's compile-time hardening for what is installed and the project's libraries it is made of
# (the link-time part is everybody's, in the top-level CMakeLists): stack protector and clash
# protection, control-flow protection, checked string and memory functions (they need the
# optimiser), format checks.
function(collect_built_parts target)
  if(NOT TARGET ${target} OR target IN_LIST hardened)
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(type ${target} TYPE)
  if(imported OR NOT type MATCHES "EXECUTABLE|LIBRARY")
    return()
  endif()
  set(hardened ${hardened} ${target} PARENT_SCOPE)
  list(APPEND hardened ${target})
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  foreach(link ${links})
    if(TARGET ${link})
      collect_built_parts(${link})
      set(hardened ${hardened} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()
if(SANITIZE STREQUAL "")
  set(hardened)
  foreach(target ${packaged_targets})
    collect_built_parts(${target})
  endforeach()
  foreach(target ${hardened})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} PRIVATE -fstack-protector-strong -fstack-clash-protection
        -fcf-protection -Wformat -Werror=format-security $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    endif()
  endforeach()
  message(STATUS "Hardened: ${hardened}")
endif()

# Everything that is installed, so that a packaging build need not build the tests.
add_custom_target(packaged_programs)
if(packaged_targets)
  add_dependencies(packaged_programs ${packaged_targets})
endif()

# A shallow clone versions a build as its full clone does.
add_test(NAME Packaging.VersionFromShallowClone COMMAND ${CMAKE_COMMAND}
  -DWORK=${CMAKE_BINARY_DIR}/packaging/shallow-clone-version -P ${packaging}/check/ShallowCloneVersion.cmake)

# Loaded into the installed programs by scripts/check-install.sh; never installed.
add_library(install_probe MODULE EXCLUDE_FROM_ALL ${packaging}/check/InstallProbe.cpp)
target_link_libraries(install_probe PRIVATE Qt6::Widgets)

# --- Debian packages
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvendal-movra)
set(CPACK_PACKAGE_VERSION ${MOVRA_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvendal developers")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL common orvendal movratools movrasim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/platform ${CMAKE_BINARY_DIR}/commlib ${CMAKE_BINARY_DIR}/commlib/dialogs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME movra-common)
set(CPACK_DEBIAN_COMMON_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_COMMON_DESCRIPTION "private libraries of Orvendal and MovraTools
The controller communication library (Movra), its connection and IP-assignment
dialogs, and the platform layer shared by Orvendal and MovraTools. They are
private to these programs and live in their own folder.")

set(CPACK_DEBIAN_ORVENDAL_PACKAGE_NAME orvendal)
set(CPACK_DEBIAN_ORVENDAL_PACKAGE_SECTION science)
set(CPACK_COMPONENT_ORVENDAL_DEPENDS common)
# The default label face is Liberation Sans (through fontconfig), the stroke fonts offered are
# hershey-fonts-data's: a label cannot be engraved without them.
set(CPACK_DEBIAN_ORVENDAL_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation, hershey-fonts-data")
set(CPACK_DEBIAN_ORVENDAL_PACKAGE_RECOMMENDS "libqt6sql6-mysql, libqt6sql6-odbc, tdsodbc")
set(CPACK_DEBIAN_ORVENDAL_PACKAGE_SUGGESTS "movrasim")
set(CPACK_DEBIAN_ORVENDAL_PACKAGE_CONTROL_EXTRA ${packaging}/debian/orvendal/preinst
  ${packaging}/debian/orvendal/postinst ${packaging}/debian/orvendal/prerm ${packaging}/debian/orvendal/postrm)
set(CPACK_COMPONENT_ORVENDAL_DESCRIPTION "operator's program of a gemstone laser-inscription machine
Orvendal composes a marking job (labels, symbols, logos, photos), aligns it on
the live camera picture and engraves it by streaming vector paths and laser
pulses to the motion controller.")

set(CPACK_DEBIAN_MOVRATOOLS_PACKAGE_NAME movratools)
set(CPACK_DEBIAN_MOVRATOOLS_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_MOVRATOOLS_DEPENDS common)
# The IP-assignment dialog asks "ping" (and "ip") whether an address is taken; setcap gives the
# BOOTP port helper its right at installation, groupadd (passwd) makes the group that may run it.
set(CPACK_DEBIAN_MOVRATOOLS_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, libcap2-bin, iputils-ping, iproute2, passwd")
set(CPACK_DEBIAN_MOVRATOOLS_PACKAGE_SUGGESTS "movrasim")
set(CPACK_DEBIAN_MOVRATOOLS_PACKAGE_CONTROL_EXTRA ${packaging}/debian/movratools/postinst
  ${packaging}/debian/movratools/postrm ${packaging}/debian/movratools/conffiles)
set(CPACK_COMPONENT_MOVRATOOLS_DESCRIPTION "engineer's tool for motion controllers
MovraTools offers a terminal with command lookup, a program editor, program,
array and firmware transfers, and the Watch, Tuner and Scope views.
.
Its IP-assignment dialog answers BOOTP requests on port 67 through a small
helper program, movra-bootp, which is granted the capability
cap_net_bind_service at installation while /etc/movratools/movra-bootp.conf
says capability=yes. Only the members of the group movra-bootp, which the
package makes, may run it. MovraTools itself holds no capability.")

set(CPACK_DEBIAN_MOVRASIM_PACKAGE_NAME movrasim)
set(CPACK_DEBIAN_MOVRASIM_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_MOVRASIM_PACKAGE_RECOMMENDS "socat")
set(CPACK_COMPONENT_MOVRASIM_DESCRIPTION "simulated controller, ring light and laser sources
The controller simulator serves a motion controller's command and data
channels on loopback, with simulated axes and programs; a simulated LED ring
light and simulated laser-source packages for Orvendal come with it. A
production machine does not need this package.")

include(CPack)
