#include "tests/printing/cupsd_sandbox.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovra::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream f(p);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

bool accepts(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool CupsdSandbox::installed() { return access(CUPSD, X_OK) == 0; }

CupsdSandbox::CupsdSandbox(const std::string& extra_conf) {
  const fs::path d = dir_.path();
  // Backends run as lp and read the spooled job below this folder.
  fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
  for (const char* sub : {"etc", "spool", "spool/tmp", "cache", "state", "log", "home"})
    fs::create_directories(d / sub);
  const std::string D = d.string();
  write_file(d / "etc/cups-files.conf",
             "User lp\nGroup lp\nSystemGroup root\n"
             "ServerRoot " + D + "/etc\nRequestRoot " + D + "/spool\nTempDir " + D + "/spool/tmp\n"
             "CacheDir " + D + "/cache\nStateDir " + D + "/state\nPrintcap " + D + "/printcap\n"
             "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\nDocumentRoot /usr/share/cups/doc-root\n"
             "AccessLog " + D + "/log/access_log\nErrorLog " + D + "/log/error_log\n"
             "PageLog " + D + "/log/page_log\nFileDevice No\n");
  write_file(d / "etc/cupsd.conf",
             "Listen " + D + "/cups.sock\nLogLevel debug\nBrowsing No\nBrowseLocalProtocols none\n"
             "WebInterface No\nDefaultAuthType None\n"
             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
             "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n" + extra_conf);
}

CupsdSandbox::~CupsdSandbox() {
  stop();
  for (auto& [name, value] : saved_env_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  cupsSetServer(nullptr);
}

void CupsdSandbox::start() {
  const std::string D = dir_.str();
  std::vector<std::string> args = {CUPSD, "-f", "-c", D + "/etc/cupsd.conf", "-s", D + "/etc/cups-files.conf"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = D + "/log/stdout";

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The scheduler must not outlive a test that crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(CUPSD, argv.data());
    _exit(127);
  }

  // This process's CUPS clients talk to this scheduler only, with no user or system
  // printer options of this machine.
  auto set = [&](const char* name, const std::optional<std::string>& value) {
    bool saved = false;
    for (auto& e : saved_env_) saved = saved || e.first == name;
    if (!saved) {
      const char* old = getenv(name);
      saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  };
  set("CUPS_SERVER", socket());
  set("CUPS_SERVERROOT", D + "/etc");
  set("HOME", D + "/home");
  set("PRINTER", std::nullopt);
  set("LPDEST", std::nullopt);
  cupsSetServer(nullptr);  // forget a server remembered by this thread

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!accepts(socket())) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("cupsd exited at start:\n" + error_log());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error("cupsd did not come up:\n" + error_log());
    }
    std::this_thread::sleep_for(20ms);
  }
}

void CupsdSandbox::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

void CupsdSandbox::admin(void* request, const char* what) {
  http_t* http = httpConnect2(socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http) {
    ippDelete(static_cast<ipp_t*>(request));
    throw std::runtime_error(std::string(what) + ": cannot reach cupsd");
  }
  ippDelete(cupsDoRequest(http, static_cast<ipp_t*>(request), "/admin/"));
  ipp_status_t st = cupsLastError();
  std::string why = cupsLastErrorString();
  httpClose(http);
  if (st > IPP_STATUS_OK_CONFLICTING) throw std::runtime_error(std::string(what) + ": " + why);
}

namespace {
ipp_t* printer_request(ipp_op_t op, const std::string& name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                   name.c_str());
  ipp_t* req = ippNewRequest(op);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return req;
}
}  // namespace

void CupsdSandbox::add_raw_queue(const std::string& name, const std::string& device_uri, bool accepting) {
  ipp_t* req = printer_request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
  ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, device_uri.c_str());
  ippAddBoolean(req, IPP_TAG_PRINTER, "printer-is-accepting-jobs", accepting ? 1 : 0);
  ippAddInteger(req, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  admin(req, "add queue");
}

void CupsdSandbox::set_default(const std::string& name) {
  admin(printer_request(IPP_OP_CUPS_SET_DEFAULT, name), "set default");
}

int CupsdSandbox::active_jobs() {
  http_t* http = httpConnect2(socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http) throw std::runtime_error("active jobs: cannot reach cupsd");
  cups_job_t* jobs = nullptr;
  int n = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
  cupsFreeJobs(n, jobs);
  httpClose(http);
  return n;
}

std::string CupsdSandbox::error_log() const {
  std::ifstream f(dir_.path() / "log/error_log");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string all = ss.str();
  return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
}

}  // namespace tovra::testing
