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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/json.h"

namespace tovra::till {

// One running `tovra-serve` on a free loopback port, data folder `data_dir`.
class ServeProcess {
 public:
  ServeProcess(std::string binary, std::string data_dir)
      : ServeProcess(std::vector<std::string>{std::move(binary)}, std::move(data_dir)) {}
  // `command`: the program and the arguments before the server's own (a Windows build
  // runs as {"wine-run", "tovra-serve.exe"}); `args` follow "--port 0".
  ServeProcess(std::vector<std::string> command, std::string data_dir, std::vector<std::string> args = {})
      : command_(std::move(command)), data_dir_(std::move(data_dir)) {
    command_.push_back("--port");
    command_.push_back("0");
    command_.insert(command_.end(), args.begin(), args.end());
  }
  ~ServeProcess() {
    if (pid_ > 0) kill_hard();
  }

  // Starts the server and waits until it says it is listening; returns its port.
  int start() {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      setenv("QX_TOVRA_DIR", data_dir_.c_str(), 1);
      std::vector<char*> argv;
      for (std::string& a : command_) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    pid_ = pid;
    std::string seen;
    char buf[256];
    FILE* f = fdopen(out[0], "r");
    while (fgets(buf, sizeof buf, f)) {
      seen = buf;
      int port = 0;
      if (std::sscanf(buf, "listening on %d", &port) == 1) {
        // The pipe stays open in a reader that drains it, so the server never blocks on it.
        std::thread([f] {
          char sink[256];
          while (fgets(sink, sizeof sink, f)) {
          }
          fclose(f);
        }).detach();
        port_ = port;
        return port;
      }
    }
    fclose(f);
    kill_hard();
    throw std::runtime_error("tovra-serve did not start: " + seen);
  }

  // SIGKILL: the process dies wherever it is, mid-write included.
  void kill_hard() { stop_with(SIGKILL); }
  // SIGTERM: the server stops cleanly; returns its exit status.
  int stop() { return stop_with(SIGTERM); }
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }

 private:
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
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Reply {
  int status = 0;  // 0 when there was no complete HTTP reply
  std::string body;
};

// POSTs `body` to the API of the server on 127.0.0.1:`port`.
inline Reply post_api(int port, const std::string& body, const std::string& token, int timeout_ms = 5000) {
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
  if (!token.empty()) req += "x-token: " + token + "\r\n";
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

}  // namespace tovra::till
