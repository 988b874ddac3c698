/*
 * Finds connections by scanning the used front of a fixed array for an address. Record updates a
 * matching entry in place or takes a new slot; Forget blanks an entry without lowering m_nCount,
 * so later entries keep their index. Just Clear lowers the count.
 */
#include "api/wifi_table.h"

#include <cstring>

namespace hx {

bool CWifiTable::Entry::Matches(const char* other) const {
  // A blanked entry matches nothing, not even an empty address.
  return address[0] != '\0' && std::strncmp(address, other, kAddressLen - 1) == 0;
}

bool CWifiTable::Record(const char* address, int32_t link) {
  for (int32_t i = 0; i < m_nCount; ++i) {
    if (m_aEntries[i].Matches(address)) {
      m_aEntries[i].link = link;  // reconnected before its close was reported
      return true;
    }
  }
  int32_t slot = -1;
  if (m_nCount < kWifiTableSize) {
    slot = m_nCount++;
  } else {
    for (int32_t i = 0; i < kWifiTableSize && slot < 0; ++i)
      if (m_aEntries[i].Free()) slot = i;
  }
  if (slot < 0) return false;
  Entry& e = m_aEntries[slot];
  std::memset(e.address, 0, sizeof e.address);
  std::strncpy(e.address, address, kAddressLen - 1);
  e.link = link;
  return true;
}

// If link 5 was replaced by 7, a late close of 5 leaves 7 recorded.
bool CWifiTable::Forget(const char* address, int32_t link) {
  for (int32_t i = 0; i < m_nCount; ++i) {
    Entry& e = m_aEntries[i];
    if (!e.Matches(address)) continue;
    // A newer connection from the same address keeps its entry.
    if (e.link == link) e = Entry{};
    return true;
  }
  return false;
}

int32_t CWifiTable::Lookup(const char* address) const {
  for (int32_t i = m_nCount - 1; i >= 0; --i)
    if (m_aEntries[i].Matches(address)) return m_aEntries[i].link;
  return 0;
}

int32_t CWifiTable::List(int32_t* links, char* addresses, int32_t capacity) const {
  int32_t n = 0;
  for (int32_t i = 0; i < m_nCount; ++i) {
    const Entry& e = m_aEntries[i];
    if (e.link == 0) continue;
    if (n < capacity) {
      if (links) links[n] = e.link;
      if (addresses) std::memcpy(addresses + static_cast<std::size_t>(kAddressLen) * n, e.address, kAddressLen);
    }
    // Counted past capacity too, so a result above capacity tells the caller that some were left
    // out.
    ++n;
  }
  return n;
}

void CWifiTable::Clear() {
  m_aEntries.fill(Entry{});
  m_nCount = 0;
}

}  // namespace hx
