# Winsock for the WiFi listener, SetupAPI for the USB serial devices.
target_link_libraries(hexlane_transport PUBLIC ws2_32 setupapi advapi32)
