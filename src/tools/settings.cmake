# FileScrambleKey: the ten byte shifts of scrambled local files. Every
# installation that scrambles or restores the same files must be built with the
# same ten values (only the low 8 bits of each take effect).
set(HEXLANE_FILE_SCRAMBLE_KEY "0x5B,0xC3,0x17,0xE8,0x2D,0x96,0x71,0xAF,0x0E,0xD4"
    CACHE STRING "FileScrambleKey: ten comma-separated integers, decimal or 0x hex")

string(REPLACE "," ";" _hx_key_items "${HEXLANE_FILE_SCRAMBLE_KEY}")
set(_hx_key_values "")
foreach(_hx_item IN LISTS _hx_key_items)
  string(STRIP "${_hx_item}" _hx_item)
  # Decimal without leading zeros (C would read those as octal) or 0x hex.
  if(NOT _hx_item MATCHES "^-?(0[xX][0-9A-Fa-f]+|0|[1-9][0-9]*)$")
    message(FATAL_ERROR "HEXLANE_FILE_SCRAMBLE_KEY: '${_hx_item}' is not a decimal (without leading zeros) or 0x hex integer")
  endif()
  list(APPEND _hx_key_values "${_hx_item}")
endforeach()
list(LENGTH _hx_key_values _hx_key_count)
if(NOT _hx_key_count EQUAL 10)
  message(FATAL_ERROR "HEXLANE_FILE_SCRAMBLE_KEY needs ten values, got ${_hx_key_count}")
endif()
list(JOIN _hx_key_values "," _hx_key_define)
target_compile_definitions(hexlane_core PRIVATE "HX_FILE_SCRAMBLE_KEY=${_hx_key_define}")
