/* The public header compiled as C: its result constants, for the C++ tests to compare. */
#include "hexlane/hexlane.h"

int32_t HxCHeaderCode(int32_t which);

int32_t HxCHeaderCode(int32_t which) {
  switch (which) {
    case 0:
      return HX_ERR_TIMEOUT;
    case 1:
      return HX_ERR_LINK_HANDLE;
    default:
      return HX_OK;
  }
}
