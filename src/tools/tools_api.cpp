// File tools: not built yet.
#include "api/app.h"

int32_t CHexlaneApp::EncryptFile(const char*, const char*) { return HX_ERR_NO_DATA; }
int32_t CHexlaneApp::ConvertFile(const char*, const char*, int32_t, const char*, int32_t, int32_t,
                                 const char*) {
  return HX_ERR_NO_DATA;
}
