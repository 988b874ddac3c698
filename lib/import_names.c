/* Takes the address of every export as an application would, through the
   public header. The compiler's own decoration of each __stdcall name
   (_HX_OpenPort@36) is then read from this object's undefined symbols, so the
   import libraries match what clients of the header ask for. */
#include "hexlane/hexlane.h"

#define HX_ENTRY(ord, name) (const void*)&name,
#define HX_EXTRA(ord, name) (const void*)&name,
const void* const hexlane_import_names[] = {
#include "api/export_table.inc"
};
#undef HX_ENTRY
#undef HX_EXTRA
