// The Store's typed reads and writes of single stored values, each naming its meta key
// once, for callers outside the Store (the window) that would otherwise spell keys.
#include "store/meta_keys.h"
#include "store/store.h"

namespace tovra {

std::string Store::shop_name() { return meta(meta_key::BIZ); }
std::string Store::owner_phone() { return meta(meta_key::PHONE); }
std::string Store::site_token() { return meta(meta_key::SITE_TOKEN); }
std::string Store::last_push_time() { return meta(meta_key::LAST_PUSH); }
std::string Store::last_pull_time() { return meta(meta_key::LAST_PULL); }
std::string Store::push_error() { return meta(meta_key::PUSH_ERR); }
std::string Store::last_backup_time() { return meta(meta_key::LAST_BACKUP); }
std::string Store::chosen_printer() { return meta(meta_key::PRINTER); }
void Store::choose_printer(const std::string& name) { set_meta(meta_key::PRINTER, name); }
std::string Store::shown_address() { return meta(meta_key::QR_URL); }
void Store::show_address(const std::string& url) { set_meta(meta_key::QR_URL, url); }

}  // namespace tovra
