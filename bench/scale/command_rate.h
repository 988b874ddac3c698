// The rate of one sequence of commands (one terminal's, or one application
// thread's): those that start in [fromMs, toMs) over the time they took, from
// the first one's start to the last one's end. Whole commands counted in a
// fixed window would be an integer for one sequence (29 or 30 in 3 s, by
// where its first command falls) and a mean of phases for many, which reads
// as a loss that no sequence had. Each sample has startMs and latencyMs.
#pragma once

#include <vector>

namespace hxbench {

struct SCommandRate {
  double perSecond = 0;  // 0 without at least one whole command in the window
  long commands = 0;
};

template <typename Sample>
SCommandRate CommandRate(const std::vector<Sample>& samples, double fromMs, double toMs,
                         std::vector<double>* latenciesMs) {
  SCommandRate r;
  double first = -1, last = -1;
  for (const Sample& x : samples)
    if (x.startMs >= fromMs && x.startMs < toMs) {
      if (r.commands++ == 0) first = x.startMs;
      last = x.startMs + x.latencyMs;
      latenciesMs->push_back(x.latencyMs);
    }
  if (r.commands > 0 && last > first) r.perSecond = static_cast<double>(r.commands) / ((last - first) / 1000);
  return r;
}

}  // namespace hxbench
