// The tills' sales upload ("sync"): every sale checked, numbered and stored with its
// lines in the call's one transaction; stock lowered while stock keeping is on.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/api_error.h"
#include "common/clock.h"
#include "common/numbers.h"
#include "common/text.h"
#include "sales/sale_rules.h"
#include "store/store.h"

namespace tovra {

namespace {

// A till uploads at most this many sales per call, each with at most this many lines.
constexpr size_t MAX_SALES = 300;
constexpr size_t MAX_LINES = 200;

struct ProductInfo {
  double cost = 0;
  std::string name;
};

struct Line {
  std::optional<std::int64_t> product_id;
  std::string name;
  double qty = 0;
  double price = 0;
  double total = 0;
  double cost = 0;
};

// What one call reads once, before looking at any sale.
struct UploadContext {
  std::unordered_map<std::int64_t, std::string> staff;
  std::unordered_map<std::int64_t, ProductInfo> products;
  bool stock = false;
  int kitchen_start = 2;
  std::string now_text;
  std::string kitchen_limit;  // sales timed before this are no kitchen orders
  std::int64_t next_no = 0;  // read with the first sale stored
};

UploadContext read_context(Store& st) {
  UploadContext cx;
  for (const Json& m : st.staff_list()) cx.staff[m["id"].get<std::int64_t>()] = text_form(m["name"]);
  for (Cursor cur = st.q("SELECT id, cost, name FROM products"); cur.has_row(); cur.step())
    cx.products[cur.col(0).getInt64()] = ProductInfo{cur.col(1).getDouble(), cur.col(2).getString()};
  Json settings = st.settings();
  cx.stock = truthy(field(settings, "stock"));
  cx.kitchen_start = truthy(field(settings, "kitchen")) ? 0 : 2;
  cx.now_text = now();
  cx.kitchen_limit = shift_time_text(cx.now_text, -6 * 3600).value_or(cx.now_text);
  return cx;
}

std::vector<Line> read_lines(const Json& items, const UploadContext& cx) {
  std::vector<Line> lines;
  if (!items.is_array()) return lines;
  size_t taken = 0;
  for (const Json& e : items) {
    if (taken++ == MAX_LINES) break;
    if (!e.is_object()) continue;
    Line ln;
    std::int64_t pid = whole_number(field(e, "p")).value_or(0);
    auto found = cx.products.find(pid);
    const ProductInfo* product = found == cx.products.end() ? nullptr : &found->second;
    ln.qty = qty(field(e, "q"));
    if (!(ln.qty > 0 && ln.qty <= sales::MAX_LINE_QTY)) continue;
    ln.price = money(field(e, "pr"));
    const Json& n = field(e, "n");
    if (truthy(n)) ln.name = s(n, 80);
    else ln.name = s(product && !product->name.empty() ? product->name : std::string("Mal"), 80);
    if (product) {
      ln.product_id = pid;
      ln.cost = round_dec(product->cost * ln.qty, 2);
    }
    ln.total = round_dec(ln.price * ln.qty, 2);
    lines.push_back(std::move(ln));
  }
  return lines;
}

void store_sale(Store& st, UploadContext& cx, const std::string& id, const Json& e,
                const std::string& when, const std::vector<Line>& lines) {
  double subtotal = 0, cost = 0;
  for (const Line& ln : lines) {
    subtotal += ln.total;
    cost += ln.cost;
  }
  subtotal = round_dec(subtotal, 2);
  double discount = std::min(subtotal, money(field(e, "d")));
  double total = round_dec(subtotal - discount, 2);
  cost = round_dec(cost, 2);

  std::int64_t staff_id = whole_number(field(e, "s")).value_or(0);
  auto known = cx.staff.find(staff_id);
  std::string staff_name = known != cx.staff.end() ? known->second : s(field(e, "sn"), 60);

  const Json& m = field(e, "m");
  std::string method = m.is_string() && m.get<std::string>() == "kart" ? "kart" : "nagd";
  int kitchen = when < cx.kitchen_limit ? 2 : cx.kitchen_start;

  // Uploads are served one after the other under the Store lock, so the largest
  // number read once stays the largest for the whole call.
  if (cx.next_no == 0) {
    Json top = st.one("SELECT MAX(no) FROM sales");
    cx.next_no = (top.is_number() ? top.get<std::int64_t>() : 0) + 1;
  }
  // OR IGNORE: the trigger that counts the unsent sales makes each INSERT a statement of
  // several writes, and such a statement that may stop half-way on a conflict keeps a
  // journal of its own to undo them, a copy of every page it touches, for every sale.
  // With nothing to stop it there is nothing to undo. A row left out all the same (it
  // never is: the id was looked up and every value is set) fails the whole call, as the
  // stopped statement did.
  const int stored =
      st.q("INSERT OR IGNORE INTO sales(id, no, staff_id, staff_name, method, subtotal, discount, total, cost, "
           "status, created_at, received_at, offline, kitchen, courier) "
           "VALUES (?,?,?,?,?,?,?,?,?,'ok',?,?,?,?,?)",
           {id, cx.next_no, staff_id == 0 ? Arg(nullptr) : Arg(staff_id), staff_name, method, subtotal,
            discount, total, cost, when, cx.now_text, truthy(field(e, "off")) ? 1 : 0, kitchen,
            s(field(e, "cr"), 60)})
          .rowcount();
  if (stored != 1) throw Failure(FailureKind::database, "sale not stored: " + id);
  ++cx.next_no;

  for (const Line& ln : lines) {
    st.q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total, cost) "
         "VALUES (?,?,?,?,?,?,?)",
         {id, ln.product_id, ln.name, ln.qty, ln.price, ln.total, ln.cost});
    if (cx.stock && ln.product_id)
      require_finite_row(st.q("UPDATE products SET stock = stock - ? WHERE id = ? RETURNING stock",
                              {ln.qty, *ln.product_id}));
  }
}

}  // namespace

Json Store::a_sync(const Json& i, const Caller&) {
  const Json& sales_v = field(i, "sales");
  UploadContext cx = read_context(*this);

  Json done = Json::array();
  if (sales_v.is_array()) {
    size_t taken = 0;
    for (const Json& e : sales_v) {
      if (taken++ == MAX_SALES) break;
      if (!e.is_object()) continue;
      std::string id = sales::id_text(field(e, "id"));
      if (!sales::is_sale_id(id)) continue;
      // Already stored, whatever its status: acknowledged, never changed. A sale stored
      // earlier in this same call is found here too.
      if (!one("SELECT 1 FROM sales WHERE id = ?", {id}).is_null()) {
        done.push_back(id);
        continue;
      }
      std::string when = sales::sale_time(field(e, "at"), cx.now_text);
      std::vector<Line> lines = read_lines(field(e, "items"), cx);
      if (!lines.empty()) store_sale(*this, cx, id, e, when, lines);
      done.push_back(id);
    }
  }

  Json r = Json::object();
  r["ok"] = true;
  r["done"] = done;
  r["rejected"] = Json::array();
  if (truthy(field(i, "boot"))) {
    Json b = boot();
    for (auto& el : b.items()) r[el.key()] = el.value();
  } else if (cx.stock && !r["done"].empty()) {
    r["products"] = product_list();
  }
  return r;
}

}  // namespace tovra
