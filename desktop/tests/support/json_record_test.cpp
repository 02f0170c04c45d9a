/*
 * Tests the record layer's JSON reading and writing: the document rules, the depth limit, error
 * messages and their quoting, numbers beyond a double's range, and duplicate keys. It also covers
 * how typed records map to and from their object and array forms. Noted is a small record declared
 * here through rec::Fields, so one field can be marked dropped_if_unreadable. Under
 * AddressSanitizer, allocation hooks measure the heap's peak around a parse; without it, that test
 * is skipped.
 */
#include "support/json_record.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "app/records.hpp"
#include "app/settings.hpp"

namespace brelvano {
namespace {

// A record with knowledge that may be dropped when it cannot be read.
struct Noted {
  std::string name;
  std::optional<std::vector<int>> extra;
  bool operator==(const Noted&) const = default;
};

}  // namespace
}  // namespace brelvano

// name must read or the whole record fails; extra is dropped, with a note, when it cannot be read.
template <>
struct brelvano::rec::Fields<brelvano::Noted> {
  static constexpr std::string_view name = "Noted";
  static constexpr auto list = std::tuple{field("name", &Noted::name, required),
                                          field("extra", &Noted::extra, dropped_if_unreadable)};
};

#if defined(__SANITIZE_ADDRESS__)
// Declared from the AddressSanitizer runtime, which exists only in such builds.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace brelvano {
namespace {

#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> watching_heap{false};
std::atomic<std::size_t> heap_peak{0};

// Runs on every allocation while hooked. It raises heap_peak to the current total; the
// compare-exchange loop ends once the peak is at least now.
void note_allocation(const volatile void*, std::size_t) {
  if (!watching_heap.load(std::memory_order_relaxed)) return;
  std::size_t now = __sanitizer_get_current_allocated_bytes();
  std::size_t seen = heap_peak.load(std::memory_order_relaxed);
  while (now > seen && !heap_peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}
void note_free(const volatile void*) {}

// The most the heap held at once while `work` ran, beyond what it held before.
template <class F>
std::size_t heap_peak_during(F&& work) {
  // Installed once per process because of the static, so later calls only repeat the first result
  // in the EXPECT.
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free) != 0;
  EXPECT_TRUE(hooked);
  std::size_t before = __sanitizer_get_current_allocated_bytes();
  heap_peak = before;
  watching_heap = true;
  work();
  watching_heap = false;
  // Example: 10 MB held before and a peak of 14 MB while work ran gives 4 MB.
  return heap_peak - before;
}
#endif

// bytes is a C string, so no case can contain a NUL byte.
struct Case {
  const char* bytes;
  bool ok;
};

TEST(JsonRecord, DocumentRules) {
  const Case cases[] = {
      {"{}", true},
      {"  {}  \n\t\r", true},
      {"\xEF\xBB\xBF{}", false},      // byte-order mark
      {"{} x", false},                 // trailing text
      {"", false},                     // empty document
      {"{\"a\":1,}", false},           // not JSON
      {"{\"a\":\"\xFF\"}", false},     // invalid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(rec::parse_document(c.bytes).has_value(), c.ok) << c.bytes;
}

// Example: nested("[", 2, "1", "]") gives "[[1]]".
std::string nested(std::string_view open, std::size_t depth, std::string_view inner, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonRecord, DeepNestingIsRefusedBeforeAnythingIsBuilt) {
  struct Depth {
    std::string name;
    std::string bytes;
    bool ok;
  };
  // The objects case reaches one level past MAX_DEPTH through its inner {}. Each mixed unit opens
  // both an object and an array, so MAX_DEPTH/2 units stay at the limit.
  const std::vector<Depth> cases = {
      {"arrays at the limit", nested("[", rec::MAX_DEPTH, "1", "]"), true},
      {"arrays one deeper", nested("[", rec::MAX_DEPTH + 1, "", "]"), false},
      {"objects one deeper", nested(R"({"a":)", rec::MAX_DEPTH, "{}", "}"), false},
      {"mixed at the limit", nested(R"({"a":[)", rec::MAX_DEPTH / 2, "", "]}"), true},
      // As the hostile answer sent it: a million openings, never closed. Building
      // it and copying it recursively overflowed the stack.
      {"a million openings", std::string(1'000'000, '['), false},
  };
  for (const auto& c : cases) {
    auto doc = rec::parse_document(c.bytes);
    EXPECT_EQ(doc.has_value(), c.ok) << c.name;
    // The error text is checked only where the parse failed as expected; an unexpected success is
    // already reported above.
    if (!c.ok && !doc) {
      EXPECT_EQ(doc.error(), "nested deeper than 64 levels") << c.name;
    }
  }
  // A typed parse meets the same limit before any field is read.
  auto record = rec::parse<Settings>(R"({"agency":)" + std::string(100'000, '[') + "]}");
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "nested deeper than 64 levels");
}

TEST(JsonRecord, SyntaxErrorsNameLineAndColumn) {
  auto doc = rec::parse_document("{\n  \"a\": tru\n}");
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().find("line 2"), std::string::npos) << doc.error();
  // Also after a number out of range was passed over.
  doc = rec::parse_document("[1e400,\n 1e400,\n tru]");
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().find("line 3 column"), std::string::npos) << doc.error();
}

// A parse that ran on a copy with the numbers out of range put to 0 still quotes the
// file's own bytes.
TEST(JsonRecord, ParseErrorsQuoteTheFilesOwnBytes) {
  struct Quoted {
    std::string bytes;
    std::string error;
  };
  for (const Quoted& c : std::vector<Quoted>{
           {"[1e400 x]", "syntax error while parsing array - invalid literal; last read: '1e400 x'; expected ']' "
                         "at line 1 column 8"},
           {"[1, 1e400, tru]", "syntax error while parsing value - invalid literal; last read: '1e400, tru]' at line "
                               "1 column 15"},
           {"[-2E+999,\n\t1e400,\r\n\ttru", "syntax error while parsing value - invalid literal; last read: "
                                           "'1e400,<U+000D><U+000A><U+0009>tru' at line 3 column 5"},
           // Not a value's place: as if the first had been in range.
           {R"([1e400, {"a" 1e400}])", "syntax error while parsing object separator - unexpected number literal; "
                                       "expected ':' at line 1 column 18"},
       }) {
    auto doc = rec::parse_document(c.bytes);
    ASSERT_FALSE(doc) << c.bytes;
    EXPECT_EQ(doc.error(), c.error) << c.bytes;
  }
}

template <class T>
std::string error_of(const std::string& bytes) {
  auto read = rec::parse<T>(bytes);
  return read ? std::string("(read)") : read.error();
}

// What an error quotes of the input, a token or a value or a key, stops after 40 bytes:
// a string never closed made a log line of megabytes.
TEST(JsonRecord, ErrorsQuoteAtMostFortyBytesOfTheInput) {
  // The opening quote plus 39 letters make the 40 bytes kept; x40 with one more byte is one too
  // long.
  const std::string a39(39, 'a'), x40(40, 'x');
  std::string umlauts;
  for (int i = 0; i < 30; ++i) umlauts += "ä";
  // Each ä takes 2 bytes, so 19 of them (38 bytes) plus the quote make 39. The 20th ä would span
  // bytes 40 and 41, so it is left out whole. Column 63 counts bytes: 2 plus 60.
  std::string nineteen = umlauts.substr(0, 38);
  struct Quoted {
    std::string error;
    std::string expected;
  };
  for (const Quoted& c : std::vector<Quoted>{
           {rec::parse_document("[\n\"" + std::string(3'000'000, 'a')).error(),
            "syntax error while parsing value - invalid string: missing closing quote; last read: '\"" + a39 +
                "…' at line 2 column 3000002"},
           // Cut before the character the 41st byte is part of.
           {rec::parse_document("[\"" + umlauts).error(),
            "syntax error while parsing value - invalid string: missing closing quote; last read: '\"" + nineteen +
                "…' at line 1 column 63"},
           {error_of<ActivityItem>(R"({"id":"i","at":"a","fileName":"f","message":"m","status":")" + x40 + "y\"}"),
            "unknown variant `" + x40 + "…`, expected one of `queued`, `created`, `updated`, `attached`, `draft`, "
            "`duplicate`, `ignored`, `failed` at status"},
           {error_of<Noted>(R"({"name":"a",")" + x40 + R"(z":1,")" + x40 + R"(z":2})"),
            "duplicate field `" + x40 + "…`"},
           {error_of<Settings>(R"({"folderStats":{")" + x40 + R"(/":{"seen":"1"}}})"),
            "invalid type: string, expected an integer at folderStats." + x40 + "….seen"},
           // Whole up to 40 bytes.
           {error_of<Noted>(R"({"name":"a",")" + x40 + R"(":1,")" + x40 + R"(":2})"), "duplicate field `" + x40 + "`"},
       }) {
    EXPECT_EQ(c.error, c.expected);
  }
}

TEST(JsonRecord, NumbersOutOfRangeAreUnreadableValuesEvenInFreeFormOnes) {
  // 1e400 and -2e308 both lie beyond the largest double, about 1.8e308.
  auto doc = rec::parse_document(R"({"a":[1,1e400,{"b":-2e308}],"c":3})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->unreadable.size(), 2u);
  EXPECT_EQ(doc->root["c"], 3);
  // Reading the root free-form fails because it contains them; c, which is in range, reads alone.
  auto free_form = rec::read<rec::Json>(*doc, doc->root);
  ASSERT_FALSE(free_form);
  EXPECT_EQ(free_form.error(), "number out of range");
  EXPECT_TRUE(rec::read<rec::Json>(*doc, doc->root["c"]));
  // Wherever they stand, by JSON's grammar, and only they.
  struct Marked {
    std::string bytes;
    std::string read;  // each one as []
    std::vector<std::string> unreadable;
  };
  // 10^309 is beyond a double's range; 10^299 is within it.
  const std::string e309 = "1" + std::string(309, '0'), e299 = "1" + std::string(299, '0');
  // Strings and keys spelling 1e400 are left alone. 1e-400 underflows to 0.0 and stays readable,
  // as do 0e400 and 1.7976931348623157e308, while 1.7976931348623159e308 is marked.
  for (const Marked& c : std::vector<Marked>{
           {R"([1e400, "1e400 \" 1e400", -1E+400, 2])", R"([[],"1e400 \" 1e400",[],2])", {"/0", "/2"}},
           {"[1e400,1e-400,1.7976931348623157e308,1.7976931348623159e308,0e400,0.5E400]",
            "[[],0.0,1.7976931348623157e+308,[],0.0,[]]", {"/0", "/3", "/5"}},
           {"[1e400," + e309 + ",-" + e309 + ".5," + e299 + "]", "[[],[],[],1e+299]", {"/0", "/1", "/2"}},
           {R"({"a":1e400,"b":{"1e400":1e400},"c":[0,-0,1E400]})", R"({"a":[],"b":{"1e400":[]},"c":[0,0,[]]})",
            {"/a", "/b/1e400", "/c/2"}},
       }) {
    auto marked = rec::parse_document(c.bytes);
    ASSERT_TRUE(marked) << c.bytes << ": " << marked.error();
    EXPECT_EQ(marked->root.dump(), c.read) << c.bytes;
    for (const auto& pointer : c.unreadable)
      EXPECT_FALSE(rec::read<rec::Json>(*marked, marked->root.at(rec::Json::json_pointer(pointer))))
          << c.bytes << " at " << pointer;
    EXPECT_EQ(marked->unreadable.size(), c.unreadable.size()) << c.bytes;
  }
}

// The second parse, past a number out of range, is built once the first tree is gone:
// the two together held twice the memory of one.
TEST(JsonRecord, TheSecondParseDoesNotKeepTheFirstTree) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the heap is measured through AddressSanitizer";
#else
  std::string items = "[";
  // 20,000 small objects, so that the tree outweighs every other allocation of the parse.
  for (int i = 0; i < 20'000; ++i) items += fmt::format(R"({{"id":"{}","n":[{},2,3]}},)", i, i);
  // Last: the first parse has built nearly all of the tree when it meets the number.
  auto peak = [&](std::string_view last) {
    std::string bytes = items + std::string(last) + "]";
    std::optional<rec::Read<rec::Document>> doc;
    std::size_t most = heap_peak_during([&] { doc = rec::parse_document(bytes); });
    EXPECT_TRUE(*doc) << last;
    return most;
  };
  // once: the last number is in range, so one parse suffices. twice: 1e400 at the end forces the
  // second parse. Keeping the first tree alive during the second would roughly double the peak,
  // above the 1.5 bound.
  std::size_t once = peak("1"), twice = peak("1e400");
  EXPECT_LT(twice, once * 3 / 2) << once << " bytes at most in one parse";
#endif
}

// However many there are: one scan finds them all, and each costs only its value.
TEST(JsonRecord, EveryNumberOutOfRangeCostsOnlyItsValue) {
  for (int count : {17, 1000}) {
    std::string rows = "[";
    // Every row but the last holds one out-of-range number in extra, so exactly count rows lose
    // their extra.
    for (int i = 0; i < count; ++i) rows += fmt::format(R"({{"name":"{}","extra":[{},1e400]}},)", i, i);
    rows += R"({"name":"last","extra":[1]}])";
    std::vector<std::string> dropped;
    auto read = rec::parse<std::vector<Noted>>(rows, &dropped);
    ASSERT_TRUE(read) << count << ": " << read.error();
    ASSERT_EQ(read->size(), static_cast<std::size_t>(count) + 1);
    EXPECT_EQ(read->at(16), (Noted{"16", std::nullopt}));
    EXPECT_EQ(read->back(), (Noted{"last", std::vector<int>{1}}));
    ASSERT_EQ(dropped.size(), static_cast<std::size_t>(count));
    // Example: with count 17, the last note is at [16].extra[1].
    EXPECT_EQ(dropped.back(), fmt::format("number out of range at [{}].extra[1]", count - 1));
    auto doc = rec::parse_document(rows);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->unreadable.size(), static_cast<std::size_t>(count));
  }
}

