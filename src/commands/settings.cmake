# Service-identifier unscrambling constants (exponent K, modulus M, the five
# position offsets T). They must equal the terminals' firmware. With M prime and
# K^5 + K^2 + 1 odd the unscrambling permutes all 256 byte values; keep
# M^K and M^3 below 2^53 so that the double arithmetic stays exact.
set(HEXLANE_SERVICE_ID_K "3" CACHE STRING "Service-identifier unscrambling exponent K")
set(HEXLANE_SERVICE_ID_M "257" CACHE STRING "Service-identifier unscrambling modulus M")
set(HEXLANE_SERVICE_ID_T "17,91,203,44,158" CACHE STRING "Service-identifier position offsets T (five integers)")
target_compile_definitions(hexlane_core PRIVATE
  "HX_SID_K=${HEXLANE_SERVICE_ID_K}"
  "HX_SID_M=${HEXLANE_SERVICE_ID_M}"
  "HX_SID_T=${HEXLANE_SERVICE_ID_T}")

# The tests check the unscrambling against exact integer arithmetic with the
# same constants.
if(HEXLANE_BUILD_TESTS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_compile_definitions hexlane_tests PRIVATE
    "HX_TEST_SID_K=${HEXLANE_SERVICE_ID_K}" "HX_TEST_SID_M=${HEXLANE_SERVICE_ID_M}"
    "HX_TEST_SID_T=${HEXLANE_SERVICE_ID_T}")
endif()
