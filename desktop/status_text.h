#pragma once
// The texts of the status screen's side cards and phone card, worked out from stored
// values. Qt-free, so every rule is tested without a window.
#include <cstdint>
#include <string>
#include <vector>

namespace tovra::desktop {

// Today's takings: "125.50 ₼  ·  14 çek".
std::string takings_text(std::int64_t count, double total);

// "Qoşulan cihazlar: " and the number of non-empty entries; with any, two blanks and the
// first four in parentheses, joined by ", ".
std::string devices_text(const std::vector<std::string>& ips);

// Characters `from` to `to` of `text`, counted from 1 and both included; shorter text
// gives what there is. Stored times are cut this way for display.
std::string chars(const std::string& text, size_t from, size_t to);

// A stored time text ("%Y-%m-%d %H:%M:%S") as its hours and minutes, followed by
// " (DD.MM)" when its date is not `today` ("%Y-%m-%d").
std::string stored_clock(const std::string& stored, const std::string& today);

// What the cloud card reads of the store.
struct CloudState {
  std::string site_token{};
  std::string last_push{};
  std::string last_pull{};
  std::string push_err{};
  std::int64_t pending = 0;  // records the hosted edition has not confirmed
};

// The cloud card: the not-linked text alone, or the last push, the waiting records
// (with the offline mark), the last pull and the phone line. `site_web` is where
// owners open the hosted till.
std::string cloud_text(const CloudState& c, const std::string& today, const std::string& site_web);

// The backup card: the last copy (or none yet) and the folder that holds the copies.
std::string backup_text(const std::string& last_backup, const std::string& backups_dir);

// An address button's caption: the address without "http://" and trailing "/".
std::string url_caption(const std::string& url);

// The address the QR code shows: the stored choice when the list offers it, else the
// list's first address; empty for an empty list.
std::string url_to_show(const std::vector<std::string>& urls, const std::string& stored);

// The hint under the address for a list of `count` addresses.
std::string url_hint_text(size_t count);

}  // namespace tovra::desktop

namespace tovra::desktop {

// The phone card while the PC has no address for phones: the four lines in the QR
// code's place.
inline constexpr const char* WAITING_TEXT =
    "📶\nŞəbəkə gözlənilir…\nKompüter Wi-Fi-a və ya kabelə qoşulan kimi\nQR kod burada görünəcək";

// Shown in the QR code's place when the code cannot be drawn.
inline constexpr const char* QR_FAILURE_TEXT = "(QR üçün libqrencode paketi lazımdır)";

}  // namespace tovra::desktop
