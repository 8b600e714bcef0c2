// The push cycle: unsent sales, voids, day closes and a changed catalogue go to the hosted
// edition; its reply confirms them and brings the sales made there. The Store lock is held
// while reading and while applying the reply, never while the hosted edition answers.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cloud/cloud.h"
#include "common/api_error.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "common/json_read.h"
#include "common/json_text.h"
#include "common/numbers.h"
#include "common/text.h"
#include "sales/sale_lines.h"
#include "store/columns.h"
#include "store/meta_keys.h"
#include "store/store.h"

namespace tovra {

namespace cloud {

namespace {

// One cycle sends at most this many sales and day closes; a backlog drains over cycles.
constexpr int MAX_SALES = 300;
constexpr int MAX_Z = 50;
// With nothing to send, the hosted edition hears from an idle shop this often.
constexpr double IDLE_PING_SECONDS = 50;

[[noreturn]] void bad_reply(const std::string& what) {
  throw Failure(FailureKind::value, "the hosted edition's push reply cannot be applied: " + what);
}

std::int64_t reply_integer(const Json& v, const std::string& what) {
  auto n = whole_number(v);
  if (!n) bad_reply(what + " is not an integer");
  return *n;
}

// A list field of the reply: missing, null or empty counts as an empty list.
const Json& reply_list(const Json& reply, const char* key) {
  static const Json empty = Json::array();
  const Json& v = field(reply, key);
  if (!truthy(v)) return empty;
  if (!v.is_array()) bad_reply(std::string("\"") + key + "\" is not a list");
  return v;
}

Json zero_if_null(const Json& v) { return v.is_null() ? Json(0) : v; }

}  // namespace

Json product_entries(Store& st) {
  Json out = Json::array();
  for (Cursor cur = st.q("SELECT id, site_id, name, price, cost, category, barcode, unit, quick, pos, active "
                         "FROM products WHERE active = 1 OR site_id IS NOT NULL ORDER BY pos, id");
       cur.has_row(); cur.step()) {
    Json e = Json::object();
    e["l"] = cur.value(0);
    e["s"] = zero_if_null(cur.value(1));
    add_columns(e, cur, 2, {"name", "price", "cost", "cat", "bc", "unit", "quick", "pos", "active"});
    out.push_back(std::move(e));
  }
  return out;
}

std::string product_hash(const Json& entries) { return sha256_hex(json_text(entries, JsonStyle::Sorted)); }

PushRead read_push(Store& st) {
  PushRead r;
  r.products = product_entries(st);
  std::unordered_map<std::int64_t, std::int64_t> site_of;  // product id -> cloud id
  for (const Json& e : r.products) {
    std::int64_t s = e["s"].get<std::int64_t>();
    if (s != 0) site_of[e["l"].get<std::int64_t>()] = s;
    else if (e["active"] == 1) r.unmapped = true;
  }
  r.stored_hash = st.meta(meta_key::PROD_HASH);
  Json& sales = r.sales;
  Json& z = r.z;

  sales::SaleLines lines;
  for (Cursor cur = st.q("SELECT id, created_at, method, staff_name, subtotal, discount, total, cost, status, courier "
                         "FROM sales WHERE pushed = 0 ORDER BY created_at LIMIT ?",
                         {MAX_SALES});
       cur.has_row(); cur.step()) {
    Json e = Json::object();
    std::string id = cur.col(0).getString();
    e["id"] = id;
    add_columns(e, cur, 1, {"at", "m", "sn", "sub", "d", "t", "c", "status", "cr"});
    e["items"] = Json::array();
    r.sent_status[id] = cur.col(8).getString();
    lines.add(id, sales.size());
    sales.push_back(std::move(e));
  }
  lines.read(st, "SELECT i.sale_id, i.product_id, i.name, i.qty, i.price, i.total, i.cost FROM sale_items i WHERE",
             [&](size_t at, Cursor& cur) {
               std::int64_t pid = cur.col(1).isNull() ? 0 : cur.col(1).getInt64();
               auto site = site_of.find(pid);
               Json l = Json::object();
               l["l"] = pid;
               l["p"] = site == site_of.end() ? 0 : site->second;
               add_columns(l, cur, 2, {"n", "q", "pr", "t", "c"});
               sales[at]["items"].push_back(std::move(l));
             });

  for (Cursor cur = st.q("SELECT id, no, opened_at, closed_at, closed_by, cnt, cash, card, total, voids "
                         "FROM z WHERE pushed = 0 ORDER BY id LIMIT ?",
                         {MAX_Z});
       cur.has_row(); cur.step()) {
    Json e = Json::object();
    r.sent_z.insert(cur.col(0).getInt64());
    e["k"] = std::to_string(cur.col(0).getInt64());
    add_columns(e, cur, 1, {"no", "opened_at", "closed_at", "closed_by", "cnt", "cash", "card", "total", "voids"});
    z.push_back(std::move(e));
  }

  r.ack = st.meta(meta_key::PULL_ACK);
  r.ping = st.meta(meta_key::PUSH_PING);
  return r;
}

void build_payload(PushRead& r, const std::string& ver) {
  r.full = r.unmapped || product_hash(r.products) != r.stored_hash;
  std::optional<Json> ack = read_json(r.ack.empty() ? "[]" : r.ack);
  Json& p = r.payload;
  p = Json::object();
  p["a"] = "pc_push";
  p["ver"] = ver;
  p["full"] = r.full;
  p["ack"] = ack && ack->is_array() ? std::move(*ack) : Json::array();
  if (r.full) p["products"] = std::move(r.products);
  p["sales"] = std::move(r.sales);
  p["z"] = std::move(r.z);
}

bool idle(const PushRead& r) {
  return !r.full && r.payload["sales"].empty() && r.payload["z"].empty() && r.payload["ack"].empty();
}

ReplyPlan check_reply(PushRead& sent, const Json& reply) {
  if (!reply.is_object()) bad_reply("it is not an object");
  ReplyPlan plan;
  // Cloud ids go only to the products this cycle sent; 0 names no product.
  std::unordered_set<std::int64_t> sent_products;
  if (sent.full)
    for (const Json& e : sent.payload["products"]) sent_products.insert(e["l"].get<std::int64_t>());
  const Json& map_v = field(reply, "map");
  if (truthy(map_v)) {
    if (!map_v.is_object()) bad_reply("\"map\" is not an object");
    for (const auto& el : map_v.items()) {
      std::int64_t id = reply_integer(Json(el.key()), "a \"map\" key");
      std::int64_t site = reply_integer(el.value(), "a \"map\" value");
      if (site != 0 && sent_products.count(id)) plan.map.emplace_back(id, site);
    }
  }
  plan.done = &reply_list(reply, "done");
  for (const Json& v : reply_list(reply, "z")) {
    std::int64_t id = reply_integer(v, "a \"z\" value");
    if (sent.sent_z.count(id)) plan.z.push_back(id);
  }
  const Json& pull = field(reply, "pull");
  plan.pull = truthy(pull) ? &pull : &reply_list(reply, "pull");
  if (sent.full) {
    // The stored hash covers the list as it was sent, with the cloud ids of this reply, not
    // the list as it stands now: a product changed while the hosted edition was answering
    // then differs from the stored hash and goes with the next cycle.
    Json& as_sent = sent.payload["products"];
    std::unordered_map<std::int64_t, std::int64_t> mapped;
    for (const auto& [id, site] : plan.map) mapped[id] = site;  // the last pair for an id wins, as in the table
    for (Json& e : as_sent) {
      auto m = mapped.find(e["l"].get<std::int64_t>());
      if (m != mapped.end()) e["s"] = m->second;
    }
    plan.hash = product_hash(as_sent);
  }
  return plan;
}

std::int64_t store_reply(Store& st, const PushRead& sent, const ReplyPlan& plan) {
  ImmediateTransaction tx(st);
  // A re-link while the hosted edition answered cleared the hash so that the next cycle
  // sends the whole catalogue; this older exchange leaves it so.
  const bool same_link = st.meta(meta_key::SITE_TOKEN) == sent.token;
  for (const auto& [id, site] : plan.map) st.q("UPDATE products SET site_id = ? WHERE id = ?", {site, id});
  if (sent.full && same_link) st.set_meta(meta_key::PROD_HASH, plan.hash);
  for (const Json& v : *plan.done) {
    auto it = sent.sent_status.find(text_form(v));
    // Only while the sale keeps the status it was sent with: a void meanwhile goes next time.
    if (it != sent.sent_status.end())
      st.q("UPDATE sales SET pushed = 1 WHERE id = ? AND status = ?", {it->first, it->second});
  }
  for (std::int64_t id : plan.z) st.q("UPDATE z SET pushed = 1 WHERE id = ?", {id});
  Json acks = apply_pull(st, *plan.pull);
  st.set_meta(meta_key::PULL_ACK, json_text(acks, JsonStyle::Ascii));
  st.set_meta(meta_key::LAST_PUSH, now());
  st.set_meta(meta_key::PUSH_PING, float_text(epoch_now()));
  st.set_meta(meta_key::PUSH_ERR, "");
  tx.commit();
  return static_cast<std::int64_t>(plan.done->size());
}

std::int64_t apply_push_reply(Store& st, PushRead& sent, const Json& reply) {
  return store_reply(st, sent, check_reply(sent, reply));
}

namespace {

// A failed cycle is recorded where the window shows it, and a "relogin" unlinks the shop;
// but only while the token is the one the cycle sent: a failure of an exchange made
// before a re-link says nothing about the new link.
void record_failure(Store& st, const std::string& sent_token, const ApiError& e) {
  ImmediateTransaction tx(st);
  if (st.meta(meta_key::SITE_TOKEN) != sent_token) return;
  st.set_meta(meta_key::PUSH_ERR, utf8_prefix(now(), 16) + " " + e.what());
  if (truthy(field(e.extra, "relogin"))) st.set_meta(meta_key::SITE_TOKEN, "");  // unlinked until linked again
  tx.commit();
}

// Whether an idle shop is due to contact the hosted edition. A last contact stamped in
// the future (the PC's clock was set back) counts as long ago.
bool ping_due(const std::string& stored) {
  const std::string ping = stored.empty() ? "0" : stored;
  auto last = read_number(Json(ping));
  if (!last) throw Failure(FailureKind::value, "push_ping is not a number: " + ping);
  double age = epoch_now() - *last;
  return age < 0 || age >= IDLE_PING_SECONDS;
}

}  // namespace

}  // namespace cloud

std::int64_t Store::push_site(const std::string& ver) {
  const std::string token = meta(meta_key::SITE_TOKEN);
  if (token.empty()) return 0;
  std::unique_lock running(push_lock_, std::try_to_lock);
  if (!running.owns_lock()) return 0;

  // A token that cannot travel in a header (kept before links checked it) would fail
  // every cycle before any traffic: the owner is told to link again.
  std::string problem = cloud::token_problem(token);
  if (!problem.empty()) {
    ApiError e("Saxlanmış açar yararsızdır (" + problem + ") — hesabı yenidən bağlayın");
    cloud::record_failure(*this, token, e);
    throw e;
  }

  cloud::PushRead sent;
  {
    std::lock_guard g(lock_);  // consistent reads; no transaction, so nothing waits on a write lock
    sent = cloud::read_push(*this);
  }
  sent.token = token;
  cloud::build_payload(sent, ver);  // hashing and the payload need no lock
  if (cloud::idle(sent) && !cloud::ping_due(sent.ping)) return 0;

  try {
    Json reply = cloud::call_site(*this, sent.payload, token);  // push_lock_ held, the Store lock not
    return cloud::apply_push_reply(*this, sent, reply);
  } catch (const ApiError& e) {
    // The exchange's failures, and a pulled sale the shop refuses, are recorded alike.
    cloud::record_failure(*this, token, e);
    throw;
  }
}

std::int64_t Store::pending_push() {
  // Unsent sales are counted by the database as they change (table unsent_sales); day closes,
  // one a day, are few enough to count.
  return one("SELECT (SELECT n FROM unsent_sales) + (SELECT COUNT(*) FROM z WHERE pushed = 0)").get<std::int64_t>();
}

}  // namespace tovra
