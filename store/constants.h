#pragma once
// Constants of the shop server.

namespace tovra {

constexpr int ACC = 1;              // the one business this database holds
constexpr int SESSION_DAYS = 180;   // lifetime of a device session
constexpr int MAX_PRODUCTS = 1000;  // most active products
constexpr int MAX_STAFF = 20;       // most active staff members
constexpr const char* SITE_API = TOVRA_SITE_API;  // the hosted edition's JSON endpoint
constexpr const char* SITE_WEB = TOVRA_SITE_WEB;  // where owners use the hosted till
constexpr const char* VERSION = TOVRA_VERSION;
constexpr const char* PRODUCT_TITLE = "Velmora Tovra";

}  // namespace tovra
