// Reading request bodies of the worst shapes a device may send, against an ordinary sales
// upload of the same size. Every shape should read within twice the upload's time.
//
//   bench_json_read [RUNS] [BYTES]        defaults 5 and 1,900,000
//   bench_json_read --library [BYTES]     the library's own reader on each shape, once
//                                         (its object insert is quadratic: keep BYTES small)
//   bench_json_read --reply [RUNS]        a push reply of 16 MiB whose "map" keys share
//                                         one std::hash value, against an ordinary one
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "common/json_read.h"
#include "tests/support/colliding_keys.h"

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

// Keys that libstdc++'s std::hash gives one value, as a device can build them.
std::string colliding_keys(size_t bytes, const std::string& open = "{", const std::string& close = "}") {
  std::vector<std::string> keys = tovra::testing::colliding_keys(bytes / 100 + 1);
  return fill(bytes, open, close, [&](size_t i) { return Json(keys.at(i)).dump() + ": 0"; });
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

// A push reply as the hosted edition sends it: the cloud ids of the products sent ("map"),
// the sales it took ("done"). Its "map" keys are product ids, or keys of one std::hash.
std::string push_reply(size_t bytes, bool colliding) {
  const std::string open = R"({"ok": true, "done": [], "z": [], "pull": [], "map": {)";
  if (colliding) return colliding_keys(bytes, open, "}}");
  return fill(bytes, open, "}}", [](size_t i) { return "\"" + std::to_string(i + 1) + "\": " + std::to_string(700000 + i); });
}

int replies(int runs) {
  const size_t bytes = size_t{16} << 20;
  std::printf("read_json, %d runs, push replies of %zu bytes\n", runs, bytes);
  double base = 0;
  for (bool colliding : {false, true}) {
    std::string text = push_reply(bytes, colliding);
    std::vector<double> read;
    for (int r = 0; r < runs; ++r) read.push_back(read_once(text, false).first);
    Stats t = stats_of(read);
    if (base == 0) base = t.median;
    std::printf("  %-26s reading, s: %8.3f %8.3f %8.3f  x%.2f\n",
                colliding ? "\"map\" of one std::hash" : "\"map\" of product ids", t.min, t.median, t.max,
                t.median / base);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--reply") return replies(argc > 2 ? std::atoi(argv[2]) : 3);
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
      {"keys of one std::hash", colliding_keys(bytes)},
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
