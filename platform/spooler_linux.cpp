// The spooler over CUPS: destinations as libcups lists them, the user's default
// destination, and raw jobs (one document in the "raw" format, sent in one piece).
#include "platform/spooler_cups.h"

#include <cups/cups.h>

#include <string>
#include <thread>

namespace tovra::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string last_error() {
  const char* t = cupsLastErrorString();
  return t && *t ? std::string(t) : std::string("CUPS error ") + std::to_string(cupsLastError());
}

bool ipp_ok(ipp_status_t s) { return s <= IPP_STATUS_OK_CONFLICTING; }

http_t* connect_scheduler(std::chrono::milliseconds timeout) {
  return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                      static_cast<int>(timeout.count()), nullptr);
}

std::string text_attribute(ipp_t* response, const char* name) {
  ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_ZERO);
  const char* t = a ? ippGetString(a, 0, nullptr) : nullptr;
  return t ? std::string(t) : std::string();
}

class CupsConnection final : public SpoolerConnection {
 public:
  CupsConnection(http_t* http, CupsOptions options) : http_(http), options_(options) {}
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;

  ~CupsConnection() override {
    // Backstop for a job abandoned half way: nothing unsent may stay queued.
    if (job_id_ != 0 && !submitted_) cancel_job_quietly();
    release_printer();
    httpClose(http_);
  }

  std::vector<std::string> enum_printers() override {
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests2(http_, &dests);
    if (n == 0 && !ipp_ok(cupsLastError())) throw SpoolerError(last_error());
    std::vector<std::string> names;
    for (int k = 0; k < n; ++k)
      if (!dests[k].instance) names.emplace_back(dests[k].name);  // instances are option sets
    cupsFreeDests(n, dests);
    return names;
  }

  std::string default_printer() override {
    cups_dest_t* d = cupsGetNamedDest(http_, nullptr, nullptr);
    if (!d) {
      if (ipp_ok(cupsLastError())) throw SpoolerError("No default destination.");
      throw SpoolerError(last_error());
    }
    std::string name = d->name;
    cupsFreeDests(1, d);
    return name;
  }

  void open_printer(const std::string& name) override {
    release_printer();
    dest_ = cupsGetNamedDest(http_, name.c_str(), nullptr);
    if (!dest_) throw SpoolerError(last_error());
    info_ = cupsCopyDestInfo(http_, dest_);
    if (!info_) {
      std::string why = last_error();
      release_printer();
      throw SpoolerError(why);
    }
  }

  void start_doc(const std::string& doc_name, const std::string& data_type) override {
    doc_name_ = doc_name;
    format_ = data_type == "RAW" ? CUPS_FORMAT_RAW : data_type;
    submitted_ = false;
    int id = 0;
    if (!ipp_ok(cupsCreateDestJob(http_, dest_, info_, &id, doc_name_.c_str(), 0, nullptr)))
      throw SpoolerError(last_error());
    job_id_ = id;
  }

  void start_page() override {
    if (cupsStartDestDocument(http_, dest_, info_, job_id_, doc_name_.c_str(), format_.c_str(), 0,
                              nullptr, 1) != HTTP_STATUS_CONTINUE)
      throw SpoolerError(last_error());
  }

  void write(std::string_view data) override {
    if (cupsWriteRequestData(http_, data.data(), data.size()) != HTTP_STATUS_CONTINUE)
      throw SpoolerError(last_error());
  }

  void end_page() override {
    if (!ipp_ok(cupsFinishDestDocument(http_, dest_, info_))) throw SpoolerError(last_error());
    submitted_ = true;
  }

  void end_doc() override {
    if (job_id_ == 0) return;
    if (!submitted_) {
      // The data never reached the scheduler whole: withdraw the job so that no
      // partial receipt prints later.
      cancel_job();
      job_id_ = 0;
      return;
    }
    int id = job_id_;
    job_id_ = 0;
    wait_until_printed(id);
  }

  void close_printer() override { release_printer(); }

 private:
  void release_printer() {
    if (info_) cupsFreeDestInfo(info_);
    if (dest_) cupsFreeDests(1, dest_);
    info_ = nullptr;
    dest_ = nullptr;
  }

