#include "sales/sale_lines.h"

namespace tovra::sales {

void SaleLines::add(const std::string& sale_id, size_t position) {
  if (at_.emplace(sale_id, position).second) ids_.emplace_back(sale_id);
}

std::string SaleLines::placeholders() const {
  std::string out;
  for (size_t k = 0; k < ids_.size(); ++k) out += k ? ",?" : "?";
  return out;
}

}  // namespace tovra::sales
