#include "support/json_record.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

namespace brelvano::rec {
namespace {

// Builds the document like nlohmann's own DOM parser, but notes every object that
// receives a key twice instead of silently keeping the later value only, and puts an
// unreadable mark in place of the numbers (counted in the order met) that were found out
// of range before the pass. The notes are kept by the values' addresses, so they name
// only values in the tree.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictBuilder(Document& doc, const std::set<std::size_t>& out_of_range) : doc_(doc), out_of_range_(out_of_range) {
    doubled_.reserve(MAX_DEPTH);
  }

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return number(v); }
  bool number_unsigned(number_unsigned_t v) { return number(v); }
  bool number_float(number_float_t v, const string_t&) { return number(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    auto* raw = stack_.back()->get_ptr<Json::object_t*>();
    auto [at, first] = raw->try_emplace(k);
    if (!first) {
      // The earlier value is freed once the later one takes its place, and a value built
      // after it may get its address: its notes go with it.
      forget_notes(at->second);
      // Looked up in a set, not in the list: a row may hold many thousands of them.
      if (doubled_.back().insert(at->first).second) doc_.duplicate_keys[raw].push_back(k);
    }
    pending_ = &at->second;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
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
    doubled_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    doubled_.pop_back();
    return true;
  }

  // Each replaced value is walked once: all the walks together visit each value at most once.
  void forget_notes(const Json& value) {
    if (doc_.duplicate_keys.empty() && doc_.unreadable.empty()) return;
    if (value.is_object()) {
      doc_.duplicate_keys.erase(value.get_ptr<const Json::object_t*>());
    } else if (value.is_array()) {
      doc_.unreadable.erase(value.get_ptr<const Json::array_t*>());
    } else {
      return;
    }
    for (const auto& inner : value) forget_notes(inner);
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
  // For each open container, the keys it got twice so far: views of its own keys, which
  // stay where they are while it is open.
  std::vector<std::unordered_set<std::string_view>> doubled_;
  Json* pending_ = nullptr;
  std::size_t error_position_ = 0;
  std::string error_token_;
  std::string error_text_;
  bool too_deep_ = false;
  bool out_of_range_error_ = false;
};

// The line and the column of the byte at `position`, both counted from 1.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view bytes, std::size_t position) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < position && i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

bool json_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t json_digits_end(std::string_view text, std::size_t at) {
  while (at < text.size() && json_digit(text[at])) ++at;
  return at;
}

// The end of the number that starts at `at`, by JSON's grammar as nlohmann's lexer reads
// it; none where that lexer stops with an error.
std::optional<std::size_t> json_number_end(std::string_view text, std::size_t at) {
  if (text[at] == '-') ++at;
  if (at >= text.size() || !json_digit(text[at])) return std::nullopt;
  at = text[at] == '0' ? at + 1 : json_digits_end(text, at);
  if (at < text.size() && text[at] == '.') {
    if (++at >= text.size() || !json_digit(text[at])) return std::nullopt;
    at = json_digits_end(text, at);
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    if (++at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (at >= text.size() || !json_digit(text[at])) return std::nullopt;
    at = json_digits_end(text, at);
  }
  return at;
}

// Whether a double cannot hold the number, as nlohmann decides it: strtod gives
// infinity. Without an exponent that takes over 300 digits.
bool beyond_double(std::string_view number) {
  if (number.size() <= 300 && number.find_first_of("eE") == std::string_view::npos) return false;
  // The user's locale may write the decimal point otherwise.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return std::isinf(strtod_l(std::string(number).c_str(), nullptr, c_locale));
}

struct OutOfRangeNumber {
  std::size_t ordinal;  // among all the numbers of the document, in the order met
  std::size_t start;
  std::size_t size;
};

// The numbers out of range from `at` on, where `at` is outside any string and `ordinal`
// is the count of numbers before it. Strings are passed over. The scan ends at a number
// nlohmann's lexer refuses, since no parse gets past it; past any other error what it
// finds changes nothing, and up to the first error it meets the numbers the parse meets.
std::vector<OutOfRangeNumber> numbers_out_of_range(std::string_view text, std::size_t at, std::size_t ordinal) {
  std::vector<OutOfRangeNumber> found;
  while (at < text.size()) {
    char c = text[at];
    if (c == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\') ++at;
      ++at;
    } else if (c == '-' || json_digit(c)) {
      auto end = json_number_end(text, at);
      if (!end) break;
      if (beyond_double(text.substr(at, *end - at))) found.push_back({ordinal, at, *end - at});
      ++ordinal;
      at = *end;
    } else {
      ++at;
    }
  }
  return found;
}

// nlohmann's way of quoting what it read: control bytes as <U+00XX>.
std::string nlohmann_quoted(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    if (static_cast<unsigned char>(c) <= 0x1F) {
      out += fmt::format("<U+{:04X}>", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// Where the bytes quoted as `token`, ending at `end`, start in the text.
std::optional<std::size_t> quoted_bytes_start(std::string_view text, std::size_t end, std::string_view token) {
  while (!token.empty()) {
    if (end == 0) return std::nullopt;
    std::string last = nlohmann_quoted(text.substr(end - 1, 1));
    if (!token.ends_with(last)) return std::nullopt;
    token.remove_suffix(last.size());
    --end;
  }
  return end;
}

// The error of a failed parse of `text`, which is `bytes` or a patched copy of the same
// length: told with the file's own bytes where nlohmann quotes what it read.
std::string parse_failure(std::string_view bytes, std::string_view text, const StrictBuilder& builder) {
  if (builder.too_deep()) return fmt::format("nested deeper than {} levels", MAX_DEPTH);
  std::size_t end = builder.error_position();
  std::string message = builder.error_text();
  // nlohmann prefixes its messages with "[json.exception.parse_error.101] parse error at
  // line 1, column 8: "; the position is named once, at the end.
  if (auto cut = message.find("] "); cut != std::string::npos) message.erase(0, cut + 2);
  if (message.starts_with("parse error at "))
    if (auto cut = message.find(": "); cut != std::string::npos) message.erase(0, cut + 2);
  const std::string& token = builder.error_token();
  // At the end of the input the position counts one byte more than there is.
  std::size_t token_end = std::min(end, text.size());
  std::string own;
  if (auto start = quoted_bytes_start(text, token_end, token))
    own = nlohmann_quoted(bytes.substr(*start, token_end - *start));
  else
    own = token;
  std::string as_quoted = "'" + token + "'";
  if (auto at = message.rfind(as_quoted); at != std::string::npos)
    message.replace(at, as_quoted.size(), "'" + excerpt(own) + "'");
  auto [line, column] = line_and_column(bytes, end ? end - 1 : 0);
  return fmt::format("{} at line {} column {}", message, line, column);
}

}  // namespace

Read<Document> parse_document(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(std::string("byte-order mark at line 1 column 1"));
  std::set<std::size_t> out_of_range;
  Document doc;
  StrictBuilder builder(doc, out_of_range);
  if (Json::sax_parse(bytes.begin(), bytes.end(), &builder, Json::input_format_t::json, true)) return doc;

  // A number out of range ends nlohmann's parse. It is valid JSON all the same, so the
  // document is parsed once more with a 0 of the same length in place of each such
  // number, which the builder marks unreadable: it costs only what reads it.
  const std::string& token = builder.error_token();
  std::size_t end = builder.error_position();
  if (!builder.out_of_range_error() || token.empty() || end < token.size() ||
      bytes.substr(end - token.size(), token.size()) != token)
    return std::unexpected(parse_failure(bytes, bytes, builder));
  auto numbers = numbers_out_of_range(bytes, end - token.size(), builder.numbers());
  // The first tree can be nearly the whole document's: it goes before the second is built.
  doc = Document{};
  std::string patched(bytes);
  for (const auto& number : numbers) {
    // "0e00...": one token of the same extent, so that what follows reads as before.
    patched.replace(number.start, number.size, "0e" + std::string(number.size - 2, '0'));
    out_of_range.insert(number.ordinal);
  }
  Document again;
  StrictBuilder second(again, out_of_range);
  if (Json::sax_parse(patched.begin(), patched.end(), &second, Json::input_format_t::json, true)) return again;
  return std::unexpected(parse_failure(bytes, patched, second));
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

std::string excerpt(std::string_view text) {
  if (text.size() <= QUOTE_BYTES) return std::string(text);
  std::size_t cut = QUOTE_BYTES;
  // Back to the first byte of the character cut through (UTF-8 has at most three more).
  for (int i = 0; i < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

std::string Reader::fail(std::string_view what) const {
  if (path_.empty()) return std::string(what);
  return fmt::format("{} at {}", what, path_);
}

void Reader::push(std::string_view segment) {
  marks_.push_back(path_.size());
  if (!path_.empty()) path_ += '.';
  // A map's keys come from the input and may be of any length.
  if (segment.size() <= QUOTE_BYTES)
    path_ += segment;
  else
    path_ += excerpt(segment);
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
