#include "store/actions.h"

namespace tovra {

Handler find_action(std::string_view name) {
  // Every action a till can call. Access is checked first by each handler itself.
  static const std::map<std::string_view, Handler, std::less<>> table = {
      // log-in, boot reply and account
      {"login", &Store::a_login},
      {"logout", &Store::a_logout},
      {"boot", &Store::a_boot},
      {"signup", &Store::a_signup},
      {"email_save", &Store::a_email_save},
      {"email_send", &Store::a_email_save},
      // staff, password and settings
      {"staff_save", &Store::a_staff_save},
      {"staff_delete", &Store::a_staff_delete},
      {"pass_change", &Store::a_pass_change},
      {"settings_save", &Store::a_settings_save},

      // catalogue and stock

      // sales, kitchen, day close, reports, QR menu

      // reports and QR menu
      {"report", &Store::a_report},
      {"qr_poll", &Store::a_qr_poll},
      {"qr_act", &Store::a_qr_act},
      {"qr_stats", &Store::a_qr_stats},
      {"qr_save", &Store::a_qr_save},

  };
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace tovra
