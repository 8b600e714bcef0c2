// The pull: sales made and voided through the hosted edition, applied to the shop's own
// tables inside the push cycle's transaction and acknowledged with the next push.
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cloud/cloud.h"
#include "common/api_error.h"
#include "common/clock.h"
#include "common/json_text.h"
#include "common/numbers.h"
#include "common/text.h"
#include "sales/sale_lines.h"
#include "sales/sale_rules.h"
#include "store/meta_keys.h"
#include "store/store.h"

namespace tovra {

namespace cloud {

namespace {

// One reply applies at most this many pulled sales, each with at most this many lines.
constexpr size_t MAX_PULLED = 200;
constexpr size_t MAX_LINES = 200;
// A pulled sale younger than this still goes to the kitchen screen.
constexpr long long FRESH_SECONDS = 30 * 60;

[[noreturn]] void bad_pull(const std::string& what) {
  throw Failure(FailureKind::value, "the pulled sales cannot be applied: " + what);
}

// A pulled sale beyond what a till may upload refuses the whole reply, in words the
// owner reads where the window shows push failures. Nothing of the reply is applied and
// nothing acknowledged, so the hosted edition sends it again and a corrected sale is
// taken by the next good reply; a skipped one would be lost for the shop's reports.
[[noreturn]] void refuse_pull(const std::string& which) {
  throw ApiError("Saytdan gələn " + which + " qəbul olunmadı — " + TOO_LARGE);
}

// Whether the open day's takings, as the day status and the day close sum them, are
// numbers.
bool open_day_finite(Store& st) {
  try {
    st.open_day_figures();
    return true;
  } catch (const ApiError&) {  // the sum refuses as too large
    return false;
  }
}

std::int64_t whole_or_zero(const Json& v, const std::string& what) {
  if (!truthy(v)) return 0;
  auto n = whole_number(v);
  if (!n) bad_pull(what + " is not a whole number");
  return *n;
}

// The text rule for the names of a pulled sale; only a missing or null value is empty.
std::string name_text(const Json& v, size_t mx) { return v.is_null() ? std::string() : s(v, mx); }

// What one call reads once, before the first element.
struct PullContext {
  bool stock = false;
  int kitchen = 2;
  std::unordered_map<std::int64_t, std::int64_t> product_of;  // cloud id -> local id
  std::unordered_set<std::int64_t> staff;                     // active staff ids
  std::string now_text;
  std::string fresh_after;  // sales timed after this go to the kitchen
  std::int64_t next_no = 0;
};

PullContext read_context(Store& st) {
  PullContext cx;
  Json settings = st.settings();
  cx.stock = truthy(field(settings, "stock"));
  cx.kitchen = truthy(field(settings, "kitchen")) ? 0 : 2;
  // Cloud id 0 names no product: lines without "p" must not find one.
  for (Cursor cur = st.q("SELECT site_id, id FROM products WHERE site_id IS NOT NULL AND site_id != 0"); cur.has_row();
       cur.step())
    cx.product_of[cur.col(0).getInt64()] = cur.col(1).getInt64();
  for (const Json& m : st.staff_list()) cx.staff.insert(m["id"].get<std::int64_t>());
  cx.now_text = now();
  cx.fresh_after = shift_time_text(cx.now_text, -FRESH_SECONDS).value_or(cx.now_text);
  return cx;
}

void store_new_sale(Store& st, PullContext& cx, const std::string& id, const Json& e, bool voided) {
  const Json& items_v = field(e, "items");
  if (truthy(items_v) && !items_v.is_array()) bad_pull("\"items\" of sale " + id + " is not a list");

  const Json& at = field(e, "at");
  std::string when = truthy(at) ? sales::cut_sale_time(at) : cx.now_text;
  std::string normal = sales::read_local_time(when);
  bool fresh = !normal.empty() && normal > cx.fresh_after;
  if (normal.empty()) when = cx.now_text;
  int kitchen = cx.kitchen == 0 && !voided && fresh ? 0 : 2;

  std::int64_t staff_id = whole_or_zero(field(e, "s"), "\"s\" of sale " + id);
  bool known_staff = cx.staff.count(staff_id) > 0;
  const Json& m = field(e, "m");
  std::string method = m.is_string() && m.get<std::string>() == "kart" ? "kart" : "nagd";

  // The largest number is read with the first new sale: inside the push cycle's
  // transaction nothing else numbers a sale, so counting on from it gives the same numbers.
  if (cx.next_no == 0) {
    Json top = st.one("SELECT MAX(no) FROM sales");
    cx.next_no = (top.is_number() ? top.get<std::int64_t>() : 0) + 1;
  }
  std::int64_t no = cx.next_no++;
  st.q("INSERT INTO sales(id, no, staff_id, staff_name, method, subtotal, discount, total, cost, status, "
       "created_at, received_at, offline, kitchen, courier, pushed) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,2,?,?,1)",
       {id, no, known_staff ? std::optional<std::int64_t>(staff_id) : std::nullopt, name_text(field(e, "sn"), 60), method,
        money(field(e, "sub")), money(field(e, "d")), money(field(e, "t")), money(field(e, "c")),
        voided ? "void" : "ok", when, cx.now_text, kitchen, name_text(field(e, "cr"), 60)});

  if (!truthy(items_v)) return;
  size_t taken = 0;
  for (const Json& ln : items_v) {
    if (taken++ == MAX_LINES) break;
    if (!ln.is_object()) bad_pull("a line of sale " + id + " is not an object");
    std::int64_t site = whole_or_zero(field(ln, "p"), "\"p\" of a line of sale " + id);
    auto local = cx.product_of.find(site);
    std::optional<std::int64_t> product;
    if (local != cx.product_of.end()) product = local->second;
    const Json& n = field(ln, "n");
    double q = qty(field(ln, "q"));
    if (std::fabs(q) > sales::MAX_LINE_QTY) refuse_pull("satış " + id);
    st.q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total, cost) VALUES (?,?,?,?,?,?,?)",
         {id, product, truthy(n) ? s(n, 80) : std::string("Mal"), q, money(field(ln, "pr")), money(field(ln, "t")),
          money(field(ln, "c"))});
    if (cx.stock && !voided && product)
      require_finite_row(st.q("UPDATE products SET stock = stock - ? WHERE id = ? RETURNING stock", {q, *product}));
  }
}

}  // namespace