  // A fresh connection: after a broken document request the job's own connection may
  // be in the middle of a request.
  void cancel_job() {
    if (!dest_) return;
    http_t* h = connect_scheduler(options_.connect_timeout);
    if (!h) throw SpoolerError(last_error());
    ipp_status_t st = cupsCancelDestJob(h, dest_, job_id_);
    std::string why = last_error();
    httpClose(h);
    // A job that already ended (aborted by the scheduler, or unknown) needs no cancel.
    if (!ipp_ok(st) && st != IPP_STATUS_ERROR_NOT_POSSIBLE && st != IPP_STATUS_ERROR_NOT_FOUND)
      throw SpoolerError(why);
  }

  void cancel_job_quietly() noexcept {
    try {
      cancel_job();
    } catch (...) {
    }
  }

  struct JobState {
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string message;
  };

  JobState job_state(int id) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/jobs/%d",
                     id);
    ipp_t* req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const wanted[] = {"job-state", "job-printer-state-message", "job-state-message"};
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    ipp_t* resp = cupsDoRequest(http_, req, "/jobs/");  // frees req
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
      // A scheduler that keeps no job history forgets a job as soon as it is done.
      ippDelete(resp);
      return {IPP_JSTATE_COMPLETED, ""};
    }
    if (!resp || !ipp_ok(cupsLastError())) {
      std::string why = last_error();
      ippDelete(resp);
      throw SpoolerError(why);
    }
    JobState js;
    if (ipp_attribute_t* a = ippFindAttribute(resp, "job-state", IPP_TAG_ENUM))
      js.state = static_cast<ipp_jstate_t>(ippGetInteger(a, 0));
    js.message = text_attribute(resp, "job-printer-state-message");
    if (js.message.empty()) js.message = text_attribute(resp, "job-state-message");
    ippDelete(resp);
    return js;
  }

  // The scheduler takes a job at once whatever the printer's state; the receipt is out
  // only when the job has completed. A job that cannot finish in time is withdrawn.
  void wait_until_printed(int id) {
    const auto deadline = Clock::now() + options_.job_timeout;
    auto pause = std::chrono::milliseconds(20);
    for (;;) {
      JobState js = job_state(id);
      auto why = [&](const std::string& what) {
        return "job " + std::to_string(id) + " " + what + (js.message.empty() ? "" : ": " + js.message);
      };
      switch (js.state) {
        case IPP_JSTATE_COMPLETED: return;
        case IPP_JSTATE_CANCELED: throw SpoolerError(why("was cancelled"));
        case IPP_JSTATE_ABORTED: throw SpoolerError(why("was aborted"));
        default: break;
      }
      if (js.state == IPP_JSTATE_STOPPED || Clock::now() >= deadline) {
        std::string failure = why(js.state == IPP_JSTATE_STOPPED
                                      ? "was stopped"
                                      : "was not printed within " + seconds_text(options_.job_timeout));
        job_id_ = id;
        cancel_job();
        job_id_ = 0;
        throw SpoolerError(failure);
      }
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(200)) pause *= 2;
    }
  }

  http_t* http_;
  CupsOptions options_;
  cups_dest_t* dest_ = nullptr;
  cups_dinfo_t* info_ = nullptr;
  std::string doc_name_;
  std::string format_;
  int job_id_ = 0;  // a job created and not yet ended
  bool submitted_ = false;
};

class CupsSpooler final : public Spooler {
 public:
  explicit CupsSpooler(CupsOptions options) : options_(options) {}
  std::string component() const override { return "libcups"; }

  std::unique_ptr<SpoolerConnection> reach() override {
    http_t* http = connect_scheduler(options_.connect_timeout);
    if (!http) throw SpoolerUnreachable(std::string(cupsServer()) + ": " + last_error());
    return std::make_unique<CupsConnection>(http, options_);
  }

 private:
  CupsOptions options_;
};

}  // namespace

std::shared_ptr<Spooler> make_cups_spooler(CupsOptions options) {
  return std::make_shared<CupsSpooler>(options);
}

std::shared_ptr<Spooler> make_default_spooler() { return make_cups_spooler(); }

}  // namespace tovra::platform
