// CWifiTable: the WiFi connection table, one entry per terminal connected to
// the listener, by the address it connected from. A terminal that reconnects
// before its old connection's end was reported keeps its entry with the new
// link; an entry freed by a close is reused once the table has filled.
// Not locked itself: its owner guards it (CHexlaneApp's port lock), so that a
// port and its entry come and go in one locked step.
#pragma once

#include <array>
#include <cstdint>

#include "link/itransport.h"

namespace hx {

constexpr int32_t kWifiTableSize = 2000;

class CWifiTable {
 public:
  // Records a connection; false when the table is full (nothing recorded).
  bool Record(const char* address, int32_t link);
  // Forgets a connection that ended. False when the address has no entry (its
  // connection never had a port); true otherwise, even when a newer
  // connection from the address keeps the entry.
  bool Forget(const char* address, int32_t link);
  // The newest entry's link for address, or 0.
  int32_t Lookup(const char* address) const;
  // Fills up to capacity links and 20-byte addresses (either may be null) in
  // table order; returns how many connections there are.
  int32_t List(int32_t* links, char* addresses, int32_t capacity) const;
  // Entries in use or used once since the last Clear (the table fills from
  // the front), and entry i of them: its address ("" when freed) and link.
  int32_t Used() const { return m_nCount; }
  const char* AddressAt(int32_t i) const { return m_aEntries.at(i).address; }
  int32_t LinkAt(int32_t i) const { return m_aEntries.at(i).link; }
  void Clear();

 private:
  struct Entry {
    char address[kAddressLen] = {};
    int32_t link = 0;
    bool Matches(const char* address) const;
    bool Free() const { return address[0] == '\0' && link == 0; }
  };
  std::array<Entry, kWifiTableSize> m_aEntries{};
  int32_t m_nCount = 0;
};

}  // namespace hx
