#include "common/json_read.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/key_index.h"
#include "common/text.h"

namespace tovra {

namespace {

using Object = Json::object_t;
using Array = Json::array_t;
// An ordered object is a vector of members; members are appended to it directly so that
// no insert searches the keys already there.
using Members = Object::Container;

// Small objects are searched key by key; from this many members on, an object being
// read gets a hash index of its keys.
constexpr size_t INDEX_FROM = 8;

struct MemberKey {
  const Members* members;
  std::string_view operator()(size_t i) const { return (*members)[i].first; }
};
using MemberIndex = KeyIndex<MemberKey>;

// Builds the value from the parser's events, as the library's own builder does but with
// keys found through an index and nesting counted. Each value is made in its place (the
// root, an object's member, an array's end), never built aside and moved there: a body
// of deeply nested arrays is little else than such values.
class Builder : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(int max_depth) : max_depth_(max_depth) {}

  Json take() { return std::move(root_); }

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::value_t::object); }
  bool start_array(std::size_t) override { return open(Json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = stack_.back();
    Members& members = *f.members;
    const size_t next = members.size();
    size_t at = f.index ? f.index->insert(k, next) : linear_find(members, k);
    if (at == MemberIndex::npos) at = next;
    // A repeated key keeps its first place; the value that follows replaces the old.
    if (at == next) {
      members.emplace_back(std::move(k), Json());
      if (!f.index && members.size() >= INDEX_FROM)
        f.index = std::make_unique<MemberIndex>(MemberKey{&members}, members.size());
    }
    f.slot = &members[at].second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    Array* items = nullptr;      // the open array, or null for an object
    Members* members = nullptr;  // the open object, or null for an array
    Json* slot = nullptr;        // an object's member whose key was just read
    std::unique_ptr<MemberIndex> index;
  };

  static size_t linear_find(const Members& members, std::string_view k) {
    for (size_t i = 0; i < members.size(); ++i)
      if (members[i].first == k) return i;
    return MemberIndex::npos;
  }

  // Makes the next value from `v` where it goes: the root, the member just keyed or the
  // array's end.
  template <class V>
  Json* place(V&& v) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Frame& f = stack_.back();
    if (f.items) return &f.items->emplace_back(std::forward<V>(v));
    *f.slot = Json(std::forward<V>(v));
    return f.slot;
  }

  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }

  bool open(Json::value_t kind) {
    if (static_cast<int>(stack_.size()) >= max_depth_) return false;
    Json* at = place(kind);
    // Members of the new value are added to its own storage, never to its parent's, so
    // the pointers stay valid while it is open.
    Frame f;
    if (kind == Json::value_t::array) f.items = &at->get_ref<Array&>();
    else f.members = &at->get_ref<Object&>();
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  int max_depth_;
  Json root_;
  std::vector<Frame> stack_;
};

}  // namespace

std::optional<Json> read_json(std::string_view text, int max_depth) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF" || !utf8_valid(text)) return std::nullopt;
  Builder builder(max_depth);
  if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                       /*strict=*/true))
    return std::nullopt;
  return builder.take();
}

void lay_over(Json& base, Json over, std::initializer_list<std::string_view> skipped) {
  Members& members = base.get_ref<Object&>();
  MemberIndex index(MemberKey{&members}, members.size());
  for (auto& [key, value] : over.get_ref<Object&>()) {
    if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) continue;
    const size_t next = members.size();
    size_t at = index.insert(key, next);
    if (at == next) members.emplace_back(key, std::move(value));
    else members[at].second = std::move(value);
  }
}

}  // namespace tovra