// The notes of a parsed document name only values in its tree: a value that a later
// one of the same key replaces is freed, and what is built after it may take its address.
TEST(JsonRecord, AValueReplacedByALaterKeyLeavesNoNotes) {
  struct Notes {
    const char* bytes;
    std::map<std::string, std::vector<std::string>> duplicates;  // by JSON pointer
    std::vector<std::string> unreadable;
  };
  // In the first case, the inner duplicate auftrag belongs to a row that the later row replaces,
  // so only the root's row is noted. In the second, [1e400] is replaced by 1 and no unreadable
  // note remains.
  for (const Notes& c : std::vector<Notes>{
           {R"({"row":{"auftrag":"1","auftrag":"2"},"row":{"auftrag":"3"},"next":{}})", {{"", {"row"}}}, {}},
           {R"({"a":[1e400],"a":1})", {{"", {"a"}}}, {}},
           {R"({"a":1e400,"a":1e400})", {{"", {"a"}}}, {"/a"}},
           {R"({"a":{"b":[1,{"c":1,"c":2},1e400]},"a":{"d":1,"d":2}})", {{"", {"a"}}, {"/a", {"d"}}}, {}},
           {R"([{"x":1e400,"x":{"y":[1e400],"y":2}},{"x":[1e400]}])", {{"/0", {"x"}}, {"/0/x", {"y"}}}, {"/1/x/0"}},
       }) {
    auto doc = rec::parse_document(c.bytes);
    ASSERT_TRUE(doc) << c.bytes << ": " << doc.error();
    auto at = [&](const std::string& pointer) -> const rec::Json& {
      return doc->root.at(rec::Json::json_pointer(pointer));
    };
    // Notes are keyed by the address of an object, or of an unreadable number's placeholder array,
    // in the tree. The expected maps are therefore built from addresses reached by JSON pointer.
    std::unordered_map<const rec::Json::object_t*, std::vector<std::string>> duplicates;
    for (const auto& [pointer, keys] : c.duplicates)
      duplicates[at(pointer).get_ptr<const rec::Json::object_t*>()] = keys;
    EXPECT_EQ(doc->duplicate_keys, duplicates) << c.bytes;
    std::unordered_map<const rec::Json::array_t*, std::string> unreadable;
    for (const auto& pointer : c.unreadable)
      unreadable[at(pointer).get_ptr<const rec::Json::array_t*>()] = "number out of range";
    EXPECT_EQ(doc->unreadable, unreadable) << c.bytes;
  }
}

