#pragma once
// The hosted-edition link as plain functions over the Store: the client's request and
// reply rules, the log-in reply taken over by linking, the push cycle's reads, payload
// and reply, and the pulled sales. Store members call these and stay thin.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cloud/site_transport.h"
#include "common/json.h"

namespace tovra {
class Store;
}

namespace tovra::cloud {

constexpr const char* USER_AGENT = "VelmoraTovra/1.0";

// Where the hosted edition is and how long it is given.
struct SiteConfig {
  std::string url;      // empty: the build setting SITE_API
  std::string ca_file;  // empty: the system's CA store
  double timeout = 20;
  double deadline = SITE_DEADLINE_SECONDS;
};

// ---- Client
// A cloud token travels as one header line of every push: longer ones are no token.
constexpr size_t MAX_TOKEN_BYTES = 1024;
// Why `token` cannot serve as the cloud token (a control character, beyond
// MAX_TOKEN_BYTES), for the owner to read; empty when it can.
std::string token_problem(const std::string& token);
// The request for one action: the payload as ASCII-only JSON, the headers in their order.
SiteRequest site_request(const SiteConfig& cfg, const Json& payload, const std::string& token);
// The parsed body of a success reply; an ApiError for any other status; an ordinary
// failure for a success body that is not UTF-8 JSON.
Json site_reply(const SiteResponse& r);
// One exchange: the request, the transport, the reply; network failures as ApiError.
Json exchange(SiteTransport& transport, const SiteConfig& cfg, const Json& payload, const std::string& token);
// One action to the Store's hosted edition (from its StoreDeps: the transport, else the
// real one, the endpoint, CA file and time limits), the token in "X-Token" when not
// empty: the parsed reply, as `exchange` gives it. Reads no stored state and takes no
// lock: call it with the Store lock released.
Json call_site(const Store& st, const Json& payload, const std::string& token = "");

// ---- Linking
struct StaffEntry {
  std::int64_t id = 0;
  Json name, role, pin_hash;  // scalars as received
  int can_set = 0;
};

struct ProductEntry {
  std::int64_t id = 0;
  Json name;  // scalar as received
  double price = 0, cost = 0, stock = 0;
  Json category, barcode, unit, descr, name_ru, name_en;  // scalars as received, or the default
  std::int64_t quick = 0, qr_menu = 1, soldout = 0;
};

// A successful log-in reply, read and checked before anything is written.
struct LoginReply {
  std::string token;
  Json biz, owner, salt;  // the account's values, null when absent
  Json settings = Json::object();
  std::vector<StaffEntry> staff;  // set-up mode only
  Json products = Json::array();  // set-up mode only; read when the catalogue is taken over
  size_t staff_count = 0, product_count = 0;
};

// Reads the reply of "login"; an ordinary failure for any shape the link cannot take, an
// ApiError for the owner when its token cannot serve (nothing is stored then either).
LoginReply read_login_reply(const Json& reply, bool import_data);
// Writes the link in one immediate transaction (rolled back on any failure).
void store_link(Store& st, const LoginReply& r, const std::string& phone, const std::string& pass, bool import_data);

// ---- Push
// What one cycle read under the Store lock, then the payload built from it without the
// lock, and what the reply is checked against.
struct PushRead {
  Json products = Json::array();  // product entries, sent when `full`
  Json sales = Json::array();     // sale entries
  Json z = Json::array();         // Z entries
  std::string ack;                // pull_ack as stored
  std::string stored_hash;        // prod_hash as stored
  bool unmapped = false;          // an active product has no cloud id
  std::string ping;               // push_ping as stored
  std::string token;              // site_token as the cycle sends it
  std::unordered_map<std::string, std::string> sent_status;  // sale id -> status sent
  std::unordered_set<std::int64_t> sent_z;                    // ids of the Z records sent

  bool full = false;               // "products" travels
  Json payload = Json::object();   // the entries above moved into it, in its key order
};

// The product entries of the products that are active or known to the hosted edition.
Json product_entries(Store& st);
// SHA-256 hex of the entries written with sorted keys, non-ASCII kept.
std::string product_hash(const Json& entries);
// Step 3 of a cycle; call with the Store lock held and no transaction open.
PushRead read_push(Store& st);
// Decides "full" by the product hash and builds the payload; needs no lock.
void build_payload(PushRead& r, const std::string& ver);
// True when there is nothing to send.
bool idle(const PushRead& r);
// A reply read and checked before its transaction: the pairs of "map" and the Z ids that
// name what this cycle sent, and the hash of the sent list with the cloud ids of "map".
// Points into the reply.
struct ReplyPlan {
  std::vector<std::pair<std::int64_t, std::int64_t>> map;
  std::vector<std::int64_t> z;
  const Json* done = nullptr;
  const Json* pull = nullptr;
  std::string hash;
};
// An ordinary failure for a reply that cannot be applied. The sent product entries take
// the cloud ids of the reply's "map".
ReplyPlan check_reply(PushRead& sent, const Json& reply);
// The reply's one immediate transaction (the pull included); the number of entries of
// "done". When a link replaced the token meanwhile, the product hash that link cleared
// stays cleared.
std::int64_t store_reply(Store& st, const PushRead& sent, const ReplyPlan& plan);
// Both: what the cycle does with a reply.
std::int64_t apply_push_reply(Store& st, PushRead& sent, const Json& reply);

// ---- Pull
// Applies the pulled sales inside the caller's transaction; the acknowledgements. A sale
// with a quantity beyond a till's limit, or one that would carry the open day's takings
// beyond any number, refuses the whole reply with an ApiError that the cycle records.
Json apply_pull(Store& st, const Json& pull);

}  // namespace tovra::cloud
