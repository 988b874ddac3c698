// One registry for whichever dialog host the build has.
#include "transfer/dialog_registry.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace hx {

// Appending keeps the list oldest first, and a push_back that runs out of memory leaves it
// unchanged.
bool CDialogRegistry::Add(Entry dialog) {
  try {
    std::lock_guard<std::mutex> lock(m_lock);
    m_aDialogs.push_back(std::move(dialog));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void CDialogRegistry::Remove(const IHostedDialog* dialog) {
  Entry removed;  // destroyed after the lock is let go
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = std::find_if(m_aDialogs.begin(), m_aDialogs.end(), [&](const Entry& d) { return d.get() == dialog; });
  if (it == m_aDialogs.end()) return;
  removed = std::move(*it);
  m_aDialogs.erase(it);
}

int32_t CDialogRegistry::Reclaim() {
  std::vector<Entry> ended;
  int32_t remaining = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Both groups keep their order: with only B ended, A B C becomes A C B and split points at B.
    // A dialog that ends after its test waits for the next reclaim.
    const auto split =
        std::stable_partition(m_aDialogs.begin(), m_aDialogs.end(), [](const Entry& d) { return !d->HasEnded(); });
    try {
      // The range's length is known, so the allocation comes before the first move.
      ended.assign(std::make_move_iterator(split), std::make_move_iterator(m_aDialogs.end()));
      m_aDialogs.erase(split, m_aDialogs.end());
    } catch (const std::bad_alloc&) {
      // Nothing was moved: the ended dialogs wait for the next reclaim.
    }
    remaining = static_cast<int32_t>(m_aDialogs.size());
  }
  for (const Entry& d : ended) d->Finish();
  return remaining;
}

int32_t CDialogRegistry::List(HXWND* dialogs, int32_t capacity) {
  // Reclaim takes m_lock itself, and a std::mutex must not be locked twice by one thread.
  Reclaim();
  std::lock_guard<std::mutex> lock(m_lock);
  int32_t n = 0;
  for (const Entry& d : m_aDialogs) {
    if (!d->IsOpen()) continue;
    // With three open dialogs and capacity 2, two handles are written and 3 is returned; a null
    // array only counts.
    if (dialogs && n < capacity) dialogs[n] = d->Handle();
    ++n;
  }
  return n;
}

// The returned entry shares ownership, so the dialog stays alive even if a reclaim drops it
// meanwhile.
CDialogRegistry::Entry CDialogRegistry::FindOpen(HXWND dialog) const {
  if (!dialog) return nullptr;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const Entry& d : m_aDialogs)
    if (d->IsOpen() && d->Handle() == dialog) return d;
  return nullptr;
}

std::vector<CDialogRegistry::Entry> CDialogRegistry::All() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_aDialogs;
}

std::vector<CDialogRegistry::Entry> CDialogRegistry::TakeAll() {
  std::vector<Entry> all;
  std::lock_guard<std::mutex> lock(m_lock);
  // Swapping needs no memory, and the entries are left for the caller to finish outside the lock.
  all.swap(m_aDialogs);
  return all;
}

}  // namespace hx
