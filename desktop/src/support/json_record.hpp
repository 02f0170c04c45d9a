// The record layer: every JSON record the program stores, reads from the service
// or sends is described once by a field table, and these templates read and write
// it by one set of rules.
//
// Reading: a record is a JSON object (keys in any order, unknown keys skipped, a key
// given twice refused) or a positional array in declaration order; missing keys take
// the record's default member values unless the field is required; null only where the
// field is optional; integers must be JSON integers within range. A document may not
// start with a byte-order mark and nothing but white space may follow its value. A
// number beyond what a double holds makes only the value unreadable, not the document.
//
// Writing: keys in declaration order, an absent optional as null (unless the field
// says it is left out), pretty with two blanks of indentation or compact.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brelvano::rec {

using Json = nlohmann::json;          // values as parsed; objects keep their keys sorted
using OrderedJson = nlohmann::ordered_json;  // values as written, keys in declaration order

template <class T>
using Read = std::expected<T, std::string>;

// A parsed document together with the objects in it that held a key twice (each such
// key once, in the order met) and the values that cannot be read. Maps of free keys
// (where a later duplicate replaces the earlier one) ignore the note; records refuse
// such an object, unless the key is of a field that may be dropped. The notes are kept
// by address and name values in `root` only, so `root` is not changed once parsed.
struct Document {
  Json root;
  std::unordered_map<const Json::object_t*, std::vector<std::string>> duplicate_keys;
  // A number out of range stands in the tree as an empty array noted here with why;
  // whatever reads it fails.
  std::unordered_map<const Json::array_t*, std::string> unreadable;
};

// Objects and arrays inside each other; every record of the program and the service
// needs far fewer.
inline constexpr std::size_t MAX_DEPTH = 64;

// Parses one JSON document strictly: no byte-order mark, valid UTF-8, only white
// space after the value, at most MAX_DEPTH levels of nesting. The error text carries
// the line and column (both from 1) where the parse stopped.
Read<Document> parse_document(std::string_view bytes);

// The most of the input a message quotes, in bytes: a key, a word or a token that
// cannot be parsed may be megabytes long.
inline constexpr std::size_t QUOTE_BYTES = 40;

// `text` as a message quotes it: whole up to QUOTE_BYTES, beyond that its first
// QUOTE_BYTES at most, cut between UTF-8 characters, and "…".
std::string excerpt(std::string_view text);

// ---- Field tables -----------------------------------------------------------

enum class Presence : std::uint8_t {
  defaulted,          // missing key: the record's default value
  required,           // missing key (or too short an array): the read fails
  required_in_array,  // defaulted in the object form, required in the array form
  omitted_if_absent,  // like defaulted; an absent optional is left out when written
  // Like omitted_if_absent, and a value that cannot be read is left absent instead of
  // failing the whole record; the reader notes it. For knowledge whose loss costs only
  // itself, never the record that holds it.
  dropped_if_unreadable,
};

template <class Rec, class T>
struct Field {
  std::string_view key;
  T Rec::*member;
  Presence presence;
};

template <class Rec, class T>
constexpr Field<Rec, T> field(std::string_view key, T Rec::*member,
                              Presence presence = Presence::defaulted) {
  return {key, member, presence};
}

inline constexpr Presence required = Presence::required;
inline constexpr Presence required_in_array = Presence::required_in_array;
inline constexpr Presence omitted_if_absent = Presence::omitted_if_absent;
inline constexpr Presence dropped_if_unreadable = Presence::dropped_if_unreadable;

// Whether an absent optional of the field is left out when written.
constexpr bool left_out_when_absent(Presence presence) {
  return presence == Presence::omitted_if_absent || presence == Presence::dropped_if_unreadable;
}

// Specialise with `static constexpr std::string_view name` and
// `static constexpr auto list = std::tuple{field(...), ...}`.
template <class Rec>
struct Fields;

// Specialise for an enumeration with `static constexpr std::array list` of its words,
// value 0 first.
template <class E>
struct Words;

