#include "sales/sale_lines.h"

#include "store/json_text.h"

namespace tovra::sales {

void SaleLines::add(const std::string& sale_id, size_t position) {
  if (at_.emplace(sale_id, position).second) ids_.push_back(sale_id);
}

std::string SaleLines::ids_text() const { return json_text(ids_, JsonStyle::Compact); }

}  // namespace tovra::sales
