#include "store/json_read.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/text.h"

namespace tovra {

namespace {

using Object = Json::object_t;
// An ordered object is a vector of members; members are appended to it directly so that
// no insert searches the keys already there.
using Members = std::vector<Object::value_type, Object::allocator_type>;

// Small objects are searched key by key; from this many members on, an object being
// read gets a hash index of its keys.
constexpr size_t INDEX_FROM = 8;

// A hash set of member positions, looked up by key text.
class KeyIndex {
 public:
  explicit KeyIndex(const Members& members)
      : set_(0, Hash{&members}, Equal{&members}) {
    set_.reserve(members.size() * 2);
    for (size_t i = 0; i < members.size(); ++i) set_.insert(i);
  }
  // The position of `key`, or npos.
  size_t find(std::string_view key) const {
    auto it = set_.find(key);
    return it == set_.end() ? npos : *it;
  }
  void add(size_t position) { set_.insert(position); }
  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  struct Hash {
    using is_transparent = void;
    const Members* members;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    size_t operator()(size_t i) const { return (*this)((*members)[i].first); }
  };
  struct Equal {
    using is_transparent = void;
    const Members* members;
    std::string_view at(size_t i) const { return (*members)[i].first; }
    static std::string_view at(std::string_view key) { return key; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return at(a) == at(b);
    }
  };
  std::unordered_set<size_t, Hash, Equal> set_;
};

// Builds the value from the parser's events, as the library's own builder does but with
// keys found through an index and nesting counted.
class Builder : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(int max_depth) : max_depth_(max_depth) {}

  Json take() { return std::move(root_); }

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = stack_.back();
    Members& members = f.value->get_ref<Object&>();
    size_t at = f.index ? f.index->find(k) : linear_find(members, k);
    if (at != KeyIndex::npos) {
      // A repeated key keeps its first place; the value that follows replaces the old.
      f.slot = &members[at].second;
      return true;
    }
    members.emplace_back(std::move(k), Json());
    if (f.index) f.index->add(members.size() - 1);
    else if (members.size() >= INDEX_FROM) f.index = std::make_unique<KeyIndex>(members);
    f.slot = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    Json* value;
    Json* slot = nullptr;  // an object's member whose key was just read
    std::unique_ptr<KeyIndex> index;
  };

  static size_t linear_find(const Members& members, std::string_view k) {
    for (size_t i = 0; i < members.size(); ++i)
      if (members[i].first == k) return i;
    return KeyIndex::npos;
  }

  // Where the next value goes: the root, the member just keyed or the array's end.
  Json* place() {
    if (stack_.empty()) return &root_;
    Frame& f = stack_.back();
    if (f.value->is_object()) return f.slot;
    auto& items = f.value->get_ref<Json::array_t&>();
    items.emplace_back();
    return &items.back();
  }

  bool put(Json v) {
    *place() = std::move(v);
    return true;
  }

  bool open(Json empty) {
    if (static_cast<int>(stack_.size()) >= max_depth_) return false;
    Json* at = place();
    *at = std::move(empty);
    // Members of the new value are added to its own storage, never to its parent's, so
    // the pointer stays valid while it is open.
    stack_.push_back(Frame{at, nullptr, nullptr});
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

}  // namespace tovra