// A row that writes many thousands of different keys twice: each is looked up among the
// row's doubled keys, which took time in the square of their number. The row alone is
// refused.
TEST(JsonRecord, ManyDoubledKeysCostTimeInProportion) {
  constexpr std::size_t doubled = 100'000;
  std::string bytes = "[{";
  // Each key k0 to k99999 appears twice, first with 0 and then with 1.
  for (std::size_t i = 0; i < doubled; ++i) bytes += fmt::format(R"("k{}":0,"k{}":1,)", i, i);
  bytes += R"("name":"a"},{"name":"b"}])";
  auto start = std::chrono::steady_clock::now();
  auto doc = rec::parse_document(bytes);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(doc) << doc.error();
  // Well under a second here on a quiet machine, against over a minute in the square.
  EXPECT_LT(took, std::chrono::seconds(15));
  const auto& keys = doc->duplicate_keys.at(doc->root[0].get_ptr<const rec::Json::object_t*>());
  ASSERT_EQ(keys.size(), doubled);
  EXPECT_EQ(keys.front(), "k0");
  EXPECT_EQ(keys.back(), fmt::format("k{}", doubled - 1));
  auto first = rec::read<Noted>(*doc, doc->root[0]);
  ASSERT_FALSE(first);
  // Reading the row reports its first duplicate key.
  EXPECT_EQ(first.error(), "duplicate field `k0`");
  // Only the row with doubled keys fails; its neighbour reads normally.
  EXPECT_EQ(rec::read<Noted>(*doc, doc->root[1]), (Noted{"b", std::nullopt}));
}

