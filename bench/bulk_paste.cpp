// Measures how long a pathological "product_bulk" paste of about 2 MB holds the Store
// lock: lines that the line pattern cannot match but backtracks over. Usage:
// bench_bulk_paste [runs, default 3]. Each shape is pasted `runs` times; min, median and
// max are printed. The first shape is the one a careless paste gives ("a", 2,000
// blanks, "x"); the others make each line cost as much as the pattern allows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovra::Json;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  fs::path dir = fs::temp_directory_path() / ("tovra-bench-bulk-" + std::to_string(::getpid()));
  setenv("QX_TOVRA_DIR", dir.c_str(), 1);
  int rc = 0;
  {
    tovra::Store st;
    st.setup_local("Bench Dönər", "Əli", "0501234567", "bench-pass", "1234");
    auto [code, login] = st.api(Json{{"a", "login"}, {"phone", "0501234567"}, {"pass", "bench-pass"}}, {}, "10.0.0.1");
    if (code != 200) {
      std::printf("login failed\n");
      return 1;
    }
    std::string owner = st.one("SELECT id FROM staff WHERE role = 'owner'").dump();
    const tovra::Headers h{{"x-token", login["token"].get<std::string>()}, {"x-staff", owner}, {"x-pin", "1234"}};
    for (int blanks : {2000, 50, 100, 140, 200}) {
      const std::string line = "a" + std::string(static_cast<size_t>(blanks), ' ') + "x\n";
      std::string text;
      while (text.size() + line.size() <= 1'999'000) text += line;
      std::vector<double> ms;
      for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        auto [c, reply] = st.api(Json{{"a", "product_bulk"}, {"text", text}}, h, "10.0.0.1");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (c != 200 || reply["added"] != 0) rc = 1;
      }
      std::sort(ms.begin(), ms.end());
      std::printf("\"a\", %d blanks, \"x\": %zu lines, %.2f MB: min %.0f ms, median %.0f ms, max %.0f ms\n", blanks,
                  text.size() / line.size(), text.size() / 1e6, ms.front(), ms[ms.size() / 2], ms.back());
    }
  }
  fs::remove_all(dir);
  return rc;
}
