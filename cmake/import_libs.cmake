# Writes the decorated module-definition file and the two import libraries of
# hexlane.dll. The decorated names (_HX_OpenPort@36) are the compiler's: the
# undefined symbols of an object that references every export through the
# public header; each is matched to its ordinal in the export table. With -k
# the import libraries map each decorated name to the plain exported name.
# Run as: cmake -DNM=... -DDLLTOOL=... -DLLVM_DLLTOOL=... -DOBJECT=...
#   -DTABLE=... -DDEF=... -DGNU_LIB=... -DMSVC_LIB=... -P import_libs.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -u ${OBJECT} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -u ${OBJECT} failed")
endif()
string(REGEX MATCHALL "_HX[WX]?_[A-Za-z0-9_]+@[0-9]+" imports "${syms}")
foreach(imp IN LISTS imports)
  string(REGEX MATCH "_(HX[WX]?_[A-Za-z0-9_]+)@([0-9]+)" m "${imp}")
  set(_bytes_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()

file(STRINGS ${TABLE} lines REGEX "^HX_(ENTRY|EXTRA)\\(")
set(def "LIBRARY hexlane.dll\nEXPORTS\n")
foreach(line IN LISTS lines)
  string(REGEX MATCH "\\(([0-9]+), *([A-Za-z0-9_]+)\\)" m "${line}")
  set(ord ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  if(NOT DEFINED _bytes_${name})
    message(FATAL_ERROR "the header gives ${name} no __stdcall decoration (not declared HXAPI?)")
  endif()
  string(APPEND def "    ${name}@${_bytes_${name}} @${ord}\n")
endforeach()
file(WRITE ${DEF} "${def}")

get_filename_component(dir ${GNU_LIB} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${DLLTOOL} -k -m i386 -D hexlane.dll -d ${DEF} -l ${GNU_LIB}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed")
endif()
file(RENAME ${GNU_LIB}.tmp ${GNU_LIB})
execute_process(COMMAND ${LLVM_DLLTOOL} -k -m i386 -D hexlane.dll -d ${DEF} -l ${MSVC_LIB}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${LLVM_DLLTOOL} failed")
endif()
file(RENAME ${MSVC_LIB}.tmp ${MSVC_LIB})
