#include "support/json_record.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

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

template <>
struct brelvano::rec::Fields<brelvano::Noted> {
  static constexpr std::string_view name = "Noted";
  static constexpr auto list = std::tuple{field("name", &Noted::name, required),
                                          field("extra", &Noted::extra, dropped_if_unreadable)};
};

namespace brelvano {
namespace {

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
    if (!c.ok && !doc) {
      EXPECT_EQ(doc.error(), "nested deeper than 64 levels") << c.name;
    }
  }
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

TEST(JsonRecord, NumbersOutOfRangeAreUnreadableValuesEvenInFreeFormOnes) {
  auto doc = rec::parse_document(R"({"a":[1,1e400,{"b":-2e308}],"c":3})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->unreadable.size(), 2u);
  EXPECT_EQ(doc->root["c"], 3);
  auto free_form = rec::read<rec::Json>(*doc, doc->root);
  ASSERT_FALSE(free_form);
  EXPECT_EQ(free_form.error(), "number out of range");
  EXPECT_TRUE(rec::read<rec::Json>(*doc, doc->root["c"]));
  // A garbage document of such numbers is not passed over one by one.
  std::string many = "[";
  for (int i = 0; i < 1000; ++i) many += "1e400,";
  EXPECT_FALSE(rec::parse_document(many + "1]"));
}

TEST(JsonRecord, QueueItemForms) {
  const std::string six = R"(["i","s","f.pdf","downloads","2025-01-01T00:00:00Z","s.pdf"])";
  auto from_array = rec::parse<QueueItem>(six);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->attempts, 0u);
  EXPECT_FALSE(from_array->window_auftrag);

  auto from_object = rec::parse<QueueItem>(
      R"({"file":"s.pdf","id":"i","sha256":"s","fileName":"f.pdf","origin":"downloads","detectedAt":"2025-01-01T00:00:00Z","extra":{"x":[1,{"y":null}]}})");
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(*from_array, *from_object);
  EXPECT_EQ(rec::to_compact(*from_object),
            R"({"id":"i","sha256":"s","fileName":"f.pdf","origin":"downloads","detectedAt":"2025-01-01T00:00:00Z","file":"s.pdf","attempts":0,"nextAttemptAt":0,"folder":null,"fileTime":0})");

  from_object->window_auftrag = "4711";
  EXPECT_TRUE(rec::to_compact(*from_object).ends_with(R"("fileTime":0,"windowAuftrag":"4711"})"));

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
  EXPECT_TRUE(rec::parse<QueueItem>(
      R"({"id":"i","sha256":"s","fileName":"f","origin":"o","detectedAt":"d","file":"f","attempts":4294967295,"windowAuftrag":null})"));
}

TEST(JsonRecord, EnumerationWords) {
  auto with_status = [](const std::string& status) {
    return rec::parse<ActivityItem>(R"({"id":"i","at":"a","fileName":"f","message":"m","status":)" + status + "}");
  };
  EXPECT_EQ(with_status(R"("created")")->status, TransferStatus::created);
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
  EXPECT_TRUE(rec::parse<ActivityItem>(R"(["i","a","f","queued","m",null])"));
  EXPECT_FALSE(rec::parse<ActivityItem>(R"(["i","a","f","queued","m"])"));
  auto item = rec::parse<ActivityItem>(R"({"id":"i","at":"a","fileName":"f","status":"queued","message":"m"})");
  ASSERT_TRUE(item);
  EXPECT_EQ(rec::to_compact(*item),
            R"({"id":"i","at":"a","fileName":"f","status":"queued","message":"m","trip":null,"draftId":null})");
  auto with_trip = rec::parse<ActivityItem>(
      R"({"id":"i","at":"a","fileName":"f","status":"created","message":"m","trip":{"id":"t"}})");
  ASSERT_TRUE(with_trip);
  EXPECT_EQ(rec::to_compact(*with_trip->trip),
            R"({"id":"t","title":"","destination":null,"startDate":null,"accessCode":null,"hasEmail":null,"email":null})");
}

TEST(JsonRecord, AFieldThatMayBeDroppedCostsOnlyItselfWhenUnreadable) {
  struct Dropped {
    const char* bytes;
    std::optional<Noted> read;
    std::vector<std::string> dropped;
  };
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
  EXPECT_EQ(rec::to_pretty(std::vector<SkippedItem>{item}),
            "[\n  {\n    \"id\": \"i\",\n    \"at\": \"2025-01-01T00:00:00Z\",\n    \"reason\": \"notTravel\",\n"
            "    \"kind\": \"tax\",\n    \"place\": null,\n    \"fileName\": \"ä.pdf\"\n  }\n]");
  EXPECT_EQ(rec::to_pretty(std::vector<std::string>{}), "[]");
}

TEST(JsonRecord, ListsWrittenElementByElementReadAsTheWholeDocument) {
  std::vector<std::vector<std::string>> nested{{}, {"a\nb", "\"{[", ""}, {"x"}};
  EXPECT_EQ(rec::to_pretty(nested), rec::dump_pretty(rec::to_json(nested)));
  std::deque<ActivityItem> activity(2);
  activity[1].trip = Trip{.id = "t", .title = "Zeile\nzwei"};
  EXPECT_EQ(rec::to_pretty(activity), rec::dump_pretty(rec::to_json(activity)));
}

TEST(JsonRecord, MapsKeepTheLaterOfTwoKeys) {
  auto settings = rec::parse<Settings>(R"({"folderStats":{"/a":{"seen":1},"/a":{"seen":2}}})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->folder_stats.at("/a").seen, 2u);
  EXPECT_FALSE(rec::parse<Settings>(R"({"stats":{"sent":1,"sent":2}})"));
}

TEST(JsonRecord, SortedFreeFormBody) {
  rec::Json body = {{"zeta", 1}, {"Alpha", "ä"}, {"alpha", nullptr}};
  EXPECT_EQ(rec::dump_sorted(body), R"({"Alpha":"ä","alpha":null,"zeta":1})");
}

}  // namespace
}  // namespace brelvano
