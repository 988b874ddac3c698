# The pass phrase of the package files. It must equal the terminals' own; a
# build for a site sets its value here, and HEXLANE_PACKAGE_PASSPHRASE in the
# environment overrides it at run time.
set(HEXLANE_PACKAGE_PASSPHRASE "KQ5307148" CACHE STRING
    "Default package pass phrase: two capital letters and seven digits")
if(NOT HEXLANE_PACKAGE_PASSPHRASE MATCHES "^[A-Z][A-Z][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "HEXLANE_PACKAGE_PASSPHRASE must be two capital letters and seven digits")
endif()
target_compile_definitions(hexlane_core PRIVATE
  HEXLANE_PACKAGE_PASSPHRASE_DEFAULT="${HEXLANE_PACKAGE_PASSPHRASE}")
