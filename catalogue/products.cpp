// Product actions: create and edit, the quick and sold-out flags, catalogue order and
// retiring a product; the catalogue position and the photo-file removal they share.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalogue/reading.h"
#include "common/api_error.h"
#include "common/clock.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/utf8_path.h"
#include "store/store.h"

namespace tovra {

using catalogue::product_number;
using catalogue::product_number_or_fail;
using catalogue::products_reply;

namespace {

// The barcode of a request: its text form with every white-space character removed,
// cut to 40 characters. A false-like value means no barcode.
std::string barcode_of(const Json& v) {
  if (!truthy(v)) return "";
  std::u32string kept;
  for (char32_t c : utf8_decode(text_form(v)))
    if (!is_space(c)) kept.push_back(c);
  return s(utf8_encode(kept), 40);
}

// One of the four units of sale, spelt exactly; anything else is a piece.
std::string unit_of(const Json& v) {
  static const char* const units[] = {"ədəd", "kq", "litr", "porsiya"};
  if (v.is_string())
    for (const char* u : units)
      if (v.get_ref<const std::string&>() == u) return u;
  return "ədəd";
}

// The names the photo actions give files: [0-9a-f_]+ then ".jpg", nothing else. Only
// such names are ever removed, so a removal cannot leave the photo folder.
bool photo_name_form(const std::string& ph) {
  const std::string ext = ".jpg";
  if (ph.size() <= ext.size() || ph.compare(ph.size() - ext.size(), ext.size(), ext) != 0) return false;
  for (size_t k = 0; k + ext.size() < ph.size(); ++k) {
    char c = ph[k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::int64_t Store::next_product_pos() {
  Json mx = one("SELECT MAX(pos) FROM products WHERE active = 1");
  std::int64_t next = (mx.is_null() ? 0 : mx.get<std::int64_t>()) + 1;
  return next == 0 ? 1 : next;
}

void Store::remove_photo_file(const Json& ph) {
  if (!ph.is_string()) return;
  const std::string& name = ph.get_ref<const std::string&>();
  if (!photo_name_form(name)) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path file = platform::path_from_utf8(img_dir_) / name;
  // Only a file goes; a folder that happens to bear the name stays.
  if (fs::is_directory(fs::symlink_status(file, ec))) return;
  fs::remove(file, ec);  // a file that cannot be removed is left without a message
}

Json Store::a_product_save(const Json& i, const Caller&) {
  const Json& given = field(i, "p");
  const Json p = given.is_object() ? given : Json::object();

  std::string name = s(field(p, "name"), 80);
  if (name.empty()) throw ApiError("Malın adını yazın");
  std::string bc = barcode_of(field(p, "bc"));
  std::string unit = unit_of(field(p, "unit"));
  std::int64_t pid = product_number(field(p, "id")).value_or(0);

  // A product never conflicts with itself; a new one (pid 0) with every active one.
  if (!bc.empty() &&
      !one("SELECT 1 FROM products WHERE active = 1 AND barcode = ? AND id <> ?", {bc, pid}).is_null())
    throw ApiError("Bu barkod başqa malda var");

  double price = money(field(p, "price"));
  double cost = money(field(p, "cost"));
  std::string cat = s(field(p, "cat"), 40);
  int quick = truthy(field(p, "quick")) ? 1 : 0;
  std::string at = now();

  if (pid != 0) {
    // An edit names its row; a number that names no row changes nothing, and a retired
    // product is edited and stays retired.
    q("UPDATE products SET name = ?, price = ?, cost = ?, category = ?, barcode = ?, unit = ?, "
      "quick = ?, updated_at = ? WHERE id = ?",
      {name, price, cost, cat, bc, unit, quick, at, pid});
  } else {
    std::int64_t active = one("SELECT COUNT(*) FROM products WHERE active = 1").get<std::int64_t>();
    if (active >= MAX_PRODUCTS) throw ApiError("Mal sayı limiti: " + std::to_string(MAX_PRODUCTS));
    pid = q("INSERT INTO products(name, price, cost, category, barcode, unit, quick, updated_at, "
            "stock, pos) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?)",
            {name, price, cost, cat, bc, unit, quick, at, next_product_pos()})
              .lastrowid();
  }

  // The optional fields change only when the request names them (null included).
  struct Optional {
    const char* key;
    const char* column;
    int max;  // 0 for the flag
  };
  static const Optional optional[] = {
      {"ds", "descr", 200}, {"ru", "name_ru", 80}, {"en", "name_en", 80}, {"mn", "qr_menu", 0}};
  std::string sets;
  Args args;
  for (const Optional& o : optional) {
    if (!p.contains(o.key)) continue;
    const Json& v = field(p, o.key);
    if (!sets.empty()) sets += ", ";
    sets += std::string(o.column) + " = ?";
    if (o.max) args.emplace_back(s(v, static_cast<size_t>(o.max)));
    else args.emplace_back(truthy(v) ? 1 : 0);
  }
  if (!sets.empty()) {
    args.emplace_back(pid);
    q("UPDATE products SET " + sets + " WHERE id = ?", args);
  }

  Json r = products_reply(product_list());
  r["id"] = pid;
  return r;
}

Json Store::a_product_star(const Json& i, const Caller&) {
  std::int64_t pid = product_number_or_fail(field(i, "id"));
  q("UPDATE products SET quick = ?, updated_at = ? WHERE id = ?",
    {truthy(field(i, "quick")) ? 1 : 0, now(), pid});
  return products_reply(product_list());
}

Json Store::a_product_soldout(const Json& i, const Caller&) {
  std::int64_t pid = product_number_or_fail(field(i, "id"));
  q("UPDATE products SET soldout = ?, updated_at = ? WHERE id = ?",
    {truthy(field(i, "so")) ? 1 : 0, now(), pid});
  return products_reply(product_list());
}

Json Store::a_product_order(const Json& i, const Caller&) {
  const Json& given = field(i, "ids");
  // A fixed bound of the request, not the product limit.
  constexpr size_t looked_at = 1000;
  std::vector<std::int64_t> order;
  std::set<std::int64_t> seen;
  if (given.is_array()) {
    for (size_t k = 0; k < given.size() && k < looked_at; ++k) {
      auto n = whole_number(given[k]);
      if (n && seen.insert(*n).second) order.push_back(*n);
    }
  }
  // A number that names no product still uses up its position.
  for (size_t k = 0; k < order.size(); ++k)
    q("UPDATE products SET pos = ? WHERE id = ?", {static_cast<std::int64_t>(k + 1), order[k]});
  return products_reply(product_list());
}

Json Store::a_product_delete(const Json& i, const Caller&) {
  std::int64_t pid = product_number_or_fail(field(i, "id"));
  // The file goes before the row changes; it is not part of the transaction.
  remove_photo_file(one("SELECT photo FROM products WHERE id = ?", {pid}));
  q("UPDATE products SET active = 0, barcode = '', updated_at = ? WHERE id = ?", {now(), pid});
  return products_reply(product_list());
}

}  // namespace tovra
