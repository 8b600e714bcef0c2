// The texts of the status screen worked out from stored values, without a window.
#include "desktop/status_text.h"

#include <gtest/gtest.h>

namespace tovra::desktop {
namespace {

TEST(StatusText, TakingsShowTwoDecimalsAndTheCount) {
  EXPECT_EQ(takings_text(14, 125.5), "125.50 ₼  ·  14 çek");
  EXPECT_EQ(takings_text(0, 0), "0.00 ₼  ·  0 çek");
  EXPECT_EQ(takings_text(1, 0.1), "0.10 ₼  ·  1 çek");
  EXPECT_EQ(takings_text(200000, 1234567.89), "1234567.89 ₼  ·  200000 çek");
  // Takings of one sale near the largest amount a number holds: every digit of it.
  EXPECT_EQ(takings_text(1, 1e308),
            "100000000000000001097906362944045541740492309677311846336810682903157585404911491537163328978494688"
            "899061249669721172515611590283743140088328307009198146046031271664502933027185697489699588559043338"
            "384466165001178426897626212945177628091195786707458122783970171784415105291802893207873272974885715"
            "430223118336.00 ₼  ·  1 çek");
}

TEST(StatusText, DevicesListTheFirstFourAndCountAll) {
  struct Case {
    std::vector<std::string> ips;
    std::string text;
  } cases[] = {
      {{}, "Qoşulan cihazlar: 0"},
      {{"192.168.1.7"}, "Qoşulan cihazlar: 1  (192.168.1.7)"},
      {{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"},
       "Qoşulan cihazlar: 6  (10.0.0.1, 10.0.0.2, 10.0.0.3, 10.0.0.4)"},
      // An empty address (a request without a client address) is no device.
      {{"", "10.0.0.9"}, "Qoşulan cihazlar: 1  (10.0.0.9)"},
      {{""}, "Qoşulan cihazlar: 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(devices_text(c.ips), c.text);
}

TEST(StatusText, CharsCutsByCharacterCountedFromOne) {
  EXPECT_EQ(chars("2026-12-14 09:05:33", 12, 16), "09:05");
  EXPECT_EQ(chars("2026-12-14 09:05:33", 1, 16), "2026-12-14 09:05");
  EXPECT_EQ(chars("2026-12-14 09", 12, 16), "09");  // shorter text: what there is
  EXPECT_EQ(chars("2026", 12, 16), "");
  EXPECT_EQ(chars("ş1ç2ə3", 2, 4), "1ç2");  // characters, not bytes
}

TEST(StatusText, StoredTimesShowTheDateOnlyWhenNotToday) {
  EXPECT_EQ(stored_clock("2026-12-14 09:05:33", "2026-12-14"), "09:05");
  EXPECT_EQ(stored_clock("2026-12-14 09:05:33", "2026-12-15"), "09:05 (14.12)");
  EXPECT_EQ(stored_clock("2025-01-03 23:59:59", "2026-01-03"), "23:59 (03.01)");
}

constexpr const char* WEB = "tovra.example.az/kassa";
constexpr const char* PHONE_LINE = "\nTelefonda: tovra.example.az/kassa — eyni nömrə və şifrə (satış da edə bilər)";

TEST(StatusText, CloudCardWhenNotLinkedIsOneTextAlone) {
  const std::string not_linked =
      "💻 Yalnız bu kompüterdə işləyir. Uzaqdan nəzarət üçün tovra.example.az/kassa-da eyni nömrə ilə hesab "
      "açıb \"🔗 Hesab\" ilə bağlayın.";
  EXPECT_EQ(cloud_text({}, "2026-12-14", WEB), not_linked);
  // A shop whose token the hosted edition refused keeps its old times and waiting count.
  CloudState dropped{.site_token = "", .last_push = "2026-12-14 09:05:33", .last_pull = "2026-12-14 09:00:00",
                     .push_err = "2026-12-14 09:10 Yenidən daxil olun", .pending = 7};
  EXPECT_EQ(cloud_text(dropped, "2026-12-14", WEB), not_linked);
}

TEST(StatusText, CloudCardWhenLinked) {
  const std::string today = "2026-12-14";
  struct Case {
    CloudState c;
    std::string text;
  } cases[] = {
      {{.site_token = "t", .pending = 5}, "🌐 Uzaqdan nəzarət: hələ göndərilməyib\nGözləyir: 5" + std::string(PHONE_LINE)},
      {{.site_token = "t", .last_push = "2026-12-14 09:05:33"},
       "🌐 Uzaqdan nəzarət: son göndəriş 09:05\nGözləyir: 0" + std::string(PHONE_LINE)},
      {{.site_token = "t", .last_push = "2026-12-13 09:05:33"},
       "🌐 Uzaqdan nəzarət: son göndəriş 09:05 (13.12)\nGözləyir: 0" + std::string(PHONE_LINE)},
      // A failure recorded with nothing left to send is no longer news.
      {{.site_token = "t", .last_push = "2026-12-14 09:05:33", .push_err = "2026-12-14 09:06 x", .pending = 0},
       "🌐 Uzaqdan nəzarət: son göndəriş 09:05\nGözləyir: 0" + std::string(PHONE_LINE)},
      {{.site_token = "t", .last_push = "2026-12-14 09:05:33", .push_err = "2026-12-14 09:06 x", .pending = 3},
       "🌐 Uzaqdan nəzarət: son göndəriş 09:05\nGözləyir: 3  ·  internet yoxdur" + std::string(PHONE_LINE)},
      {{.site_token = "t", .last_push = "2026-12-14 09:05:33", .last_pull = "2026-12-12 21:40:00", .pending = 1},
       "🌐 Uzaqdan nəzarət: son göndəriş 09:05\nGözləyir: 1\n📲 İnternetdən gələn satış: son 21:40 (12.12)" +
           std::string(PHONE_LINE)},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_text(c.c, today, WEB), c.text);
}

TEST(StatusText, BackupCardShowsTheLastCopyToTheMinuteAndTheFolder) {
  EXPECT_EQ(backup_text("", "/srv/data/backups"), "Nüsxə hələ alınmayıb\nNüsxələr: /srv/data/backups");
  EXPECT_EQ(backup_text("2026-12-14 18:05:12", "/srv/data/backups"),
            "Son nüsxə: 2026-12-14 18:05\nNüsxələr: /srv/data/backups");
}

TEST(StatusText, AddressCaptionDropsTheSchemeAndTrailingSlashes) {
  EXPECT_EQ(url_caption("http://192.168.1.20:8790/"), "192.168.1.20:8790");
  EXPECT_EQ(url_caption("http://10.0.0.2:8790//"), "10.0.0.2:8790");
  EXPECT_EQ(url_caption("10.0.0.2:8790"), "10.0.0.2:8790");
}

TEST(StatusText, TheStoredChoiceIsShownOnlyWhileOffered) {
  const std::vector<std::string> urls = {"http://192.168.1.20:8790/", "http://10.0.0.2:8790/"};
  EXPECT_EQ(url_to_show(urls, ""), urls[0]);
  EXPECT_EQ(url_to_show(urls, "http://10.0.0.2:8790/"), urls[1]);
  EXPECT_EQ(url_to_show(urls, "http://172.16.0.9:8790/"), urls[0]);
  EXPECT_EQ(url_to_show(urls, "10.0.0.2:8790"), urls[0]);  // exactly one of the list, nothing looser
  EXPECT_EQ(url_to_show({}, "http://10.0.0.2:8790/"), "");
}

TEST(StatusText, HintFollowsTheNumberOfAddresses) {
  EXPECT_EQ(url_hint_text(0), "Bu kompüterdə kassa: \"🖥 Kassanı aç\" — internet / Wi-Fi lazım deyil");
  EXPECT_EQ(url_hint_text(1), "Telefon bu kompüterlə eyni Wi-Fi şəbəkəsində olmalıdır");
  EXPECT_EQ(url_hint_text(5), "Telefon açmırsa — başqa ünvanı seçin (telefonla eyni Wi-Fi şəbəkəsi):");
}

}  // namespace
}  // namespace tovra::desktop
