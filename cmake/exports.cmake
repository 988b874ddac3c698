# Reads src/api/export_table.inc and writes the linker version script and the
# Windows module-definition file, so both always match the one table.
set(HEXLANE_EXPORT_TABLE ${CMAKE_SOURCE_DIR}/src/api/export_table.inc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HEXLANE_EXPORT_TABLE})
file(STRINGS ${HEXLANE_EXPORT_TABLE} _hx_lines REGEX "^HX_(ENTRY|EXTRA)\\(")
# The exports carry the version node HEXLANE_<major>: a new major version is a new node.
set(_hx_map "HEXLANE_${PROJECT_VERSION_MAJOR} {\n  global:\n")
set(_hx_def "LIBRARY hexlane\nEXPORTS\n")
foreach(_line IN LISTS _hx_lines)
  string(REGEX MATCH "\\(([0-9]+), *([A-Za-z0-9_]+)\\)" _m "${_line}")
  set(_ord ${CMAKE_MATCH_1})
  set(_name ${CMAKE_MATCH_2})
  string(APPEND _hx_map "    ${_name};\n")
  string(APPEND _hx_def "    ${_name} @${_ord}\n")
endforeach()
string(APPEND _hx_map "  local:\n    *;\n};\n")
set(HEXLANE_VERSION_SCRIPT ${CMAKE_BINARY_DIR}/hexlane.map)
file(WRITE ${HEXLANE_VERSION_SCRIPT} "${_hx_map}")
file(WRITE ${CMAKE_BINARY_DIR}/hexlane.def "${_hx_def}")
