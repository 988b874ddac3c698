// The open progress dialogs of a dialog host, oldest first, with the rules
// both hosts keep: a dialog belongs to the registry before its thread can
// use it, only a dialog that is open is listed or driven, and a dialog that
// has ended leaves the registry and is finished (its thread joined) outside
// the registry's lock, so no caller waits behind another dialog's end.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "hexlane/hxwindow.h"

namespace hx {

class IHostedDialog {
 public:
  virtual ~IHostedDialog() = default;
  virtual HXWND Handle() const = 0;
  // Shown and not yet ended: automation may drive it.
  virtual bool IsOpen() const = 0;
  // Its thread has nothing more to do with it.
  virtual bool HasEnded() const = 0;
  // Once it has left the registry, outside the lock.
  virtual void Finish() {}
};

class CDialogRegistry {
 public:
  using Entry = std::shared_ptr<IHostedDialog>;

  // False when there is no memory for the entry (the caller shows no dialog).
  bool Add(Entry dialog);
  // A dialog whose thread could not be started.
  void Remove(const IHostedDialog* dialog);
  // Takes out and finishes the dialogs that have ended; returns how many remain.
  int32_t Reclaim();
  // After a Reclaim: the open dialogs, oldest first, up to capacity; returns how many.
  int32_t List(HXWND* dialogs, int32_t capacity);
  // The open dialog of that window, or null.
  Entry FindOpen(HXWND dialog) const;
  // Every entry, for a host that drives its dialogs itself.
  std::vector<Entry> All() const;
  // Empties the registry (a host that closes its dialogs at unload).
  std::vector<Entry> TakeAll();

 private:
  mutable std::mutex m_lock;
  std::vector<Entry> m_aDialogs;  // guarded by m_lock; oldest first
};

}  // namespace hx
