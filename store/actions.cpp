/*
 * Binds each action name to the Store method that answers it, the access level its caller needs,
 * whether it runs in a transaction and, for log-in and password change, a step to run beforehand.
 * The rows are constant and last as long as the program. Callers get either the whole table or one
 * row looked up by name through an index built on first use; both refer to the same rows, and
 * nothing is copied.
 */
#include "store/actions.h"

#include <map>

namespace tovra {

namespace {

constexpr Access none = Access::none, session = Access::session, staff = Access::staff, owner = Access::owner;

// Every action a till can call.
const Action kActions[] = {
    // name               handler                   access   in transaction, prepare
    // log-in, boot reply and account
    {"login",           &Store::a_login,           none,    true, &Store::prepare_login},
    {"logout",          &Store::a_logout,          none,    true},
    {"boot",            &Store::a_boot,            session, true},
    {"signup",          &Store::a_signup,          none,    true},
    {"email_save",      &Store::a_email_save,      none,    true},
    {"email_send",      &Store::a_email_save,      none,    true},
    // staff, password and settings
    {"staff_save",      &Store::a_staff_save,      owner,   true},
    {"staff_delete",    &Store::a_staff_delete,    owner,   true},
    {"pass_change",     &Store::a_pass_change,     owner,   true, &Store::prepare_pass_change},
    {"settings_save",   &Store::a_settings_save,   owner,   true},
    // catalogue and stock
    {"product_save",    &Store::a_product_save,    owner,   true},
    {"product_bulk",    &Store::a_product_bulk,    owner,   true},
    {"product_star",    &Store::a_product_star,    owner,   true},
    {"product_order",   &Store::a_product_order,   owner,   true},
    {"product_delete",  &Store::a_product_delete,  owner,   true},
    {"product_soldout", &Store::a_product_soldout, staff,   true},
    {"photo_save",      &Store::a_photo_save,      owner,   true},
    {"photo_delete",    &Store::a_photo_delete,    owner,   true},
    {"receipt_save",    &Store::a_receipt_save,    owner,   true},
    {"receipts",        &Store::a_receipts,        owner,   true},
    {"receipt_void",    &Store::a_receipt_void,    owner,   true},
    {"stock_set",       &Store::a_stock_set,       owner,   true},
    // sales upload, kitchen, day close
    {"sync",            &Store::a_sync,            session, true},
    {"sale_void",       &Store::a_sale_void,       owner,   true},
    {"z_status",        &Store::a_z_status,        staff,   true},
    {"z_close",         &Store::a_z_close,         staff,   true},
    {"kitchen",         &Store::a_kitchen,         session, true},
    {"kitchen_done",    &Store::a_kitchen_done,    session, true},
    {"printers_save",   &Store::a_printers_save,   owner,   true},
    // reports and QR menu
    {"report",          &Store::a_report,          staff,   false},  // reads in steps
    {"qr_poll",         &Store::a_qr_poll,         session, true},
    {"qr_act",          &Store::a_qr_act,          session, true},
    {"qr_stats",        &Store::a_qr_stats,        session, true},
    {"qr_save",         &Store::a_qr_save,         none,    true},
    // printing
    {"print",           &Store::a_print,           session, false},
    {"printers",        &Store::a_printers,        session, false},
};

}  // namespace

// The span points straight at the table, so it stays valid for the whole run and keeps the order
// of the rows.
std::span<const Action> actions() { return kActions; }

// The match is exact, letter case included: "login" finds its row, "Login" gives nullptr, so a
// caller has to test the result before using it.
const Action* find_action(std::string_view name) {
  // Built once, even when several threads make the first call together, and only read afterwards,
  // so lookups need no lock. Keys and values point into the constant table, which outlives every
  // use of them.
  static const std::map<std::string_view, const Action*, std::less<>> by_name = [] {
    std::map<std::string_view, const Action*, std::less<>> m;
    // emplace keeps the first row of a repeated name; a second one would still be listed by
    // actions() but never found here.
    for (const Action& a : kActions) m.emplace(a.name, &a);
    return m;
  }();
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

}  // namespace tovra
