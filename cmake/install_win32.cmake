# Installing the Windows build: the tree of the kit (make win32-kit zips it).
# bin/ the DLLs (and the programs), lib/ both import libraries and the
# decorated .def, include/hexlane/ the public headers, README.txt for
# Windows developers.
install(TARGETS hexlane RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(TARGETS hexlane_cli hexlane-sim RUNTIME DESTINATION bin)
install(FILES ${HEXLANE_SQLITE_DLL} DESTINATION bin)
install(FILES ${HEXLANE_MSVC_LIB} ${HEXLANE_IMPORT_DEF} DESTINATION lib)
install(FILES include/hexlane/hexlane.h include/hexlane/hxwindow.h include/hexlane/version.h
        DESTINATION include/hexlane)
configure_file(lib/kit/README.txt ${CMAKE_BINARY_DIR}/kit/README.txt @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kit/README.txt DESTINATION .)
