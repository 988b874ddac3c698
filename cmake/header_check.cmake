# Every header of the library, the transport and the public interface must
# compile on its own: a header that leans on what its includer happened to
# include first breaks the next file that includes it. Each header gets a
# one-line translation unit of its own; headers of the other system's backend
# are left to that system's build. The public C headers are checked as C too.
set(_hc_dir ${CMAKE_BINARY_DIR}/header_check)
file(GLOB_RECURSE _hc_headers RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/include/*.h ${CMAKE_SOURCE_DIR}/transport/*.h)
if(WIN32)
  list(FILTER _hc_headers EXCLUDE REGEX "/posix/")
else()
  list(FILTER _hc_headers EXCLUDE REGEX "/win32/")
endif()
set(_hc_sources)
foreach(_h IN LISTS _hc_headers)
  string(MAKE_C_IDENTIFIER "${_h}" _id)
  set(_unit ${_hc_dir}/${_id}.cpp)
  # Included twice: the second must be a no-op (include guard or pragma once).
  file(CONFIGURE OUTPUT ${_unit} CONTENT "#include \"${_h}\"\n#include \"${_h}\"\n" @ONLY)
  list(APPEND _hc_sources ${_unit})
  if(_h MATCHES "^include/")
    set(_unit_c ${_hc_dir}/${_id}.c)
    file(CONFIGURE OUTPUT ${_unit_c} CONTENT "#include \"${_h}\"\n" @ONLY)
    list(APPEND _hc_sources ${_unit_c})
  endif()
endforeach()
add_library(hexlane_header_check OBJECT EXCLUDE_FROM_ALL ${_hc_sources})
target_include_directories(hexlane_header_check PRIVATE ${CMAKE_SOURCE_DIR})
# The core's and the transport's include paths and definitions (SQLite, Nettle, ...).
target_link_libraries(hexlane_header_check PRIVATE hexlane_core hexlane_transport)
add_custom_target(header-check DEPENDS hexlane_header_check)
