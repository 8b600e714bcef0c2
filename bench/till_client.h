#pragma once
// A till as seen from outside the server: the headless harness run as a child process,
// and JSON posted over plain HTTP/1.0. Shared by the crash test and the load benchmark.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"

namespace tovra::till {

// One running `tovra-serve` on a free loopback port, data folder `data_dir`, with
// `args` added to its command line. With "--control" among them, `request` sends one
// control request and waits for its answer.
class ServeProcess {
 public:
  ServeProcess(std::string binary, std::string data_dir, std::vector<std::string> args = {})
      : ServeProcess(std::vector<std::string>{std::move(binary)}, std::move(data_dir), std::move(args)) {}
  // `command`: the program and what comes before the server's own arguments (the
  // Windows build runs as {"scripts/wine-run", "tovra-serve.exe"}).
  ServeProcess(std::vector<std::string> command, std::string data_dir, std::vector<std::string> args = {})
      : command_(std::move(command)), data_dir_(std::move(data_dir)), args_(std::move(args)) {}
  ~ServeProcess() {
    if (pid_ > 0) kill_hard();
  }

  // Starts the server and waits until it says it is listening; returns its port.
  int start() {
    signal(SIGPIPE, SIG_IGN);  // a request written to a server that just died fails, nothing more
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv_text = command_;
    argv_text.push_back("--port");
    argv_text.push_back("0");
    argv_text.insert(argv_text.end(), args_.begin(), args_.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(in[0], STDIN_FILENO);
      close(out[0]);
      close(out[1]);
      close(in[0]);
      close(in[1]);
      setenv("QX_TOVRA_DIR", data_dir_.c_str(), 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    pid_ = pid;
    auto channel = std::make_shared<Channel>();
    channel->to_child = in[1];
    {
      std::lock_guard g(channel_mu_);  // another thread may be sending a request
      channel_ = channel;
    }
    std::string seen;
    char buf[256];
    FILE* f = fdopen(out[0], "r");
    while (fgets(buf, sizeof buf, f)) {
      seen = buf;
      int port = 0;
      if (std::sscanf(buf, "listening on %d", &port) == 1) {
        // The pipe stays open in a reader that drains it, so the server never blocks on
        // it; the answers to control requests are kept by id.
        std::thread([f, ch = channel] {
          std::string line;
          char chunk[4096];
          while (fgets(chunk, sizeof chunk, f)) {
            line += chunk;
            if (line.empty() || line.back() != '\n') continue;
            Json a = Json::parse(line, nullptr, false);
            line.clear();
            if (!a.is_object() || !a.contains("id")) continue;
            std::string key = a["id"].dump();
            std::lock_guard g(ch->mu);
            ch->answers[key] = std::move(a);
            ch->cv.notify_all();
          }
          fclose(f);
          std::lock_guard g(ch->mu);
          ch->closed = true;
          ch->cv.notify_all();
        }).detach();
        port_ = port;
        return port;
      }
    }
    fclose(f);
    kill_hard();
    throw std::runtime_error("tovra-serve did not start: " + seen);
  }

  // Sends one control request (it must carry "id") and waits for its answer; null when
  // none came in `timeout_ms` or the server went away.
  // Safe to call from another thread while the server is killed and started again.
  Json request(const Json& req, int timeout_ms = 60000) {
    std::shared_ptr<Channel> ch;
    {
      std::lock_guard g(channel_mu_);
      ch = channel_;
    }
    if (!ch) return nullptr;
    std::string line = req.dump() + "\n";
    {
      std::lock_guard g(ch->write_mu);
      if (write(ch->to_child, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    }
    std::string key = req["id"].dump();
    std::unique_lock lk(ch->mu);
    ch->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return ch->closed || ch->answers.count(key); });
    auto it = ch->answers.find(key);
    if (it == ch->answers.end()) return nullptr;
    Json a = std::move(it->second);
    ch->answers.erase(it);
    return a;
  }

  // SIGKILL: the process dies wherever it is, mid-write included.
  void kill_hard() { stop_with(SIGKILL); }
  // SIGTERM: the server stops cleanly; returns its exit status.
  int stop() { return stop_with(SIGTERM); }
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  struct Channel {
    std::mutex mu, write_mu;
    std::condition_variable cv;
    std::map<std::string, Json> answers;
    bool closed = false;
    int to_child = -1;
    ~Channel() {
      if (to_child >= 0) close(to_child);
    }
  };

  int stop_with(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  std::vector<std::string> command_;
  std::string data_dir_;
  std::vector<std::string> args_;
  std::mutex channel_mu_;
  std::shared_ptr<Channel> channel_;
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Reply {
  int status = 0;  // 0 when there was no complete HTTP reply
  std::string body;
};

// POSTs `body` to the API of the server on 127.0.0.1:`port` with these request headers
// (x-token, x-staff, x-pin, ...).
inline Reply post_api_with(int port, const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers,
                           int timeout_ms = 5000) {
  Reply r;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return r;
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return r;
  }
  std::string req = "POST /kassa/api.php HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  for (const auto& [name, value] : headers) req += name + ": " + value + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < req.size()) {
    ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      close(fd);
      return r;
    }
    sent += static_cast<size_t>(n);
  }
  std::string in;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      close(fd);
      return r;  // timed out or reset: no reply
    }
    if (n == 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t head_end = in.find("\r\n\r\n");
  int status = 0;
  if (head_end == std::string::npos || std::sscanf(in.c_str(), "HTTP/%*s %d", &status) != 1) return r;
  std::string body_text = in.substr(head_end + 4);
  // A reply cut short by a dying server is no reply.
  size_t cl = in.find("\r\nContent-Length:");
  if (cl == std::string::npos) cl = in.find("\r\ncontent-length:");
  if (cl != std::string::npos && cl < head_end) {
    size_t want = std::strtoul(in.c_str() + cl + 17, nullptr, 10);
    if (body_text.size() != want) return r;
  }
  r.status = status;
  r.body = std::move(body_text);
  return r;
}

// POSTs `body` to the API of the server on 127.0.0.1:`port` as the device `token`.
inline Reply post_api(int port, const std::string& body, const std::string& token, int timeout_ms = 5000) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("x-token", token);
  return post_api_with(port, body, headers, timeout_ms);
}

// One "sync" of a till's unacknowledged sales. The server's reply leaves in `pending`
// only the sales it did not acknowledge.
struct Upload {
  bool answered = false;    // false: the server died under the request, or is not up yet
  std::string fault;        // a reply no till should get (status and the start of the body)
  std::vector<std::string> done;  // the acknowledged ids
};

inline Upload upload_sales(int port, std::vector<Json>& pending, const std::string& token) {
  Upload u;
  Reply r = post_api(port, Json{{"a", "sync"}, {"sales", pending}}.dump(), token);
  if (r.status == 0) return u;
  u.answered = true;
  Json body = Json::parse(r.body, nullptr, false);
  if (r.status != 200 || !body.is_object() || body["ok"] != true || !body["done"].is_array()) {
    u.fault = std::to_string(r.status) + " " + r.body.substr(0, 200);
    return u;
  }
  for (const Json& id : body["done"]) u.done.push_back(id.get<std::string>());
  std::erase_if(pending, [&](const Json& s) {
    return std::find(u.done.begin(), u.done.end(), s["id"].get<std::string>()) != u.done.end();
  });
  return u;
}

}  // namespace tovra::till
