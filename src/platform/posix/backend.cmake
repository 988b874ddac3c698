# The package cipher's RC4 and MD5 come from Nettle; run-time binding from the
# dynamic loader.
target_link_libraries(hexlane_platform PUBLIC PkgConfig::NETTLE ${CMAKE_DL_LIBS})
