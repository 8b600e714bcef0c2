#pragma once
// The local web server: the till's files, product photos, the ping reply and the JSON
// API over HTTP, one thread per connection, one request per connection.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace tovra {

constexpr int PORT = 8790;  // the till's TCP port on every IPv4 interface

// How far the server lets clients hold it up.
struct ServerLimits {
  // A client that sends nothing for this long (or whose request head takes longer) is
  // dropped, and so is one that takes no reply bytes for this long.
  std::chrono::milliseconds read_timeout{10000};
  // Most connections served at once; further ones wait in the listen queue. Leaves room
  // for hundreds of idle sockets (phones, preconnecting browsers) beside real requests.
  int max_connections = 1024;
};

struct Httpd;
struct ConnectionTracker;

class Server {
 public:
  // `web` replaces the web folder found by web_dir() (the headless harness and tests).
  explicit Server(Store& store, int port = PORT, std::optional<std::string> web = std::nullopt,
                  ServerLimits limits = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stops, then ends the connections still open and waits for their threads, so none
  // outlives the Store it serves.
  ~Server();

  // Binds 0.0.0.0:`port` and serves on background threads; returns at once. A port that
  // cannot be bound throws the system's error and leaves the server stopped. Port 0
  // takes a free port, written back into `port`.
  void start();
  // Ends the accept loop and closes the listening socket; requests being served finish
  // on their own. Does nothing when not running.
  void stop();
  bool running() const { return httpd != nullptr; }
  // The till addresses for phones: "http://IP:PORT/" for each of local_ips().
  std::vector<std::string> urls() const;
  // Threads serving a connection right now.
  int active_connections() const;

  Store& store;
  int port;
  std::shared_ptr<Httpd> httpd;  // none while stopped
  const std::string web;
  const ServerLimits limits;

 private:
  std::shared_ptr<ConnectionTracker> tracker_;
};

// The web folder: "web" beside the program file, else beside the started program path;
// the first of these when neither exists. Never fails.
std::string web_dir();

// Whether an address text lies in the shared address space 100.64.0.0/10.
bool _cgnat(const std::string& ip);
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