template <class T>
concept Record = requires { Fields<T>::list; };

template <class T>
concept WordEnum = std::is_enum_v<T> && requires { Words<T>::list; };

template <class E>
  requires WordEnum<E>
constexpr std::string_view word(E value) {
  return Words<E>::list[static_cast<std::size_t>(value)];
}

template <class E>
  requires WordEnum<E>
constexpr std::optional<E> from_word(std::string_view text) {
  for (std::size_t i = 0; i < Words<E>::list.size(); ++i)
    if (Words<E>::list[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// ---- Reading ----------------------------------------------------------------

class Reader {
 public:
  explicit Reader(const Document& doc, std::vector<std::string>* dropped = nullptr) : doc_(doc), dropped_(dropped) {}

  // The keys the object held more than once; none when it held each once.
  const std::vector<std::string>* duplicates(const Json& object) const;
  // Why the value cannot be read, when it stands for one that could not be parsed.
  std::optional<std::string> unreadable(const Json& value) const;
  // The same for the value or anything inside it.
  std::optional<std::string> unreadable_within(const Json& value) const;
  std::string fail(std::string_view what) const;
  void push(std::string_view segment);
  void push(std::size_t index);
  void pop();
  // A field left out because its value could not be read, with why.
  void note_dropped(std::string why) {
    if (dropped_) dropped_->push_back(std::move(why));
  }

 private:
  const Document& doc_;
  std::vector<std::string>* dropped_;
  std::vector<std::size_t> marks_;
  std::string path_;
};

std::string_view type_name(const Json& value);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_sequence : std::false_type {};
template <class T>
struct is_sequence<std::vector<T>> : std::true_type {};
template <class T>
struct is_sequence<std::deque<T>> : std::true_type {};

template <class T>
struct is_text_map : std::false_type {};
template <class T>
struct is_text_map<std::map<std::string, T>> : std::true_type {};

template <class T>
Read<T> read_value(const Json& value, Reader& reader);

// A field's value as read into its member; a value that cannot be read fails the
// record, unless the field may be dropped. `got` by reference: g++ 12 at -O3 loses track
// of whether a moved copy of a std::expected holds a value, and warns of the member.
template <class T>
void keep_field(T& member, Read<T>&& got, Presence presence, Reader& reader, std::string& error) {
  if (got) {
    member = std::move(*got);
  } else if (presence == Presence::dropped_if_unreadable) {
    reader.note_dropped(std::move(got.error()));
  } else {
    error = std::move(got.error());
  }
}

// The presence of the record's field of this key; defaulted for a key it has not.
template <class Rec>
constexpr Presence presence_of(std::string_view key) {
  Presence presence = Presence::defaulted;
  std::apply([&](const auto&... fields) { ((fields.key == key ? (void)(presence = fields.presence) : void()), ...); },
             Fields<Rec>::list);
  return presence;
}

template <class Rec>
Read<Rec> read_record(const Json& value, Reader& reader) {
  using F = Fields<Rec>;
  constexpr std::size_t count = std::tuple_size_v<decltype(F::list)>;
  Rec record{};
  std::string error;

  if (value.is_object()) {
    // A key given twice fails the record, unless its field may be dropped: then the
    // field alone is left out, whichever of its values was meant.
    const std::vector<std::string>* duplicated = reader.duplicates(value);
    if (duplicated) {
      for (const auto& key : *duplicated) {
        if (presence_of<Rec>(key) != Presence::dropped_if_unreadable)
          return std::unexpected(reader.fail(fmt::format("duplicate field `{}`", excerpt(key))));
        reader.push(key);
        reader.note_dropped(reader.fail("duplicate field"));
        reader.pop();
      }
    }
    std::apply(
        [&](const auto&... fields) {
          auto one = [&](const auto& f) {
            if (!error.empty()) return;
            if (duplicated && std::ranges::find(*duplicated, f.key) != duplicated->end()) return;
            auto found = value.find(std::string(f.key));
            if (found == value.end()) {
              if (f.presence == Presence::required)
                error = reader.fail(fmt::format("missing field `{}`", f.key));
              return;
            }
            reader.push(f.key);
            using T = std::remove_cvref_t<decltype(record.*(f.member))>;
            auto got = read_value<T>(*found, reader);
            reader.pop();
            keep_field(record.*(f.member), std::move(got), f.presence, reader, error);
          };
          (one(fields), ...);
        },
        F::list);
  } else if (value.is_array()) {
    if (value.size() > count)
      return std::unexpected(reader.fail(fmt::format(
          "invalid length {}, expected at most {} elements for {}", value.size(), count, F::name)));
    std::size_t index = 0;
    std::apply(
        [&](const auto&... fields) {
          auto one = [&](const auto& f) {
            std::size_t at = index++;
            if (!error.empty()) return;
            if (at >= value.size()) {
              if (f.presence == Presence::required || f.presence == Presence::required_in_array)
                error = reader.fail(fmt::format("invalid length {}, {} needs `{}`", value.size(),
                                                F::name, f.key));
              return;
            }
            reader.push(at);
            using T = std::remove_cvref_t<decltype(record.*(f.member))>;
            auto got = read_value<T>(value[at], reader);
            reader.pop();
            keep_field(record.*(f.member), std::move(got), f.presence, reader, error);
          };
          (one(fields), ...);
        },
        F::list);
  } else {
    return std::unexpected(
        reader.fail(fmt::format("invalid type: {}, expected {}", type_name(value), F::name)));
  }
  if (!error.empty()) return std::unexpected(std::move(error));
  return record;
}

template <class E>
Read<E> read_word(const Json& value, Reader& reader) {
  const std::string* text = nullptr;
  if (value.is_string()) {
    text = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    text = &value.begin().key();
  } else {
    return std::unexpected(reader.fail(fmt::format("invalid type: {}, expected a word", type_name(value))));
  }
  if (auto parsed = from_word<E>(*text)) return *parsed;
  std::string expected;
  for (auto w : Words<E>::list) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", w);
  return std::unexpected(
      reader.fail(fmt::format("unknown variant `{}`, expected one of {}", excerpt(*text), expected)));
}

template <class T>
Read<T> read_value(const Json& value, Reader& reader) {
  if (auto why = reader.unreadable(value)) return std::unexpected(reader.fail(*why));
  if constexpr (is_optional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = read_value<typename T::value_type>(value, reader);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T{std::move(*inner)};
  } else if constexpr (std::same_as<T, std::string>) {
    if (!value.is_string())
      return std::unexpected(reader.fail(fmt::format("invalid type: {}, expected a string", type_name(value))));
    return value.get<std::string>();
  } else if constexpr (std::same_as<T, bool>) {
    if (!value.is_boolean())
      return std::unexpected(reader.fail(fmt::format("invalid type: {}, expected a boolean", type_name(value))));
    return value.get<bool>();
  } else if constexpr (std::integral<T>) {
    // Only JSON integers: a fraction or an exponent is a float and is refused.
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
    } else if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max())
          return static_cast<T>(v);
      } else if (v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max()) {
        return static_cast<T>(v);
      }
    } else {
      return std::unexpected(reader.fail(fmt::format("invalid type: {}, expected an integer", type_name(value))));
    }
    return std::unexpected(reader.fail(fmt::format("invalid value: {}, out of range", value.dump())));
  } else if constexpr (WordEnum<T>) {
    return read_word<T>(value, reader);
  } else if constexpr (is_sequence<T>::value) {
    if (!value.is_array())
      return std::unexpected(reader.fail(fmt::format("invalid type: {}, expected a sequence", type_name(value))));
    T out;
    std::size_t index = 0;
    for (const auto& element : value) {
      reader.push(index++);
      auto got = read_value<typename T::value_type>(element, reader);
      reader.pop();
      if (!got) return std::unexpected(std::move(got.error()));
      out.push_back(std::move(*got));
    }
    return out;
  } else if constexpr (is_text_map<T>::value) {
    // A map of free keys: a key given twice keeps its later value.
    if (!value.is_object())
      return std::unexpected(reader.fail(fmt::format("invalid type: {}, expected a map", type_name(value))));
    T out;
    for (auto it = value.begin(); it != value.end(); ++it) {
      reader.push(it.key());
      auto got = read_value<typename T::mapped_type>(it.value(), reader);
      reader.pop();
      if (!got) return std::unexpected(std::move(got.error()));
      out.emplace(it.key(), std::move(*got));
    }
    return out;
  } else if constexpr (std::same_as<T, Json>) {
    if (auto why = reader.unreadable_within(value)) return std::unexpected(reader.fail(*why));
    return value;
  } else {
    static_assert(Record<T>, "no JSON rule for this type");
    return read_record<T>(value, reader);
  }
}

