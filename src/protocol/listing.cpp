// The listing of command 2: its packets kept by sequence number as they come,
// laid out in block order when the command takes the listing.
#include <algorithm>

#include "protocol/receiver.h"

namespace hx {

Drop CReceiver::AssembleListing(const PacketHeader& h, const uint8_t* payload, uint32_t len) {
  if (h.sequence == 0) return Drop::SequenceZero;
  if (len > kBlockSize) return Drop::TooLong;
  std::lock_guard<std::mutex> lock(m_replyLock);
  if (h.sequence == 1) {
    m_dwDataLen = 0;
    m_listParts.clear();
    m_bListActive = false;
    if (uint64_t{kBlockSize} * h.total + 1 > kMaxAssemblyBytes) return Drop::TooMany;
    m_bListActive = true;
    m_dwListTotal = h.total;
  }
  if (!m_bListActive) return Drop::NoFirst;
  if (h.sequence > m_dwListTotal) return Drop::BeyondTotal;
  m_listParts[h.sequence].assign(payload, payload + len);
  m_dwDataLen += len;
  if (h.sequence == h.total) SetEvent(Command(2).dataEvent);
  return Drop::None;
}

std::vector<uint8_t> CReceiver::TakeListing() {
  std::lock_guard<std::mutex> lock(m_replyLock);
  std::vector<uint8_t> listing;
  if (m_bListActive) {
    // Each packet at its block's place; a block that never came reads as zeros.
    const size_t n = std::min<size_t>(m_dwDataLen, size_t{kBlockSize} * m_dwListTotal);
    listing.assign(n, 0);
    for (const auto& [seq, part] : m_listParts) {
      const size_t at = size_t{seq - 1} * kBlockSize;
      if (at >= n) break;
      // A packet may carry nothing: its part has no storage to copy from.
      std::copy_n(part.begin(), std::min(part.size(), n - at), listing.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  m_bListActive = false;
  m_listParts.clear();
  return listing;
}

size_t CReceiver::ListingHeldBytes() {
  std::lock_guard<std::mutex> lock(m_replyLock);
  size_t n = 0;
  for (const auto& [seq, part] : m_listParts) n += part.capacity() + 64;
  return n;
}

bool CReceiver::HoldsListing() {
  std::lock_guard<std::mutex> lock(m_replyLock);
  return m_bListActive;
}

}  // namespace hx
