// What the status screen shows: the connected devices and today's takings.
#include <algorithm>

#include "common/clock.h"
#include "common/numbers.h"
#include "store/store.h"

namespace tovra {

std::vector<std::string> Store::devices(double minutes) {
  const double limit = epoch_now() - minutes * 60;
  std::vector<std::string> out;
  {
    std::lock_guard g(lock_);  // the dispatcher writes `last_req_` under the same lock
    for (const auto& [ip, seen] : last_req_)
      if (seen >= limit) out.push_back(ip);
  }
  std::sort(out.begin(), out.end());  // as text: 192.168.1.10 before 192.168.1.9
  return out;
}

std::pair<std::int64_t, double> Store::today_summary() {
  // A sale counts by the time the till made it, voided sales never; there is no upper
  // bound, so a till clock running ahead still counts today.
  const std::string start = now().substr(0, 10) + " 00:00:00";
  std::lock_guard g(lock_);
  Cursor cur = q("SELECT COUNT(*) n, COALESCE(SUM(total),0) t FROM sales WHERE status = 'ok' AND created_at >= ?",
                 {start});
  return {cur.col(0).getInt64(), round_dec(cur.col(1).getDouble(), 2)};
}

}  // namespace tovra
