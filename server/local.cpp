// The PC's addresses for phones, and the web folder beside the program.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <filesystem>
#include <set>

#include "platform/program_path.h"
#include "platform/utf8_path.h"
#include "server/server.h"

namespace tovra {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// A decimal number made of digits only, as the address text writes it.
std::optional<int> decimal(const std::string& t) {
  // Nine digits at most, so the largest value, 999999999, still fits an int and the sum below
  // cannot overflow.
  if (t.empty() || t.size() > 9) return std::nullopt;
  int n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::vector<std::string> split_dots(const std::string& ip) {
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    size_t dot = ip.find('.', pos);
    // An empty text or a trailing dot yields an empty part, which decimal() refuses; the result
    // has at least one part.
    parts.push_back(ip.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return parts;
}

// Loopback addresses reach only this PC, and 169.254 ones are link-local, which a system typically
// gives itself when no address was assigned.
bool dropped(const std::string& ip) { return ip.empty() || ip.starts_with("127.") || ip.starts_with("169.254."); }

std::optional<std::string> udp_probe(const std::string& target) {
  try {
    asio::io_context ioc;
    asio::ip::udp::socket s(ioc);
    s.open(asio::ip::udp::v4());
    // Connecting a UDP socket sends nothing: the system only picks the outgoing interface.
    s.connect({asio::ip::make_address_v4(target), 80});
    // The connect has bound the socket to the address of the chosen interface. With no route to
    // the target it throws, which gives nullopt.
    return s.local_endpoint().address().to_string();
  } catch (const boost::system::system_error&) {
    return std::nullopt;
  }
}

std::vector<std::string> host_name_addresses() {
  std::vector<std::string> out;
  try {
    asio::io_context ioc;
    asio::ip::tcp::resolver r(ioc);
    // Asks for IPv4 only. If the name cannot be resolved, the list stays empty and the caller goes
    // on without it.
    for (const auto& e : r.resolve(asio::ip::tcp::v4(), asio::ip::host_name(), ""))
      out.push_back(e.endpoint().address().to_string());
  } catch (const boost::system::system_error&) {
  }
  return out;
}

}  // namespace

std::string web_dir() {
  std::vector<std::string> folders = platform::program_folders();
  for (const auto& f : folders) {
    std::error_code ec;
    fs::path web = platform::path_from_utf8(f) / "web";
    // The error_code form makes a folder that cannot be examined count as absent instead of
    // throwing. If none has "web", the path in the first folder is returned although it was not
    // found.
    if (fs::is_directory(web, ec)) return platform::utf8_of(web);
  }
  return platform::utf8_of(platform::path_from_utf8(folders.front()) / "web");
}

bool in_shared_address_space(const std::string& ip) {
  std::vector<std::string> parts = split_dots(ip);
  if (parts.size() < 2) return false;
  auto a = decimal(parts[0]), b = decimal(parts[1]);
  return a && b && *a == 100 && *b >= 64 && *b <= 127;
}

std::vector<std::string> rank_ips(const std::optional<std::string>& primary, std::vector<std::string> found) {
  auto rank = [&](const std::string& ip) {
    if (primary && ip == *primary) return 0;
    if (ip.starts_with("192.168.")) return 1;
    if (ip.starts_with("10.")) return 2;
    if (ip.starts_with("172.")) {
      std::vector<std::string> parts = split_dots(ip);
      auto b = parts.size() > 1 ? decimal(parts[1]) : std::nullopt;
      if (b && *b >= 16 && *b <= 31) return 3;
    }
    if (in_shared_address_space(ip)) return 9;
    return 5;
  };
  // The host name may not resolve to the primary address, so it is added here; the set below
  // removes the duplicate if it does.
  if (primary) found.push_back(*primary);
  std::set<std::string> unique(found.begin(), found.end());
  std::vector<std::pair<int, std::string>> ranked;
  for (const auto& ip : unique)
    if (!dropped(ip)) ranked.emplace_back(rank(ip), ip);
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::string> out;
  for (auto& [r, ip] : ranked) out.push_back(std::move(ip));
  return out;
}

std::vector<std::string> local_ips(const AddressSource& src) {
  std::optional<std::string> primary;
  for (const char* target : {"8.8.8.8", "10.255.255.255"}) {
    std::optional<std::string> ip = src.probe(target);
    // An interface in the shared address space is passed over, and the second target may then lead
    // to another one. If neither gives a usable address, `primary` stays empty and the ranks alone
    // decide.
    if (!ip || ip->starts_with("127.") || in_shared_address_space(*ip)) continue;
    primary = ip;
    break;
  }
  return rank_ips(primary, src.host_addresses());
}

std::vector<std::string> local_ips() { return local_ips(AddressSource{udp_probe, host_name_addresses}); }

}  // namespace tovra
