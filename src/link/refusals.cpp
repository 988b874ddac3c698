// The refusal counters: library-wide, any thread may record.
#include "link/refusals.h"

#include <mutex>

#include "hexlane/hexlane.h"

namespace hx {

namespace {
// Counts refusals by reason. RecordRefusal turns a result code into an index, then updates that
// count, the total and the latest reason under one lock, so the copy Refusals returns is
// consistent.
std::mutex g_lock;
RefusalCounts g_counts{};

int32_t IndexOf(int32_t reason) {
  switch (reason) {
    case HX_ERR_NO_DESCRIPTOR:
      return HX_REFUSED_NO_DESCRIPTOR;
    case HX_ERR_THREAD:
      return HX_REFUSED_NO_THREAD;
    case HX_ERR_TABLE_FULL:
      return HX_REFUSED_TABLE_FULL;
    default:
      return HX_REFUSED_NO_MEMORY;
  }
}
// The inverse of IndexOf: each code must stand at the index IndexOf gives it. An unlisted reason
// therefore reads back as HX_ERR_NO_MEMORY.
constexpr int32_t kReasonOf[kRefusalReasons] = {HX_ERR_NO_DESCRIPTOR, HX_ERR_THREAD, HX_ERR_NO_MEMORY,
                                                HX_ERR_TABLE_FULL};
}  // namespace

void RecordRefusal(int32_t reason) {
  const int32_t i = IndexOf(reason);
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_counts.count[i];
  ++g_counts.total;
  g_counts.last = kReasonOf[i];
}

RefusalCounts Refusals() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_counts;
}

namespace testing {
void ClearRefusals() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_counts = {};
}
}  // namespace testing

}  // namespace hx
