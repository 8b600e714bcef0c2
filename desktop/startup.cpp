/*
 * Answers what a start has to settle (was the hidden flag given, does something already listen on
 * the port, where do files and a browser lie) and opens the till. Paths travel as UTF-8 strings
 * and become fs::path only for a join or a file system call. open_kassa ties the later functions
 * together: browser_path picks the program, profile_dir the folder, browser_command the arguments
 * of a detached start.
 */
#include "desktop/startup.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>

#include "common/paths.h"
#include "platform/browser.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/shell.h"
#include "platform/utf8_path.h"

namespace tovra::desktop {

namespace fs = std::filesystem;
namespace asio = boost::asio;

bool hidden_start(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::string(argv[i]) == HIDDEN_FLAG) return true;
  return false;
}

bool port_busy(int port, std::chrono::milliseconds timeout) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.open(asio::ip::tcp::v4());  // a socket that cannot be made ends the start-up
  bool accepted = false;
  asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  // The handler runs only inside run_for below, on this thread, so writing to the local `accepted`
  // by reference needs no lock.
  s.async_connect(ep, [&](const boost::system::error_code& ec) { accepted = !ec; });
  // Returns as soon as the connect finishes or fails, else after `timeout`; in that last case the
  // handler has not run and `accepted` is still false.
  io.run_for(timeout);
  boost::system::error_code ignored;
  s.close(ignored);
  return accepted;
}

std::optional<std::string> asset(const std::string& name) {
  for (const auto& folder : platform::program_folders()) {
    std::error_code ec;
    fs::path p = platform::path_from_utf8(folder) / platform::path_from_utf8(name);
    // With `ec` a folder that cannot be read counts as not holding the file, and the search goes
    // on instead of throwing.
    if (fs::exists(p, ec)) return platform::utf8_of(p);
  }
  return std::nullopt;
}

std::optional<std::string> browser_path() {
  for (const auto& c : platform::browser_candidates()) {
    std::error_code ec;
    if (fs::is_regular_file(platform::path_from_utf8(c), ec)) return c;
  }
  return std::nullopt;
}

std::string closing_mark_path() {
  return platform::utf8_of(platform::path_from_utf8(data_dir_path()) / "tovra.closing");
}

std::string server_failure_text(int port, const std::string& why, bool forbidden_by_system) {
  const std::string p = std::to_string(port);
  if (forbidden_by_system)
    return "Server açılmadı: Windows " + p +
           " portunu istifadəyə vermir (sistemin özü üçün saxladığı portlardandır; baxın: "
           "netsh int ipv4 show excludedportrange protocol=tcp):\n" + why;
  return "Server açılmadı (port " + p + " məşğuldur?):\n" + why;
}

std::string kassa_url(int port) { return "http://localhost:" + std::to_string(port) + "/"; }

std::string profile_dir() {
  fs::path data = fs::absolute(platform::path_from_utf8(data_dir()));
  // For "C:/shop/data/" the file name is empty and this step gives "C:/shop/data", so the result
  // is "C:/shop/brauzer"; without it the profile would land inside the data folder.
  if (!data.has_filename()) data = data.parent_path();  // "…/data/" names the folder "data"
  return platform::utf8_of(data.parent_path() / "brauzer");
}

std::vector<std::string> browser_command(const std::string& browser, const std::string& profile,
                                         const std::string& url) {
  return {browser, "--kiosk-printing", "--user-data-dir=" + profile, "--app=" + url};
}

void open_kassa(int port) {
  const std::string url = kassa_url(port);
  auto browser = browser_path();
  if (!browser) {
    platform::open_url(url);  // no profile folder for the default browser
    return;
  }
  const std::string profile = profile_dir();
  fs::create_directories(platform::path_from_utf8(profile));
  platform::start_detached(browser_command(*browser, profile, url));
}

}  // namespace tovra::desktop
