/*
 * Turns stored counts, times and addresses into the lines of the status cards, keeping no state
 * between calls. Stored times are cut by character position in chars; stored_clock builds on that
 * to add the date when it differs from today, and cloud_text uses it for both push and pull. An
 * empty string stands for a value not there yet and selects its own wording.
 */
#include "desktop/status_text.h"

#include <algorithm>

#include "common/numbers.h"
#include "common/text.h"

namespace tovra::desktop {

std::string takings_text(std::int64_t count, double total) {
  return fixed_text(total, 2) + " ₼  ·  " + std::to_string(count) + " çek";
}

std::string devices_text(const std::vector<std::string>& ips) {
  std::vector<std::string> seen;
  // Repeated addresses are not merged: each counts and can take one of the four listed places.
  for (const auto& ip : ips)
    if (!ip.empty()) seen.push_back(ip);
  std::string out = "Qoşulan cihazlar: " + std::to_string(seen.size());
  if (seen.empty()) return out;
  out += "  (";
  for (size_t i = 0; i < seen.size() && i < 4; ++i) out += (i ? ", " : "") + seen[i];
  return out + ")";
}

std::string chars(const std::string& text, size_t from, size_t to) {
  std::u32string cps = utf8_decode(text);
  // Positions are unsigned, so 0 would wrap in from - 1, and a start past the end would make
  // substr throw. A `to` beyond the text is fine, since substr stops at the end.
  if (from < 1 || from > cps.size() || to < from) return "";
  return utf8_encode(std::u32string_view(cps).substr(from - 1, to - from + 1));
}

std::string stored_clock(const std::string& stored, const std::string& today) {
  // With today "2024-05-08", "2024-05-07 14:30:00" gives "14:30 (07.05)"; on the same day just
  // "14:30".
  std::string out = chars(stored, 12, 16);
  if (chars(stored, 1, 10) != today)
    out += " (" + chars(stored, 9, 10) + "." + chars(stored, 6, 7) + ")";
  return out;
}

std::string cloud_text(const CloudState& c, const std::string& today, const std::string& site_web) {
  if (c.site_token.empty())
    return "💻 Yalnız bu kompüterdə işləyir. Uzaqdan nəzarət üçün " + site_web +
           "-da eyni nömrə ilə hesab açıb \"🔗 Hesab\" ilə bağlayın.";
  std::string out = c.last_push.empty() ? "🌐 Uzaqdan nəzarət: hələ göndərilməyib"
                                        : "🌐 Uzaqdan nəzarət: son göndəriş " + stored_clock(c.last_push, today);
  out += "\nGözləyir: " + std::to_string(c.pending);
  // An old failure matters only while something still waits to go up.
  if (!c.push_err.empty() && c.pending != 0) out += "  ·  internet yoxdur";
  if (!c.last_pull.empty()) out += "\n📲 İnternetdən gələn satış: son " + stored_clock(c.last_pull, today);
  return out + "\nTelefonda: " + site_web + " — eyni nömrə və şifrə (satış da edə bilər)";
}

std::string backup_text(const std::string& last_backup, const std::string& backups_dir) {
  // Sixteen characters keep the date, hours and minutes and drop the seconds.
  std::string out = last_backup.empty() ? "Nüsxə hələ alınmayıb" : "Son nüsxə: " + chars(last_backup, 1, 16);
  return out + "\nNüsxələr: " + backups_dir;
}

std::string url_caption(const std::string& url) {
  std::string out = url.rfind("http://", 0) == 0 ? url.substr(7) : url;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string url_to_show(const std::vector<std::string>& urls, const std::string& stored) {
  if (urls.empty()) return "";
  return std::find(urls.begin(), urls.end(), stored) != urls.end() ? stored : urls.front();
}

std::string url_hint_text(size_t count) {
  if (count == 0) return "Bu kompüterdə kassa: \"🖥 Kassanı aç\" — internet / Wi-Fi lazım deyil";
  if (count > 1) return "Telefon açmırsa — başqa ünvanı seçin (telefonla eyni Wi-Fi şəbəkəsi):";
  return "Telefon bu kompüterlə eyni Wi-Fi şəbəkəsində olmalıdır";
}

}  // namespace tovra::desktop
