/* A tiny application of the installed library: it compiles against the
   installed headers, links the installed libhexlane and checks that the
   library it loads is the version its header names. */
#include <hexlane/hexlane.h>
#include <stdio.h>

int main(void) {
  char text[128];
  if (HXX_Version() != HEXLANE_VERSION_NUMBER) {
    fprintf(stderr, "library version %d, header %d\n", HXX_Version(), HEXLANE_VERSION_NUMBER);
    return 1;
  }
  HXX_ResultText(HX_ERR_TIMEOUT, text, (int32_t)sizeof text);
  printf("hexlane %d.%d.%d: %s\n", HEXLANE_VERSION_MAJOR, HEXLANE_VERSION_MINOR, HEXLANE_VERSION_PATCH, text);
  return 0;
}
