# Installing the library as a package: the versioned shared library, the
# public headers under include/hexlane/, hexlane.pc, the CMake package
# (find_package(hexlane) gives hexlane::hexlane), the two programs, their
# man pages and the tool's shell completion, and the library's man page.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(hexlane PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_include_directories(hexlane INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The installed programs find the library beside them, in ../lib.
file(RELATIVE_PATH _hx_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(hexlane_cli hexlane-sim PROPERTIES INSTALL_RPATH "$ORIGIN/${_hx_bin_to_lib}")

install(TARGETS hexlane EXPORT hexlaneTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/hexlane/hexlane.h include/hexlane/hxwindow.h include/hexlane/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hexlane)
install(TARGETS hexlane_cli hexlane-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT hexlaneTargets NAMESPACE hexlane:: FILE hexlaneTargets.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hexlane)
configure_package_config_file(cmake/hexlaneConfig.cmake.in ${CMAKE_BINARY_DIR}/hexlaneConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hexlane)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/hexlaneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/hexlaneConfig.cmake ${CMAKE_BINARY_DIR}/hexlaneConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hexlane)

file(RELATIVE_PATH _hx_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" _hx_pc_to_prefix "${_hx_pc_to_prefix}")
configure_file(cmake/hexlane.pc.in ${CMAKE_BINARY_DIR}/hexlane.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/hexlane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Man pages and completion: written when the programs are built
# (cli/CMakeLists.txt, sim/CMakeLists.txt), so that an install after any
# build of the programs has them. Not in sanitizer builds, whose programs
# may not run at build time.
if(NOT HEXLANE_SANITIZE)
  install(DIRECTORY ${HEXLANE_DOCS_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${HEXLANE_DOCS_DIR}/completion/hexlane
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${HEXLANE_DOCS_DIR}/completion/_hexlane DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()

# The library's man page hexlane.3, made by doxygen from the headers' comments
# (cmake/docs.cmake, as make docs makes the HTML reference).
find_program(HEXLANE_DOXYGEN doxygen)
if(HEXLANE_DOXYGEN AND NOT HEXLANE_SANITIZE)
  set(_hx_man3 ${CMAKE_BINARY_DIR}/docs-man/man/man3/hexlane.3)
  file(GLOB _hx_headers ${CMAKE_SOURCE_DIR}/include/hexlane/*.h)
  add_custom_command(OUTPUT ${_hx_man3}
    COMMAND ${CMAKE_COMMAND} -DHEXLANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DHEXLANE_DOCS_OUT=${CMAKE_BINARY_DIR}/docs-man -DHEXLANE_DOCS_MODE=man
            -DHEXLANE_DOXYGEN=${HEXLANE_DOXYGEN} -P ${CMAKE_SOURCE_DIR}/cmake/docs.cmake
    DEPENDS ${_hx_headers} ${CMAKE_SOURCE_DIR}/cmake/docs.cmake ${CMAKE_SOURCE_DIR}/docs/Doxyfile.in
    VERBATIM)
  add_custom_target(hexlane_man3 ALL DEPENDS ${_hx_man3})
  # Made with the library, so that an install after a build of the library
  # alone (the demo preset's targets) has it.
  add_dependencies(hexlane hexlane_man3)
  install(FILES ${_hx_man3} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endif()
