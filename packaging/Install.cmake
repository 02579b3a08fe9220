# Installation into the system's folders (`cmake --install`) and the Debian packages built from it
# (CPack, scripts/package.sh). Included at the end of the top-level CMakeLists, once every target
# exists.
#
# Layout below the prefix (Debian: /usr, with /etc for the configuration):
#   bin/                                 orvendal, movratools, movrasim, movrasim-ringlight
#   lib/<triplet>/movra/                 the private shared libraries (platform, movra, movra-dialogs)
#   lib/<triplet>/orvendal/lasers/       the laser-source packages "RO60_*.so" (the only folder
#                                        Orvendal loads them from)
#   <sysconfdir>/orvendal/               OrvendalDefaults.ini (the installation's settings defaults)
#   share/movratools/doc/                MovraTools' command reference (when it is built)
#   share/applications/, share/icons/hicolor/   desktop entries and icons
# The programs find the libraries through their RPATH and everything else from their own folder,
# through paths relative to bin/ fixed here, so an installation below DESTDIR runs as well.
include(GNUInstallDirs)

set(MOVRA_VERSION 1.0.0)
set(MOVRA_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/movra)
set(ORVENDAL_LASER_PACKAGE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/orvendal/lasers)
set(ORVENDAL_CONFIG_INSTALL_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/orvendal)
set(MOVRATOOLS_REFERENCE_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/movratools/doc)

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

set(packaged_targets)
set(packaging ${CMAKE_SOURCE_DIR}/packaging)

# --- the private libraries (package movra-common)
foreach(lib platform movra movra-dialogs)
  if(TARGET ${lib})
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${lib} LIBRARY DESTINATION ${MOVRA_PRIVATE_LIBDIR} COMPONENT common)
    list(APPEND packaged_targets ${lib})
  endif()
endforeach()

# --- Orvendal
if(TARGET orvendal)
  set_target_properties(orvendal PROPERTIES INSTALL_RPATH "$ORIGIN/${rel_private_libdir}")
  # Only the lookups need the installed places (so a change of prefix recompiles one file).
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/marking/app/F_Settings.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/marking/app APPEND PROPERTY
    COMPILE_DEFINITIONS
    ORVENDAL_INSTALLED_CONFIG_DIR="${rel_config_dir}"
    ORVENDAL_INSTALLED_LASER_PACKAGE_DIR="${rel_laser_dir}"
    ORVENDAL_BUILD_PROGRAM_DIR="${CMAKE_BINARY_DIR}/marking/app")
  if(SIM_LASER_PACKAGE_DIR)
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/marking/app/F_Settings.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/marking/app APPEND PROPERTY
      COMPILE_DEFINITIONS ORVENDAL_BUILD_LASER_PACKAGE_DIR="${SIM_LASER_PACKAGE_DIR}")
  endif()
  install(TARGETS orvendal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT orvendal)
  install(FILES ${CMAKE_SOURCE_DIR}/marking/app/OrvendalDefaults.ini
    DESTINATION ${ORVENDAL_CONFIG_INSTALL_DIR} COMPONENT orvendal)
  # The package folder belongs to Orvendal; packages (the simulated ones too) come in other packages.
  install(DIRECTORY DESTINATION ${ORVENDAL_LASER_PACKAGE_INSTALL_DIR} COMPONENT orvendal)
  list(APPEND packaged_targets orvendal)
endif()

# --- MovraTools
if(TARGET movratools)
  set_target_properties(movratools PROPERTIES INSTALL_RPATH "$ORIGIN/${rel_private_libdir}")
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/tool/shell/ReferenceFolder.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/tool/shell APPEND PROPERTY
    COMPILE_DEFINITIONS MOVRATOOLS_INSTALLED_REFERENCE_DIR="${rel_reference_dir}")
  install(TARGETS movratools RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT movratools)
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

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvendal developers <maintainers@orvendal.example>")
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

# Manual pages, compressed as Debian keeps them.
set(man_of_orvendal orvendal)
set(man_of_movratools movratools)
set(man_of_movrasim movrasim movrasim-ringlight)
foreach(component orvendal movratools movrasim)
  foreach(page ${man_of_${component}})
    if(NOT TARGET ${page})
      continue()
    endif()
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/man)
    execute_process(COMMAND gzip -9 -n -c ${packaging}/man/${page}.1
      OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/man/${page}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/man/${page}.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${packaging}/debian/changelog.in ${packaging}/man/orvendal.1 ${packaging}/man/movratools.1
  ${packaging}/man/movrasim.1 ${packaging}/man/movrasim-ringlight.1)

# Everything that is installed, so that a packaging build need not build the tests.
add_custom_target(packaged_programs)
if(packaged_targets)
  add_dependencies(packaged_programs ${packaged_targets})
endif()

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
set(CPACK_DEBIAN_ORVENDAL_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_ORVENDAL_PACKAGE_RECOMMENDS
  "fonts-liberation, hershey-fonts-data, libqt6sql6-mysql, libqt6sql6-odbc, tdsodbc")
set(CPACK_DEBIAN_ORVENDAL_PACKAGE_SUGGESTS "movrasim")
set(CPACK_DEBIAN_ORVENDAL_PACKAGE_CONTROL_EXTRA ${packaging}/debian/orvendal/conffiles)
set(CPACK_COMPONENT_ORVENDAL_DESCRIPTION "operator's program of a gemstone laser-inscription machine
Orvendal composes a marking job (labels, symbols, logos, photos), aligns it on
the live camera picture and engraves it by streaming vector paths and laser
pulses to the motion controller.")

set(CPACK_DEBIAN_MOVRATOOLS_PACKAGE_NAME movratools)
set(CPACK_DEBIAN_MOVRATOOLS_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_MOVRATOOLS_DEPENDS common)
set(CPACK_DEBIAN_MOVRATOOLS_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, libcap2-bin")
set(CPACK_DEBIAN_MOVRATOOLS_PACKAGE_SUGGESTS "movrasim")
set(CPACK_DEBIAN_MOVRATOOLS_PACKAGE_CONTROL_EXTRA ${packaging}/debian/movratools/postinst)
set(CPACK_COMPONENT_MOVRATOOLS_DESCRIPTION "engineer's tool for motion controllers
MovraTools offers a terminal with command lookup, a program editor, program,
array and firmware transfers, and the Watch, Tuner and Scope views.
.
The program is granted the capability cap_net_bind_service at installation,
so that its IP-assignment dialog can answer BOOTP requests on port 67.")

set(CPACK_DEBIAN_MOVRASIM_PACKAGE_NAME movrasim)
set(CPACK_DEBIAN_MOVRASIM_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_MOVRASIM_PACKAGE_RECOMMENDS "socat")
set(CPACK_COMPONENT_MOVRASIM_DESCRIPTION "simulated controller, ring light and laser sources
The controller simulator serves a motion controller's command and data
channels on loopback, with simulated axes and programs; a simulated LED ring
light and simulated laser-source packages for Orvendal come with it. A
production machine does not need this package.")

include(CPack)
