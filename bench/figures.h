#pragma once
// What the benchmark programs share: timing, min/median/max of a series, the sale ids
// their shops are seeded with.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace tovra::bench {

using Steady = std::chrono::steady_clock;

inline double ms_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

// A series of measurements, read back as min, median and max.
struct Figures {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double at(size_t k) {
    std::sort(v.begin(), v.end());
    return v[k];
  }
  double median() { return at(v.size() / 2); }
  std::string text(const char* format = "%8.2f %8.2f %8.2f") {
    char b[128];
    std::snprintf(b, sizeof b, format, at(0), median(), at(v.size() - 1));
    return b;
  }
};

// A sale id of the seeded history: the prefix and k in 11 digits.
inline std::string sale_id(const char* prefix, int k) {
  char b[32];
  std::snprintf(b, sizeof b, "%s%011d", prefix, k);
  return b;
}

}  // namespace tovra::bench
