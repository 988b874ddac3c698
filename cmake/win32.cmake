# What the 32-bit Windows build needs beyond the compiler: a static C and C++
# runtime (hexlane.dll and the test program load only system DLLs), the SQLite
# header (the library itself is found at run time), the headers of CLI11 and
# nlohmann's JSON, and GoogleTest built from Debian's source package with the
# same compiler.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
add_link_options(-static -static-libgcc -static-libstdc++)

# sqlite3.h is plain C and the same for every target: borrow the host's copy
# alone, without the rest of the host's headers.
set(HEXLANE_SQLITE_HEADER_DIR ${CMAKE_BINARY_DIR}/sqlite-header)
file(MAKE_DIRECTORY ${HEXLANE_SQLITE_HEADER_DIR})
file(COPY /usr/include/sqlite3.h DESTINATION ${HEXLANE_SQLITE_HEADER_DIR})
add_library(hexlane_sqlite_header INTERFACE)
target_include_directories(hexlane_sqlite_header SYSTEM INTERFACE ${HEXLANE_SQLITE_HEADER_DIR})

# The tool's and the simulator's option parser and JSON are headers alone,
# the same for every target: the host's copies are borrowed the same way.
set(HEXLANE_CROSS_HEADER_DIR ${CMAKE_BINARY_DIR}/header-only)
file(COPY /usr/include/CLI /usr/include/nlohmann DESTINATION ${HEXLANE_CROSS_HEADER_DIR})
foreach(_t CLI11::CLI11 nlohmann_json::nlohmann_json)
  add_library(${_t} INTERFACE IMPORTED)
  set_target_properties(${_t} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${HEXLANE_CROSS_HEADER_DIR})
endforeach()

if(HEXLANE_BUILD_TESTS)
  set(HEXLANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # GoogleTest's own code is not held to our warning flags.
  add_subdirectory(${HEXLANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(_t gtest gtest_main gmock gmock_main)
    if(TARGET ${_t})
      target_compile_options(${_t} PRIVATE -w)
      if(NOT TARGET GTest::${_t})
        add_library(GTest::${_t} ALIAS ${_t})
      endif()
    endif()
  endforeach()
endif()

# sqlite3.dll, built from Debian's sqlite3 source package with this build's C
# compiler (scripts/build-sqlite-dll.sh): fetched and compiled once into a
# folder beside the presets' build folders, then placed beside hexlane.dll
# and beside the test program, where the library looks for it first.
set(HEXLANE_SQLITE_CACHE ${CMAKE_BINARY_DIR}/../sqlite3-win32 CACHE PATH "Where sqlite3.dll's source and build are kept")
set(HEXLANE_SQLITE_DLL ${CMAKE_BINARY_DIR}/lib/sqlite3.dll)
# Beside it, the decorated .def and the MSVC import library (lib/CMakeLists.txt).
set(HEXLANE_IMPORT_DEF ${CMAKE_BINARY_DIR}/lib/hexlane.def)
set(HEXLANE_MSVC_LIB ${CMAKE_BINARY_DIR}/lib/hexlane.lib)
add_custom_command(OUTPUT ${HEXLANE_SQLITE_DLL}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-sqlite-dll.sh ${HEXLANE_SQLITE_CACHE} ${CMAKE_C_COMPILER} ${HEXLANE_SQLITE_DLL}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/build-sqlite-dll.sh ${CMAKE_SOURCE_DIR}/scripts/fetch-sqlite-source.sh
  VERBATIM)
add_custom_target(hexlane_sqlite_dll ALL DEPENDS ${HEXLANE_SQLITE_DLL})

# Release DLLs and programs carry no symbol table.
add_link_options($<$<CONFIG:Release,MinSizeRel>:-s>)
