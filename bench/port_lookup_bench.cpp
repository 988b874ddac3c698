// Finding a port by its handle among N open ports: the list's index against
// a walk of the list in order (how every export found its port before). The
// index should cost the same at N = 2000 as at N = 1.
#include <benchmark/benchmark.h>

#include <list>
#include <memory>

#include "api/port_list.h"
#include "api/terminal_port.h"

namespace {

using hx::CPortList;
using hx::CTerminalPort;

struct Ports {
  CPortList list;
  std::list<std::shared_ptr<CTerminalPort>> plain;
  explicit Ports(int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      auto p = std::make_shared<CTerminalPort>(HX_PORT_WIFI, 0x9001 + i);  // not started
      list.push_back(p);
      plain.push_back(p);
    }
  }
};

void BM_FindPortIndexed(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  Ports ports(n);
  int32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ports.list.Find(0x9001 + i));
    if (++i == n) i = 0;
  }
}

void BM_FindPortByWalk(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  Ports ports(n);
  int32_t i = 0;
  for (auto _ : state) {
    std::shared_ptr<CTerminalPort> found;
    for (const auto& p : ports.plain)
      if (p->Handle() == 0x9001 + i) {
        found = p;
        break;
      }
    benchmark::DoNotOptimize(found);
    if (++i == n) i = 0;
  }
}

BENCHMARK(BM_FindPortIndexed)->Arg(1)->Arg(100)->Arg(2000);
BENCHMARK(BM_FindPortByWalk)->Arg(1)->Arg(100)->Arg(2000);

}  // namespace
