/*
 * Reads the present limits and sets the smaller of those and ours.
 */
#include "src/shell/real_time.h"

#include <algorithm>

namespace lumorel::shell {

bool bound_real_time_runs() {
  rlimit now{};
  if (::getrlimit(RLIMIT_RTTIME, &now) != 0) return false;
  rlimit bounded{};
  bounded.rlim_max = std::min(now.rlim_max, kRealTimeRunHardMicros);
  // The third term is needed because setrlimit refuses a soft limit above the hard one.
  bounded.rlim_cur = std::min({now.rlim_cur, kRealTimeRunSoftMicros, bounded.rlim_max});
  return ::setrlimit(RLIMIT_RTTIME, &bounded) == 0;
}

}  // namespace lumorel::shell
