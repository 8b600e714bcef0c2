#include "store/store.h"
namespace tovra {
Json Store::a_photo_save(const Json&, const Headers&, const std::string&) { throw ApiError("todo"); }
Json Store::a_photo_delete(const Json&, const Headers&, const std::string&) { throw ApiError("todo"); }
}