TEST(JsonRecord, QueueItemForms) {
  // The six elements fill id, sha256, fileName, origin, detectedAt and file in that order, as the
  // comparison with the object form shows.
  const std::string six = R"(["i","s","f.pdf","downloads","2025-01-01T00:00:00Z","s.pdf"])";
  auto from_array = rec::parse<QueueItem>(six);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->attempts, 0u);
  EXPECT_FALSE(from_array->window_auftrag);

  auto from_object = rec::parse<QueueItem>(
      R"({"file":"s.pdf","id":"i","sha256":"s","fileName":"f.pdf","origin":"downloads","detectedAt":"2025-01-01T00:00:00Z","extra":{"x":[1,{"y":null}]}})");
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(*from_array, *from_object);
  // Defaulted fields are written out; windowAuftrag is left out while unset.
  EXPECT_EQ(rec::to_compact(*from_object),
            R"({"id":"i","sha256":"s","fileName":"f.pdf","origin":"downloads","detectedAt":"2025-01-01T00:00:00Z","file":"s.pdf","attempts":0,"nextAttemptAt":0,"folder":null,"fileTime":0})");

  from_object->window_auftrag = "4711";
  // Once set, windowAuftrag is written last.
  EXPECT_TRUE(rec::to_compact(*from_object).ends_with(R"("fileTime":0,"windowAuftrag":"4711"})"));

  // Refused: five and twelve elements, a duplicate id, a numeric id, and attempts that is
  // negative, above 4294967295, fractional, in exponent form or null.
  const char* faulty[] = {
      R"(["i","s","f.pdf","downloads","2025-01-01T00:00:00Z"])",                          // too short
      R"(["i","s","f.pdf","o","d","f",0,0,null,0,null,1])",                                // too long
      R"({"id":"i","id":"j","sha256":"s","fileName":"f","origin":"o","detectedAt":"d","file":"f"})",
      R"({"id":"i","sha256":"s","fileName":"f","origin":"o","detectedAt":"d","file":"f","attempts":-1})",
      R"({"id":"i","sha256":"s","fileName":"f","origin":"o","detectedAt":"d","file":"f","attempts":4294967296})",
      R"({"id":"i","sha256":"s","fileName":"f","origin":"o","detectedAt":"d","file":"f","attempts":1.5})",
      R"({"id":"i","sha256":"s","fileName":"f","origin":"o","detectedAt":"d","file":"f","attempts":1e2})",
      R"({"id":"i","sha256":"s","fileName":"f","origin":"o","detectedAt":"d","file":"f","attempts":null})",
      R"({"id":7,"sha256":"s","fileName":"f","origin":"o","detectedAt":"d","file":"f"})",
  };
  for (const char* bytes : faulty) EXPECT_FALSE(rec::parse<QueueItem>(bytes)) << bytes;
  // 4294967295 is the largest accepted attempts value; a null windowAuftrag is also accepted.
  EXPECT_TRUE(rec::parse<QueueItem>(
      R"({"id":"i","sha256":"s","fileName":"f","origin":"o","detectedAt":"d","file":"f","attempts":4294967295,"windowAuftrag":null})"));
}

