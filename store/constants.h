#pragma once
// Constants of the shop server.
#include <cstddef>

namespace tovra {

constexpr int ACC = 1;              // the one business this database holds
constexpr int SESSION_DAYS = 180;   // lifetime of a device session
constexpr int MAX_PRODUCTS = 1000;  // most active products
constexpr int MAX_STAFF = 20;       // most active staff members
constexpr size_t MIN_PASSWORD_LENGTH = 6;  // the owner's password, in characters
constexpr const char* SITE_API = TOVRA_SITE_API;  // the hosted edition's JSON endpoint
constexpr const char* SITE_WEB = TOVRA_SITE_WEB;  // where owners use the hosted till
// Seconds one whole exchange with the hosted edition (connecting, sending, the whole
// reply) may take, however steadily the bytes come: a reply trickled just inside the
// silence limit would hold the push lock, or the window waiting for a re-link, without
// end. A push of 300 sales of 50 lines or the largest log-in reply takes well under this
// on a slow line.
constexpr double SITE_DEADLINE_SECONDS = 120;
constexpr const char* VERSION = TOVRA_VERSION;
constexpr const char* PRODUCT_TITLE = "Velmora Tovra";

// The most settings a shop holds, as top-level keys and as the text they are stored in.
// A shop's settings are a few dozen keys and some kilobytes (its categories, three
// kitchen stations, twenty couriers, perhaps a logo); every request of a till reads
// them and every boot reply carries them. A hosted account that brings more is refused.
constexpr size_t MAX_SETTINGS_KEYS = 1000;
constexpr size_t MAX_SETTINGS_BYTES = 1024 * 1024;

}  // namespace tovra
