// Reading request bodies of the worst shapes a device may send, against an ordinary sales
// upload of the same size. Every shape should read within twice the upload's time.
//
//   bench_json_read [RUNS] [BYTES]        defaults 5 and 1,900,000
//   bench_json_read --library [BYTES]     the library's own reader on each shape, once
//                                         (its object insert is quadratic: keep BYTES small)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "store/json_read.h"

namespace {

using tovra::Json;

// Appends `piece(i)` for i = 0, 1, … while the text stays within `bytes`, between `open`
// and `close`.
std::string fill(size_t bytes, const std::string& open, const std::string& close,
                 const std::function<std::string(size_t)>& piece) {
  std::string s = open;
  for (size_t i = 0;; ++i) {
    std::string p = (i ? ", " : "") + piece(i);
    if (s.size() + p.size() + close.size() > bytes) break;
    s += p;
  }
  return s + close;
}

std::string upload(size_t bytes) {
  return fill(bytes, R"({"a": "sync", "sales": [)", "]}", [](size_t i) {
    std::string n = std::to_string(i);
    return R"({"id": "t1-)" + n + R"(", "no": )" + n +
           R"(, "at": "2025-03-10 09:03:07", "t": 12.5, "pay": "cash", "lines": [)"
           R"({"p": 17, "q": 2, "pr": 3.5, "n": "Dönər"}, {"p": 4, "q": 1, "pr": 5.5, "n": "Ayran"}]})";
  });
}

std::string many_keys(size_t bytes) {
  return fill(bytes, "{", "}", [](size_t i) { return "\"k" + std::to_string(i) + "\": 0"; });
}

std::string one_key_repeated(size_t bytes) {
  return fill(bytes, "{", "}", [](size_t) { return std::string("\"a\": 0"); });
}

std::string objects_of_many_keys(size_t bytes) {
  const std::string one = many_keys(20000);
  return fill(bytes, "[", "]", [&](size_t) { return one; });
}

std::string deep(size_t bytes) {
  const std::string one = std::string(511, '[') + std::string(511, ']');
  return fill(bytes, "[", "]", [&](size_t) { return one; });
}

std::string long_string(size_t bytes) {
  return "{\"a\": \"" + std::string(bytes - 9, 'x') + "\"}";
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Reads `text` once; the times of reading and of freeing the value it built.
std::pair<double, double> read_once(const std::string& text, bool library) {
  auto t0 = Clock::now();
  std::optional<Json> v;
  if (library) {
    v = Json::parse(text, nullptr, false);
    if (v->is_discarded()) v.reset();
  } else {
    v = tovra::read_json(text);
  }
  auto t1 = Clock::now();
  if (!v) std::fprintf(stderr, "not read\n"), std::exit(1);
  v.reset();
  return {seconds(t0, t1), seconds(t1, Clock::now())};
}

struct Stats {
  double min, median, max;
};

Stats stats_of(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2], t.back()};
}

struct Shape {
  const char* name;
  std::string text;
};

}  // namespace

int main(int argc, char** argv) {
  bool library = argc > 1 && std::string(argv[1]) == "--library";
  int arg = library ? 2 : 1;
  int runs = library ? 1 : (argc > arg ? std::atoi(argv[arg++]) : 5);
  size_t bytes = argc > arg ? std::strtoul(argv[arg], nullptr, 10) : 1900000;
  if (runs < 1 || bytes < 100) {
    std::fprintf(stderr, "usage: bench_json_read [RUNS] [BYTES] | --library [BYTES]\n");
    return 2;
  }
  std::vector<Shape> shapes = {
      {"ordinary upload", upload(bytes)},
      {"many keys", many_keys(bytes)},
      {"one key repeated", one_key_repeated(bytes)},
      {"objects of many keys", objects_of_many_keys(bytes)},
      {"deep nesting (511)", deep(bytes)},
      {"one long string", long_string(bytes)},
  };
  std::printf("%s, %d runs, bodies of %zu bytes\n",
              library ? "the library's reader" : "read_json", runs, bytes);
  std::printf("  %-22s %9s  %-36s %s\n", "shape", "bytes", "reading, ms (min median max)",
              "freeing, ms (median)");
  double base = 0;
  for (const Shape& s : shapes) {
    std::vector<double> read, freed;
    for (int r = 0; r < runs; ++r) {
      auto [a, b] = read_once(s.text, library);
      read.push_back(a);
      freed.push_back(b);
    }
    Stats r = stats_of(read), f = stats_of(freed);
    if (base == 0) base = r.median;
    std::printf("  %-22s %9zu  %8.2f %8.2f %8.2f  x%.2f      %8.2f\n", s.name, s.text.size(),
                r.min * 1e3, r.median * 1e3, r.max * 1e3, r.median / base, f.median * 1e3);
  }
  return 0;
}
