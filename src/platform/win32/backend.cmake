# The system DLLs of the Win32 backend: sockets, windows and dialogs, CryptoAPI.
target_link_libraries(hexlane_platform PUBLIC ws2_32 user32 gdi32 comctl32 advapi32)
