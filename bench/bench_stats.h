#pragma once
// The one statistic the benchmarks report: a median, robust to a round the machine spent
// on something else.

#include <algorithm>
#include <vector>

namespace bench_stats {

// The middle value (the upper one of an even count); 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace bench_stats