TEST(JsonRecord, EnumerationWords) {
  auto with_status = [](const std::string& status) {
    return rec::parse<ActivityItem>(R"({"id":"i","at":"a","fileName":"f","message":"m","status":)" + status + "}");
  };
  EXPECT_EQ(with_status(R"("created")")->status, TransferStatus::created);
  // An enumeration word reads from a string, or from an object with that single key and a null
  // value. Case matters, and numbers are refused.
  EXPECT_EQ(with_status(R"({"queued":null})")->status, TransferStatus::queued);
  EXPECT_FALSE(with_status(R"({"queued":1})"));
  EXPECT_FALSE(with_status(R"({"queued":null,"failed":null})"));
  EXPECT_FALSE(with_status(R"("Created")"));
  EXPECT_FALSE(with_status("3"));
  auto unknown = with_status(R"("lost")");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("unknown variant `lost`"), std::string::npos) << unknown.error();
}

TEST(JsonRecord, ActivityTripRequiredOnlyInArrayForm) {
  // The array form needs its sixth element, even if it is null. The object form may leave trip
  // out, and it is written back as null.
  EXPECT_TRUE(rec::parse<ActivityItem>(R"(["i","a","f","queued","m",null])"));
  EXPECT_FALSE(rec::parse<ActivityItem>(R"(["i","a","f","queued","m"])"));
  auto item = rec::parse<ActivityItem>(R"({"id":"i","at":"a","fileName":"f","status":"queued","message":"m"})");
  ASSERT_TRUE(item);
  EXPECT_EQ(rec::to_compact(*item),
            R"({"id":"i","at":"a","fileName":"f","status":"queued","message":"m","trip":null,"draftId":null})");
  auto with_trip = rec::parse<ActivityItem>(
      R"({"id":"i","at":"a","fileName":"f","status":"created","message":"m","trip":{"id":"t"}})");
  ASSERT_TRUE(with_trip);
  // A trip given only an id gets an empty title and nulls for the rest.
  EXPECT_EQ(rec::to_compact(*with_trip->trip),
            R"({"id":"t","title":"","destination":null,"startDate":null,"accessCode":null,"hasEmail":null,"email":null})");
}

