#pragma once
// The keys of the `meta` table, the shop's single values. Every reader and writer names
// a key through these constants, so a mistyped key fails to compile instead of reading
// back empty. The texts are the stored names: changing one orphans existing databases.
namespace tovra::meta_key {

// The account, set at set-up or by a link with the hosted edition.
inline constexpr const char* PHONE = "phone";          // the owner's phone, digits only
inline constexpr const char* PASS_HASH = "pass_hash";  // the owner's password hash
inline constexpr const char* BIZ = "biz";              // the shop's name
inline constexpr const char* OWNER = "owner";          // the owner's name
inline constexpr const char* SALT = "salt";            // the salt of every staff PIN hash
inline constexpr const char* SETTINGS = "settings";    // the shop's settings, JSON text

// The hosted-edition link and its push and pull cycle.
inline constexpr const char* SITE_TOKEN = "site_token";      // empty: not linked
inline constexpr const char* PROD_HASH = "prod_hash";        // the catalogue as last sent
inline constexpr const char* PULL_ACK = "pull_ack";          // pulled sales to confirm
inline constexpr const char* PUSH_PING = "push_ping";        // epoch seconds of the last push
inline constexpr const char* LAST_PUSH = "last_push";        // local time of the last push
inline constexpr const char* PUSH_ERR = "push_err";          // why the last push failed
inline constexpr const char* LAST_PULL = "last_pull";        // local time of the last pull
inline constexpr const char* PULLED_TOTAL = "pulled_total";  // sales pulled in all

// This PC's own choices.
inline constexpr const char* LAST_BACKUP = "last_backup";  // local time of the last backup
inline constexpr const char* PRINTER = "printer";          // the chosen printer
inline constexpr const char* QR_URL = "qr_url";            // the till address the window shows

}  // namespace tovra::meta_key