// Parses a whole document as T; the fields left out as unreadable are noted in
// `dropped` when given.
template <class T>
Read<T> parse(std::string_view bytes, std::vector<std::string>* dropped = nullptr) {
  auto doc = parse_document(bytes);
  if (!doc) return std::unexpected(std::move(doc.error()));
  Reader reader(*doc, dropped);
  return read_value<T>(doc->root, reader);
}

// Reads T from an already parsed value (used where one answer holds several records).
template <class T>
Read<T> read(const Document& doc, const Json& value) {
  Reader reader(doc);
  return read_value<T>(value, reader);
}

// ---- Writing ----------------------------------------------------------------

template <class T>
OrderedJson to_json(const T& value) {
  if constexpr (is_optional<T>::value) {
    if (!value) return nullptr;
    return to_json(*value);
  } else if constexpr (std::same_as<T, std::string> || std::same_as<T, bool> || std::integral<T>) {
    return value;
  } else if constexpr (WordEnum<T>) {
    return std::string(word(value));
  } else if constexpr (is_sequence<T>::value) {
    OrderedJson out = OrderedJson::array();
    for (const auto& element : value) out.push_back(to_json(element));
    return out;
  } else if constexpr (is_text_map<T>::value) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [key, element] : value) out[key] = to_json(element);
    return out;
  } else if constexpr (std::same_as<T, Json>) {
    return OrderedJson::parse(value.dump());
  } else {
    static_assert(Record<T>, "no JSON rule for this type");
    OrderedJson out = OrderedJson::object();
    std::apply(
        [&](const auto&... fields) {
          auto one = [&](const auto& f) {
            const auto& member = value.*(f.member);
            if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>::value)
              if (left_out_when_absent(f.presence) && !member) return;
            out[std::string(f.key)] = to_json(member);
          };
          (one(fields), ...);
        },
        Fields<T>::list);
    return out;
  }
}

// Two blanks of indentation, ": " between key and value, "[]" and "{}" for empty
// containers, no line break at the end. Invalid UTF-8 is written as U+FFFD.
std::string dump_pretty(const OrderedJson& value);
std::string dump_compact(const OrderedJson& value);
// Free-form bodies: compact with the keys of every object in ascending byte order.
std::string dump_sorted(const Json& value);

// Appends a pretty document one level deeper: JSON text has no line break of its own
// inside strings, so indenting every line is enough.
void append_indented(std::string& out, std::string_view pretty);

template <class T>
std::string to_pretty(const T& value) {
  if constexpr (is_sequence<T>::value) {
    // Element by element: the document of a long list (the upload queue) costs several
    // times the text it becomes, on every save.
    if (value.empty()) return "[]";
    std::string out = "[";
    for (const auto& element : value) {
      out += out.size() == 1 ? "\n  " : ",\n  ";
      append_indented(out, dump_pretty(to_json(element)));
    }
    out += "\n]";
    return out;
  } else {
    return dump_pretty(to_json(value));
  }
}

template <class T>
std::string to_compact(const T& value) {
  return dump_compact(to_json(value));
}

}  // namespace brelvano::rec
