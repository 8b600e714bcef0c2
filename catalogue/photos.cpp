// Product photos: a JPEG sent as a data URL is kept as a file in the photo folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "catalogue/reading.h"
#include "common/api_error.h"
#include "common/base64.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "platform/utf8_path.h"
#include "store/store.h"

namespace tovra {

using catalogue::product_number_or_fail;
using catalogue::products_reply;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view JPEG_DATA_URL = "data:image/jpeg;base64,";
constexpr size_t PHOTO_MIN_BYTES = 500;
constexpr size_t PHOTO_MAX_BYTES = 450000;

// The Base64 text of a JPEG data URL: the exact prefix, then one or more characters of
// the Base64 alphabet and "=" (no blanks, no line breaks). nullopt for anything else.
std::optional<std::string_view> jpeg_payload(const Json& data) {
  if (!data.is_string()) return std::nullopt;
  std::string_view t = data.get_ref<const std::string&>();
  if (t.size() <= JPEG_DATA_URL.size() || t.substr(0, JPEG_DATA_URL.size()) != JPEG_DATA_URL) return std::nullopt;
  std::string_view payload = t.substr(JPEG_DATA_URL.size());
  for (char c : payload) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '=';
    if (!ok) return std::nullopt;
  }
  return payload;
}

bool looks_like_jpeg(const std::string& bytes) {
  return bytes.size() >= PHOTO_MIN_BYTES && bytes.size() <= PHOTO_MAX_BYTES &&
         static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8 &&
         static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// Writes the whole file or fails; a partly written file is removed again, so a failed
// save leaves nothing behind.
void write_photo(const fs::path& file, const std::string& bytes) {
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (out) return;
  }
  std::error_code ec;
  fs::remove(file, ec);
  throw Failure(FailureKind::os, "photo cannot be written: " + platform::utf8_of(file));
}

}  // namespace

Json Store::a_photo_save(const Json& i, const Caller&) {
  std::int64_t pid = product_number_or_fail(field(i, "id"));
  auto row = q("SELECT photo FROM products WHERE id = ? AND active = 1", {pid}).fetchone();
  if (!row) throw ApiError("Mal tapılmadı");
  Json old_photo = (*row)["photo"];

  auto payload = jpeg_payload(field(i, "data"));
  if (!payload) throw ApiError("Şəkil oxunmadı");
  std::optional<std::string> bytes = base64_decode_strict(*payload);
  if (!bytes) throw ApiError("Şəkil səhvdir");
  if (!looks_like_jpeg(*bytes)) throw ApiError("Şəkil çox böyükdür və ya səhvdir");

  // Every save makes a new, unguessable name, so a till never shows a stale cached file.
  std::string name = "1_" + std::to_string(pid) + "_" + random_hex(4) + ".jpg";
  fs::path file = platform::path_from_utf8(img_dir_) / name;
  write_photo(file, *bytes);
  try {
    q("UPDATE products SET photo = ?, updated_at = ? WHERE id = ?", {name, now(), pid});
  } catch (...) {
    // The row keeps naming the old photo, so the old file must stay and the new go.
    std::error_code ec;
    fs::remove(file, ec);
    throw;
  }
  // Only once the row names the new file is the old one removed.
  if (old_photo != name) remove_photo_file(old_photo);
  return products_reply(product_list());
}

Json Store::a_photo_delete(const Json& i, const Caller&) {
  std::int64_t pid = product_number_or_fail(field(i, "id"));
  // Active or not: a retired product's name is cleared too.
  remove_photo_file(one("SELECT photo FROM products WHERE id = ?", {pid}));
  q("UPDATE products SET photo = '', updated_at = ? WHERE id = ?", {now(), pid});
  return products_reply(product_list());
}

}  // namespace tovra
