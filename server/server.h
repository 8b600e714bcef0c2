#pragma once
// The local web server: the till's files, product photos, the ping reply and the JSON
// API over HTTP, one request per connection. Connections are read and written on a few
// event-loop threads; a request takes a thread only once it has arrived whole.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "store/store.h"

namespace tovra {

constexpr int PORT = 8790;  // the till's TCP port on every IPv4 interface and on [::1]

// How far the server lets clients hold it up, and how much it takes on at once.
struct ServerLimits {
  // A request head must arrive within this time of the connection's start; while a
  // body arrives, and while a reply is taken, each read or write must make progress
  // within it; a client that sends nothing is dropped after it.
  std::chrono::milliseconds read_timeout{10000};
  // Most connections open at once (never more than the descriptors the process may
  // open allow). Waiting connections cost a few hundred bytes each and no thread, so
  // phones and preconnecting browsers fit easily. Once all are taken, a newcomer takes
  // the place of one still waiting for its request (see ConnectionSlots); it waits in
  // the listen queue only while none does.
  int max_connections = 16384;
  // Most connections one client address (an IPv6 one by its /64) holds at once; more
  // from it are closed as they come, so that one device cannot take every slot.
  int per_address = 1024;
  // Beyond the read timeout, a body has len / min_body_rate seconds to arrive whole.
  size_t min_body_rate = 32 * 1024;
  // Memory that request bodies may take while they are read and parsed, process-wide.
  // A body is weighed by its announced length before it is read; one that does not fit
  // waits (unread, its deadline running) until others are done. A quarter is kept for
  // small bodies, a share of it per address; bodies that arrive slowly there give way to
  // a small one that has come whole.
  size_t body_memory = 256u << 20;
  // Threads that read and write connections (0: one per core the process may use, at
  // most 8), and threads that run API requests once they have arrived whole.
  int loop_threads = 0;
  int api_threads = 4;
  // Memory that request heads may take while they arrive, process-wide: past it, the
  // head that has waited longest gives way (see HeadBudget). A till's head comes whole.
  size_t head_memory = 64u << 20;
};

class Httpd;

class Server {
 public:
  // `web` replaces the web folder found by web_dir() (the headless harness and tests).
  explicit Server(Store& store, int port = PORT, std::optional<std::string> web = std::nullopt,
                  ServerLimits limits = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stops, then ends the connections still open and waits for the threads, so none
  // outlives the Store it serves.
  ~Server();

  // Binds 0.0.0.0:`port` and [::1]:`port` (where the system has IPv6) and serves on
  // background threads; returns at once. A port that cannot be bound on either throws
  // the system's error and leaves the server stopped. Port 0 takes a free port, written
  // back into `port`.
  void start();
  // Closes the listening socket; requests being served finish on their own. Does
  // nothing when not running.
  void stop();
  bool running() const { return httpd_ != nullptr; }
  // The till addresses for phones: "http://IP:PORT/" for each of local_ips().
  std::vector<std::string> urls() const;
  // Connections open right now (waiting for their request, served, or closing).
  int active_connections() const;

  Store& store;
  int port;
  const std::string web;
  const ServerLimits limits;

 private:
  std::shared_ptr<Httpd> httpd_;                // none while stopped
  std::vector<std::shared_ptr<Httpd>> retired_;  // stopped, still ending their connections
  std::shared_ptr<std::atomic<int>> open_;       // across starts
};

// Whether Server::start failed because the port is still held by another socket (a copy
// that is closing, or the system keeping the last copy's connections for a while), so
// that a later start may succeed.
bool port_held(const std::system_error& e);
// Whether the system refused the bind as not allowed (EACCES, WSAEACCES). On Windows that
// is the answer both for a port another socket holds exclusively and for one in a range
// Windows keeps for itself (netsh int ipv4 show excludedportrange), which never comes
// free: the caller tells them apart by whether something listens on the port.
bool bind_forbidden(const std::system_error& e);

// The web folder: "web" beside the program file, else beside the started program path;
// the first of these when neither exists. Never fails.
std::string web_dir();

// Whether an address text lies in the shared address space 100.64.0.0/10.
bool in_shared_address_space(const std::string& ip);
// The PC's IPv4 addresses for phones, best first (see rank_ips), each once.
std::vector<std::string> local_ips();

// The socket layer behind local_ips: a probe gives the local address of a UDP socket
// connected to the target (nullopt on any socket error); host_addresses gives the IPv4
// addresses of the PC's host name (empty on error).
struct AddressSource {
  std::function<std::optional<std::string>(const std::string& target)> probe;
  std::function<std::vector<std::string>()> host_addresses;
};
std::vector<std::string> local_ips(const AddressSource& src);
// Orders addresses by rank (primary 0, 192.168. 1, 10. 2, 172.16-31 3, 100.64/10 9,
// others 5) and text, dropping empty, loopback and link-local ones and repeats.
std::vector<std::string> rank_ips(const std::optional<std::string>& primary, std::vector<std::string> found);

}  // namespace tovra