TEST(JsonRecord, AFieldThatMayBeDroppedCostsOnlyItselfWhenUnreadable) {
  struct Dropped {
    const char* bytes;
    std::optional<Noted> read;
    std::vector<std::string> dropped;
  };
  // An unreadable extra becomes nullopt with one note naming its path, while a bad name fails the
  // whole record without notes. Unknown keys are passed over even when they hold out-of-range
  // numbers. A duplicated unknown key still fails the record, after extra's note was made.
  for (const Dropped& c : std::vector<Dropped>{
           {R"({"name":"a","extra":[1,2]})", Noted{"a", std::vector<int>{1, 2}}, {}},
           {R"({"name":"a"})", Noted{"a", std::nullopt}, {}},
           {R"({"name":"a","extra":"1,2"})", Noted{"a", std::nullopt},
            {"invalid type: string, expected a sequence at extra"}},
           {R"({"name":"a","extra":[1,"x"]})", Noted{"a", std::nullopt},
            {"invalid type: string, expected an integer at extra[1]"}},
           {R"(["a",{"x":1}])", Noted{"a", std::nullopt}, {"invalid type: map, expected a sequence at [1]"}},
           {R"({"name":1,"extra":[1]})", std::nullopt, {}},  // the rest of the record is as strict as ever
           // A number beyond a double's range is valid JSON: it costs what reads it.
           {R"({"name":"a","extra":[1,1e400]})", Noted{"a", std::nullopt}, {"number out of range at extra[1]"}},
           {"{\"name\":\"a\",\n \"extra\":[-1E+400, 2e999]}", Noted{"a", std::nullopt},
            {"number out of range at extra[0]"}},
           {R"({"name":"a","extra":1e400,"x":[1e400,1e400,1e400]})", Noted{"a", std::nullopt},
            {"number out of range at extra"}},
           {R"({"name":1e400,"extra":[1]})", std::nullopt, {}},
           // A key given twice: only a field that may be dropped goes, whichever value was meant.
           {R"({"name":"a","extra":[1],"extra":[2]})", Noted{"a", std::nullopt}, {"duplicate field at extra"}},
           {R"({"extra":[1],"name":"a","extra":"x","extra":[3]})", Noted{"a", std::nullopt},
            {"duplicate field at extra"}},
           {R"({"name":"a","name":"b","extra":[1]})", std::nullopt, {}},
           {R"({"name":"a","extra":[1],"extra":[2],"x":1,"x":2})", std::nullopt, {"duplicate field at extra"}},
       }) {
    std::vector<std::string> dropped;
    auto read = rec::parse<Noted>(c.bytes, &dropped);
    EXPECT_EQ(read ? std::optional<Noted>(*read) : std::nullopt, c.read) << c.bytes;
    EXPECT_EQ(dropped, c.dropped) << c.bytes;
  }
  // Left out when absent, as an optional that may be.
  EXPECT_EQ(rec::to_compact(Noted{"a", std::nullopt}), R"({"name":"a"})");
}

