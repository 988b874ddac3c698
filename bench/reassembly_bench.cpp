// Reassembly of a channel message of many packets (10,000 in particular), in order and in reverse
// order (first packet first, then last to second): with early packets found
// by sequence number both should cost about the same per packet.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "link/link_state.h"
#include "protocol/packet.h"
#include "protocol/receiver.h"

namespace {

// Each iteration allocates and frees message buffers of about 10 MB; keep the
// allocator from handing them back to the system every time, so the figures
// measure reassembly rather than page faults.
[[maybe_unused]] const bool g_keepHeap = [] {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  return true;
}();

std::vector<std::vector<uint8_t>> MakePackets(uint32_t kPackets) {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> block(1024, 0x5A);
  for (uint32_t s = 1; s <= kPackets; ++s)
    packets.push_back(hx::BuildPacket(161, block.data(), block.size(), kPackets, s));
  return packets;
}

void Reassemble(benchmark::State& state, bool reverse) {
  const uint32_t kPackets = static_cast<uint32_t>(state.range(0));
  const auto packets = MakePackets(kPackets);
  std::vector<const std::vector<uint8_t>*> order;
  order.push_back(&packets[0]);
  if (reverse)
    for (uint32_t s = kPackets; s >= 2; --s) order.push_back(&packets[s - 1]);
  else
    for (uint32_t s = 2; s <= kPackets; ++s) order.push_back(&packets[s - 1]);
  hx::CLinkState link(4, 0x100);
  hx::CReceiver receiver(link, nullptr, nullptr);  // not started: packets are handed in directly
  for (auto _ : state) {
    receiver.ResetEvent(hx::ChanDataEvent(1));
    for (const auto* p : order) receiver.HandlePacket(p->data(), static_cast<uint32_t>(p->size()));
    if (!receiver.IsSet(hx::ChanDataEvent(1))) state.SkipWithError("message did not complete");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPackets);
}

void BM_ReassembleInOrder(benchmark::State& state) { Reassemble(state, false); }
void BM_ReassembleReverse(benchmark::State& state) { Reassemble(state, true); }
// 10,000 packets is the figure that matters; the others show the cost grows linearly.
BENCHMARK(BM_ReassembleInOrder)->Arg(2500)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReassembleReverse)->Arg(2500)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
