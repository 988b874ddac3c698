# util: openpty (Linux and the BSDs), with which the transport tests stand in
# ptys for serial lines.
target_link_libraries(hexlane_transport PUBLIC util)