TEST(JsonRecord, PrettyForm) {
  SkippedItem item{"i", "2025-01-01T00:00:00Z", SkipReason::not_travel, PaperworkKind::tax, std::nullopt, "ä.pdf"};
  // Two-space indentation, enumeration words in camelCase, and ä written as raw UTF-8 rather than
  // escaped.
  EXPECT_EQ(rec::to_pretty(std::vector<SkippedItem>{item}),
            "[\n  {\n    \"id\": \"i\",\n    \"at\": \"2025-01-01T00:00:00Z\",\n    \"reason\": \"notTravel\",\n"
            "    \"kind\": \"tax\",\n    \"place\": null,\n    \"fileName\": \"ä.pdf\"\n  }\n]");
  EXPECT_EQ(rec::to_pretty(std::vector<std::string>{}), "[]");
}

TEST(JsonRecord, ListsWrittenElementByElementReadAsTheWholeDocument) {
  std::vector<std::vector<std::string>> nested{{}, {"a\nb", "\"{[", ""}, {"x"}};
  // The element-by-element writer must match dumping the whole tree, also for empty lists and for
  // strings with newlines, quotes and brackets.
  EXPECT_EQ(rec::to_pretty(nested), rec::dump_pretty(rec::to_json(nested)));
  std::deque<ActivityItem> activity(2);
  activity[1].trip = Trip{.id = "t", .title = "Zeile\nzwei"};
  EXPECT_EQ(rec::to_pretty(activity), rec::dump_pretty(rec::to_json(activity)));
}

TEST(JsonRecord, MapsKeepTheLaterOfTwoKeys) {
  // In a map field a later duplicate key wins; in a record's own fields (stats.sent), the same
  // duplicate refuses the parse.
  auto settings = rec::parse<Settings>(R"({"folderStats":{"/a":{"seen":1},"/a":{"seen":2}}})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->folder_stats.at("/a").seen, 2u);
  EXPECT_FALSE(rec::parse<Settings>(R"({"stats":{"sent":1,"sent":2}})"));
}

TEST(JsonRecord, SortedFreeFormBody) {
  rec::Json body = {{"zeta", 1}, {"Alpha", "ä"}, {"alpha", nullptr}};
  // Keys come out sorted as bytes compare, so the uppercase Alpha precedes alpha, which precedes
  // zeta.
  EXPECT_EQ(rec::dump_sorted(body), R"({"Alpha":"ä","alpha":null,"zeta":1})");
}

}  // namespace
}  // namespace brelvano