Json apply_pull(Store& st, const Json& pull) {
  Json acks = Json::array();
  if (!truthy(pull)) return acks;
  if (!pull.is_array()) bad_pull("\"pull\" is not a list");
  PullContext cx = read_context(st);
  // The open day's takings are checked after the sales that add to them, when they were
  // numbers before.
  std::optional<bool> day_was_finite;
  auto before_takings_grow = [&] {
    if (!day_was_finite) day_was_finite = open_day_finite(st);
  };

  size_t taken = 0;
  for (const Json& e : pull) {
    if (taken++ == MAX_PULLED) break;
    if (!e.is_object()) bad_pull("an element is not an object");
    std::string id = sales::id_text(field(e, "id"));
    if (!sales::is_sale_id(id)) continue;
    const Json& st_v = field(e, "st");
    bool voided = st_v.is_string() && st_v.get<std::string>() == "void";
    const char* status = voided ? "void" : "ok";

    Json stored = st.one("SELECT status FROM sales WHERE id = ?", {id});
    try {
      if (!stored.is_null()) {
        // The hosted edition's status wins either way; `pushed` and the day close stay.
        if (text_form(stored) != status) {
          if (!voided) before_takings_grow();
          st.q("UPDATE sales SET status = ? WHERE id = ?", {status, id});
          if (cx.stock) sales::move_sale_stock(st, id, voided);
        }
      } else {
        if (!voided) before_takings_grow();
        store_new_sale(st, cx, id, e, voided);
      }
    } catch (const ApiError&) {  // a stock beyond any number
      refuse_pull("satış " + id);
    }
    Json ack = Json::object();
    ack["id"] = id;
    ack["st"] = status;
    acks.push_back(std::move(ack));
  }

  if (day_was_finite == true && !open_day_finite(st)) refuse_pull("satışlar");

  if (!acks.empty()) {
    std::string total_text = st.meta(meta_key::PULLED_TOTAL);
    auto total = total_text.empty() ? std::optional<std::int64_t>(0) : whole_number_text(total_text);
    if (!total) bad_pull("the stored pulled_total is not a whole number: " + total_text);
    st.set_meta(meta_key::LAST_PULL, cx.now_text);
    st.set_meta(meta_key::PULLED_TOTAL, std::to_string(*total + static_cast<std::int64_t>(acks.size())));
  }
  return acks;
}

}  // namespace cloud

}  // namespace tovra
