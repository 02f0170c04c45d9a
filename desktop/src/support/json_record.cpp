#include "support/json_record.hpp"

#include <algorithm>
#include <set>

namespace brelvano::rec {
namespace {

// Builds the document like nlohmann's own DOM parser, but notes every object that
// receives a key twice instead of silently keeping the later value only, and puts an
// unreadable mark in place of the numbers (counted in the order met) that were out of
// range in an earlier pass.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictBuilder(Document& doc, const std::set<std::size_t>& out_of_range) : doc_(doc), out_of_range_(out_of_range) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return number(v); }
  bool number_unsigned(number_unsigned_t v) { return number(v); }
  bool number_float(number_float_t v, const string_t&) { return number(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    auto& object = *stack_.back();
    auto* raw = object.get_ptr<Json::object_t*>();
    if (raw->contains(k)) {
      auto& keys = doc_.duplicate_keys[raw];
      if (std::ranges::find(keys, k) == keys.end()) keys.push_back(k);
    }
    pending_ = &object[k];
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) {
    error_position_ = position;
    error_token_ = token;
    error_text_ = ex.what();
    // nlohmann's "number overflow": the token is a number, just too large for a double.
    out_of_range_error_ = ex.id == 406;
    return false;
  }

  std::size_t error_position() const { return error_position_; }
  const std::string& error_token() const { return error_token_; }
  const std::string& error_text() const { return error_text_; }
  bool too_deep() const { return too_deep_; }
  bool out_of_range_error() const { return out_of_range_error_; }
  std::size_t numbers() const { return numbers_; }

 private:
  // Values are copied and compared recursively, so a deeper document is refused
  // before it is built.
  bool open(Json&& container) {
    if (stack_.size() >= MAX_DEPTH) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  template <class V>
  bool number(V v) {
    if (!out_of_range_.contains(numbers_++)) return put(v);
    Json* mark = place(Json::array());
    doc_.unreadable.emplace(mark->get_ptr<const Json::array_t*>(), "number out of range");
    return true;
  }

  template <class V>
  bool put(V&& v) {
    place(Json(std::forward<V>(v)));
    return true;
  }
  Json* place(Json&& v) {
    if (stack_.empty()) {
      doc_.root = std::move(v);
      return &doc_.root;
    }
    auto& parent = *stack_.back();
    if (parent.is_array()) {
      parent.get_ptr<Json::array_t*>()->push_back(std::move(v));
      return &parent.get_ptr<Json::array_t*>()->back();
    }
    *pending_ = std::move(v);
    return pending_;
  }

  Document& doc_;
  const std::set<std::size_t>& out_of_range_;
  std::size_t numbers_ = 0;
  std::vector<Json*> stack_;
  Json* pending_ = nullptr;
  std::size_t error_position_ = 0;
  std::string error_token_;
  std::string error_text_;
  bool too_deep_ = false;
  bool out_of_range_error_ = false;
};

// Numbers out of range a document may hold before it counts as garbage: each one
// costs another pass.
constexpr std::size_t MAX_OUT_OF_RANGE = 16;

std::pair<std::size_t, std::size_t> line_and_column(std::string_view bytes, std::size_t position) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < position && i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

Read<Document> parse_document(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(std::string("byte-order mark at line 1 column 1"));
  // A number out of range ends nlohmann's parse. It is valid JSON all the same, so the
  // document is parsed again with a plain 0 of the same length in its place, which the
  // builder marks unreadable: it costs only what reads it.
  std::set<std::size_t> out_of_range;
  std::string patched;
  std::string_view text = bytes;
  for (;;) {
    Document doc;
    StrictBuilder builder(doc, out_of_range);
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
    if (ok) return doc;
    if (builder.too_deep()) return std::unexpected(fmt::format("nested deeper than {} levels", MAX_DEPTH));
    const std::string& token = builder.error_token();
    std::size_t end = builder.error_position();
    bool patchable = builder.out_of_range_error() && out_of_range.size() < MAX_OUT_OF_RANGE && !token.empty() &&
                     end >= token.size() && text.substr(end - token.size(), token.size()) == token;
    if (!patchable) {
      auto [line, column] = line_and_column(bytes, end ? end - 1 : 0);
      std::string message = builder.error_text();
      // nlohmann prefixes its messages with "[json.exception.parse_error.101] "; keep the rest.
      if (auto cut = message.find("] "); cut != std::string::npos) message.erase(0, cut + 2);
      return std::unexpected(fmt::format("{} at line {} column {}", message, line, column));
    }
    if (patched.empty()) patched.assign(bytes);
    patched.replace(end - token.size(), token.size(), "0" + std::string(token.size() - 1, ' '));
    text = patched;
    out_of_range.insert(builder.numbers());
  }
}

const std::vector<std::string>* Reader::duplicates(const Json& object) const {
  auto found = doc_.duplicate_keys.find(object.get_ptr<const Json::object_t*>());
  return found == doc_.duplicate_keys.end() ? nullptr : &found->second;
}

std::optional<std::string> Reader::unreadable(const Json& value) const {
  if (doc_.unreadable.empty() || !value.is_array()) return std::nullopt;
  auto found = doc_.unreadable.find(value.get_ptr<const Json::array_t*>());
  if (found == doc_.unreadable.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Reader::unreadable_within(const Json& value) const {
  if (doc_.unreadable.empty()) return std::nullopt;
  if (auto why = unreadable(value)) return why;
  if (!value.is_structured()) return std::nullopt;
  for (const auto& inner : value)
    if (auto why = unreadable_within(inner)) return why;
  return std::nullopt;
}

std::string Reader::fail(std::string_view what) const {
  if (path_.empty()) return std::string(what);
  return fmt::format("{} at {}", what, path_);
}

void Reader::push(std::string_view segment) {
  marks_.push_back(path_.size());
  if (!path_.empty()) path_ += '.';
  path_ += segment;
}

void Reader::push(std::size_t index) {
  marks_.push_back(path_.size());
  path_ += fmt::format("[{}]", index);
}

void Reader::pop() {
  path_.resize(marks_.back());
  marks_.pop_back();
}

std::string_view type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string dump_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

void append_indented(std::string& out, std::string_view pretty) {
  for (char c : pretty) {
    out += c;
    if (c == '\n') out += "  ";
  }
}

std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string dump_sorted(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace brelvano::rec
