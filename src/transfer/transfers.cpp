// File transfers; not built yet: each answers 2801.
#include "transfer/transfers.h"

#include "hexlane/hexlane.h"

namespace hx {

// No argument is read, so a null path gives the same code as a good one, and the port, local file
// and progress record stay untouched.
int32_t UploadFile(CCommandPort&, CTransferState&, const char*, const char*, int32_t) { return HX_ERR_NO_DATA; }
int32_t DownloadFile(CCommandPort&, CTransferState&, const char*, const char*, int32_t, int32_t, int32_t, int32_t,
                     bool) {
  return HX_ERR_NO_DATA;
}
int32_t UpgradeFW(CCommandPort&, CTransferState&, const char*, int32_t) { return HX_ERR_NO_DATA; }

}  // namespace hx
