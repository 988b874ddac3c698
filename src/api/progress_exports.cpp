// The exports of the progress display: driving open progress dialogs, and
// the progress callback for applications that draw their own.
#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"
#include "transfer/progress_dialog.h"
#include "transfer/progress_table.h"

extern "C" {

int32_t HXAPI HXW_ListDialogs(HXWND* dialogs, int32_t capacity) { return hx::ListProgressDialogs(dialogs, capacity); }
int32_t HXAPI HXW_GetDlgItemText(HXWND dialog, int32_t id, char* buffer, int32_t bufferLen) {
  return hx::GetProgressDialogItemText(dialog, id, buffer, bufferLen);
}
int32_t HXAPI HXW_GetDlgItemPos(HXWND dialog, int32_t id) { return hx::GetProgressDialogItemPos(dialog, id); }
int32_t HXAPI HXW_IsDlgItemVisible(HXWND dialog, int32_t id) { return hx::IsProgressDialogItemVisible(dialog, id); }
int32_t HXAPI HXW_PressButton(HXWND dialog, int32_t id) { return hx::PressProgressDialogButton(dialog, id); }

int32_t HXAPI HXX_SetProgressCallback(HXX_ProgressCallback callback, void* context) {
  try {
    hx::SetProgressCallback(callback, context);
  } catch (const std::bad_alloc&) {
    return HX_ERR_NO_DATA;  // no memory for the new entry: the old callback stays
  }
  return 0;
}
int32_t HXAPI HXX_CancelProgress(int32_t record) { return hx::CancelProgress(record) ? 0 : HX_ERR_INVALID_ARG; }

int32_t HXAPI HXX_SetProgressDialogs(int32_t shown) { return hx::SetProgressDialogs(shown != 0) ? 1 : 0; }

}  // extern "C"
