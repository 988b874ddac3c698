// Deployment database operations: not built yet.
#include "api/app.h"

int32_t CHexlaneApp::SetFilesList(const char*, const char*, const char*, int32_t, int32_t, int32_t,
                                  const char*, const char*) {
  return HX_ERR_NO_DATA;
}
int32_t CHexlaneApp::SetPackageList(const char*, const char*, int32_t, const char*, int32_t,
                                    const char*, int32_t, const char*, int32_t, const char*,
                                    int32_t, const char*, const char*) {
  return HX_ERR_NO_DATA;
}
int32_t CHexlaneApp::SetDeployList(const char*, const char*, const char*, const char*, const char*,
                                   const char*, int32_t, const char*, int32_t, int32_t,
                                   const char*, const char*) {
  return HX_ERR_NO_DATA;
}
int32_t CHexlaneApp::SetDeployAbort(const char*, const char*, const char*, int32_t, const char*,
                                    const char*) {
  return HX_ERR_NO_DATA;
}
