// tovra-serve: the real Store and web server without the window, for benchmarks and
// black-box tests. The data folder comes from QX_TOVRA_DIR.
//
//   tovra-serve [--port N] [--web DIR] [--setup BIZ OWNER PHONE PASS PIN]
//               [--site URL] [--ca FILE] [--control]
//
// --setup runs the local set-up first when the shop is not configured yet.
// --site is the hosted edition's endpoint instead of the build setting; --ca a file of CA
// certificates that HTTPS trusts instead of the system's.
// --control reads one JSON request a line from standard input and answers each with one
// JSON line on standard output (see control_requests below); each request runs on a
// thread of its own, so answers may come out of order. The end of standard input ends
// nothing.
// Prints "listening on PORT" once it serves and stops cleanly on SIGINT or SIGTERM
// (a console Ctrl+C or Ctrl+Break on Windows).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serve/harness_process.h"
#include "common/api_error.h"
#include "common/base64.h"
#include "common/json_read.h"
#include "common/json_text.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/command_line.h"
#include "server/server.h"

namespace {

int usage() {
  std::cerr << "usage: tovra-serve [--port N] [--web DIR] [--setup BIZ OWNER PHONE PASS PIN] [--site URL] "
               "[--ca FILE] [--control]\n";
  return 2;
}

// A text field of a control request; absent counts as empty.
std::string text_field(const tovra::Json& r, const char* key) {
  const tovra::Json& v = tovra::field(r, key);
  if (v.is_null()) return "";
  return tovra::text_form(v);
}

using Request = tovra::Json (*)(tovra::Store&, const tovra::Json&);

// The control requests, by the name in "do"; each gives the "result" of its answer.
const std::map<std::string, Request> control_requests = {
    {"link",
     [](tovra::Store& st, const tovra::Json& r) -> tovra::Json {
       const tovra::Json& import = tovra::field(r, "import");
       return st.link_site(text_field(r, "phone"), text_field(r, "pass"), import.is_null() || tovra::truthy(import));
     }},
    {"push", [](tovra::Store& st, const tovra::Json& r) -> tovra::Json { return st.push_site(text_field(r, "ver")); }},
    {"pending", [](tovra::Store& st, const tovra::Json&) -> tovra::Json { return st.pending_push(); }},
    {"backup", [](tovra::Store& st, const tovra::Json&) -> tovra::Json { return st.backup(); }},
    // The test receipt's bytes in Base64: "width" in dots (576 when absent), "title" (the
    // product title when absent).
    {"test_receipt",
     [](tovra::Store&, const tovra::Json& r) -> tovra::Json {
       int width = 576;
       if (const tovra::Json& w = tovra::field(r, "width"); !w.is_null()) {
         auto n = tovra::whole_number(w);
         if (!n || *n < 0 || *n > std::numeric_limits<int>::max())
           throw tovra::Failure(tovra::FailureKind::value, "width is not a whole number of dots: " + tovra::text_form(w));
         width = static_cast<int>(*n);
       }
       const std::string title = tovra::field(r, "title").is_null() ? tovra::PRODUCT_TITLE : text_field(r, "title");
       return tovra::base64_encode(tovra::Store::test_receipt(width, title));
     }},
};

// Serves --control: one thread reads standard input, one thread per request answers.
class Control {
 public:
  explicit Control(tovra::Store& st) : st_(st) {}

  void start() { std::thread([this] { read_lines(); }).detach(); }

  // No request starts after this; the running ones finish first.
  void stop() {
    std::unique_lock lk(mu_);
    stopping_ = true;
    cv_.wait(lk, [&] { return running_ == 0; });
  }

 private:
  void read_lines() {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (tovra::trim_space(line).empty()) continue;
      std::lock_guard g(mu_);
      if (stopping_) return;
      ++running_;
      std::thread([this, line] {
        answer(line);
        std::lock_guard g2(mu_);
        --running_;
        cv_.notify_all();
      }).detach();
    }
  }

  void answer(const std::string& line) {
    tovra::Json req = tovra::read_json(line).value_or(tovra::Json());
    tovra::Json out = tovra::Json::object();
    out["id"] = req.is_object() ? tovra::field(req, "id") : tovra::Json();
    try {
      if (!req.is_object()) throw tovra::Failure(tovra::FailureKind::value, "a request is one JSON object");
      auto it = control_requests.find(text_field(req, "do"));
      if (it == control_requests.end()) throw tovra::Failure(tovra::FailureKind::value, "unknown request: " + text_field(req, "do"));
      tovra::Json result = it->second(st_, req);
      out["ok"] = true;
      out["result"] = result;
    } catch (const tovra::ApiError& e) {
      out["ok"] = false;
      out["error"] = e.what();
      out["code"] = e.code;
      out["api"] = true;
      if (e.extra.contains("relogin")) out["relogin"] = e.extra["relogin"];
    } catch (const std::exception& e) {
      out["ok"] = false;
      out["error"] = tovra::failure_type_name(e) + ": " + e.what();
      out["code"] = 0;
      out["api"] = false;
    }
    std::lock_guard g(out_mu_);
    std::cout << tovra::json_text(out) << std::endl;
  }

  tovra::Store& st_;
  std::mutex mu_, out_mu_;
  std::condition_variable cv_;
  int running_ = 0;
  bool stopping_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  int port = tovra::PORT;
  std::optional<std::string> web;
  std::vector<std::string> setup;
  tovra::StoreDeps deps;
  deps.report_book_in_background = true;
  bool control = false;
  std::vector<std::string> args = tovra::platform::command_line(argc, argv);
  for (size_t k = 1; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--port" && k + 1 < args.size()) {
      auto n = tovra::whole_number_text(args[++k]);
      if (!n || *n < 0 || *n > 65535) return usage();
      port = static_cast<int>(*n);
    } else if (a == "--web" && k + 1 < args.size()) {
      web = args[++k];
    } else if (a == "--setup" && k + 5 < args.size()) {
      setup.assign(args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.begin() + static_cast<std::ptrdiff_t>(k) + 6);
      k += 5;
    } else if (a == "--site" && k + 1 < args.size()) {
      deps.site_api = args[++k];
    } else if (a == "--ca" && k + 1 < args.size()) {
      deps.site_ca = args[++k];
    } else if (a == "--control") {
      control = true;
    } else {
      return usage();
    }
  }

  tovra::harness::prepare_process();

  try {
    tovra::Store store("", deps);
    if (!setup.empty() && !store.configured())
      store.setup_local(setup[0], setup[1], setup[2], setup[3], setup[4]);
    tovra::Server server(store, port, web);
    server.start();
    std::cout << "listening on " << server.port << std::endl;
    Control ctl(store);
    if (control) ctl.start();
    tovra::harness::wait_for_stop_request();
    server.stop();
    ctl.stop();
  } catch (const std::exception& e) {
    std::cerr << "tovra-serve: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
