// The progress dialog's answers to its messages, written against the few
// things a dialog window must do, so every system's window runs the same rules.
#pragma once

#include <cstdint>
#include <string>

#include "hexlane/hxwindow.h"

namespace hx {

constexpr uint32_t kWmInitDialog = 0x0110;  // lParam = record index
constexpr uint32_t kWmCommand = 0x0111;     // LOWORD(wParam) = control id
constexpr uint32_t kWmClose = 0x0010;

// Controls of the progress dialog template.
enum ProgressControl : int32_t {
  kIdCaption = 0,  // the window's own text
  kIdCancel = 1,
  kIdEscape = 2,  // the command the Esc key sends; no control of its own
  kIdFileLabel = 1045,
  kIdBlockPercent = 9011,
  kIdBlockBar = 1043,
  kIdTotalFiles = 1046,
  kIdDoneFiles = 1047,
  kIdFilePercent = 9012,
  kIdFileBar = 1044,
};

class IProgressDialogWindow {
 public:
  virtual HXWND Handle() const = 0;
  virtual void ShowAt(int32_t x, int32_t y) = 0;  // topmost, template size
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetItemText(int32_t id, const std::string& text) = 0;
  virtual void SetBarPos(int32_t id, int32_t pos) = 0;
  virtual void ShowItem(int32_t id, bool shown) = 0;
  virtual void End(int32_t code) = 0;  // the modal loop returns after this message

 protected:
  ~IProgressDialogWindow() = default;
};

// Returns what the dialog procedure returns for the message.
intptr_t ProgressDlgProc(IProgressDialogWindow& window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace hx
