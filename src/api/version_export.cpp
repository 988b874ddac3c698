// HXX_Version: the version of the library that is loaded, from the public
// header it was built with.
#include "hexlane/hexlane.h"

extern "C" int32_t HXAPI HXX_Version(void) { return HEXLANE_VERSION_NUMBER; }
