// Time per call of the test receipt with the defaults (576 dots, the product title):
// the font probe, drawing five lines and the raster stream. The window calls it on its
// UI thread, so it should stay well under 20 ms. One thread; prints min/median/max of
// the per-call time over several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "store/store.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 50;
  // The first call of a process also loads fontconfig's configuration and cache.
  auto c0 = std::chrono::steady_clock::now();
  size_t bytes = tovra::Store::test_receipt().size();
  const double first = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count();

  std::vector<double> per_call;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < calls; ++k) bytes = tovra::Store::test_receipt().size();
    auto t1 = std::chrono::steady_clock::now();
    per_call.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count() / calls);
  }
  std::sort(per_call.begin(), per_call.end());
  std::printf("test_receipt (576 dots, %zu bytes): %.3f / %.3f / %.3f ms per call (min/median/max of %d runs of %d calls, 1 thread)\n",
              bytes, per_call.front(), per_call[per_call.size() / 2], per_call.back(), runs, calls);
  std::printf("first call of the process: %.3f ms\n", first);
  return bytes == 15721 ? 0 : 1;
}
