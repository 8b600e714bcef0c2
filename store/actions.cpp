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
      {"product_save", &Store::a_product_save},        // owner
      {"product_bulk", &Store::a_product_bulk},        // owner
      {"product_star", &Store::a_product_star},        // owner
      {"product_soldout", &Store::a_product_soldout},  // any staff
      {"product_order", &Store::a_product_order},      // owner
      {"product_delete", &Store::a_product_delete},    // owner
      {"photo_save", &Store::a_photo_save},            // owner
      {"photo_delete", &Store::a_photo_delete},        // owner
      {"receipt_save", &Store::a_receipt_save},        // owner
      {"receipts", &Store::a_receipts},                // owner
      {"receipt_void", &Store::a_receipt_void},        // owner
      {"stock_set", &Store::a_stock_set},              // owner

      // sales, kitchen, day close, reports, QR menu
      // - sales upload, kitchen, day close
      {"sync", &Store::a_sync},                    // session only
      {"sale_void", &Store::a_sale_void},          // owner
      {"kitchen", &Store::a_kitchen},              // session only
      {"kitchen_done", &Store::a_kitchen_done},    // session only
      {"printers_save", &Store::a_printers_save},  // owner
      {"z_status", &Store::a_z_status},            // any staff
      {"z_close", &Store::a_z_close},              // any staff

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
