/*
 * Checks which JSON bodies rec::parse accepts for each service answer record, and what a record
 * that was read holds. The tables show that records read from an object by member name or from an
 * array by position. Unknown members are skipped, while duplicate members, wrong types, trailing
 * text and missing required members are refused. Null is accepted for some members and refused for
 * others. Status words map to TransferStatus only when they match exactly, and any other word
 * reads as failed.
 */
#include "service/answers.hpp"

#include <gtest/gtest.h>

#include "app/records.hpp"

namespace brelvano {
namespace {

// T only chooses the record that body is parsed into; readable is the expected has_value() of that
// parse.
template <class T>
struct ReadCase {
  std::string body;
  bool readable;
};

template <class T>
void expect_readability(const std::vector<ReadCase<T>>& cases) {
  // The body goes into the failure message so that a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(rec::parse<T>(c.body).has_value(), c.readable) << c.body;
}

TEST(ServiceAnswers, DocumentResponse) {
  // In array form members go by position: two elements are enough, one is too few and five are too
  // many. An explicit null message is refused, though trip and draftId take null.
  expect_readability<DocumentResponse>({
      {R"({"status":"created"})", true},
      {R"({"status":"created","whatever":[1,{"a":null}]})", true},
      {R"({"Status":"created"})", false},
      {R"({})", false},
      {R"({"status":"created","status":"updated"})", false},
      {R"({"status":"created","message":null})", false},
      {R"({"status":"created","trip":null,"draftId":null})", true},
      {R"({"status":"created","trip":{"title":"Ohne Id"}})", false},
      {R"({"status":"created","trip":{"id":"t1","title":null}})", false},
      {R"({"status":"created","trip":{"id":"t1","hasEmail":"ja"}})", false},
      {R"({"status":"created","trip":{"id":"t1","hasEmail":null}})", true},
      {R"(["created",null])", true},
      {R"(["created"])", false},
      {R"(["created",null,"",null,"too many"])", false},
      {R"({"status":5})", false},
      {"null", false},
      {R"({"status":"created"} {})", false},
  });
  // The unknown member is skipped, and absent members fall back to empty: no trip, an empty
  // message and no draft id.
  auto read = rec::parse<DocumentResponse>(R"({"status":"created","unknown":1})");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->trip);
  EXPECT_EQ(read->message, "");
  EXPECT_FALSE(read->draft_id);
  auto with_trip = rec::parse<DocumentResponse>(R"({"status":"updated","trip":{"id":"t9"},"message":" Gut. "})");
  ASSERT_TRUE(with_trip);
  // Trip fields missing from the body are default-valued, and the message keeps its surrounding
  // blanks.
  EXPECT_EQ(with_trip->trip, (Trip{"t9", "", {}, {}, {}, {}, {}}));
  EXPECT_EQ(with_trip->message, " Gut. ");
}

TEST(ServiceAnswers, BookingRecords) {
  // files may be absent but not null. Each file reads as an object or as a two-element array, and
  // a file object with an extra null message is refused.
  expect_readability<BookingClosed>({
      {R"({"status":"created","trip":null})", true},
      {R"({"status":"created","files":null})", false},
      {R"({"status":"created","files":[{"fileName":"a.pdf","status":"attached"}]})", true},
      {R"({"status":"created","files":[["a.pdf","attached"]]})", true},
      {R"({"status":"created","files":[["a.pdf"]]})", false},
      {R"({"status":"created","files":["a.pdf"]})", false},
      {R"({"status":"created","files":[{"fileName":"a.pdf","status":"attached","message":null}]})", false},
      {R"(["created",null,"",[]])", true},
  });
  expect_readability<BookingOpened>({{R"({"id":"bk-1"})", true}, {R"(["bk-1"])", true}, {R"({})", false}});
  // trip is required in TripResponse, so null or a missing trip is refused.
  expect_readability<TripResponse>({{R"({"trip":{"id":"t"}})", true}, {R"({"trip":null})", false}, {"{}", false}});
}

TEST(ServiceAnswers, PairResponse) {
  // agency must be an object with a name, and deviceId is required.
  expect_readability<PairResponse>({
      {R"({"token":"t","deviceId":"d","agency":{"name":"Sonne"}})", true},
      {R"(["t","d",{"name":"Sonne"}])", true},
      {R"({"token":"t","deviceId":"d","agency":null})", false},
      {R"({"token":"t","deviceId":"d","agency":{"slug":"sonne"}})", false},
      {R"({"token":"t","agency":{"name":"Sonne"}})", false},
  });
}

TEST(ServiceAnswers, StatusResponse) {
  // Every member may be absent, but markers and limits refuse null. maxFileBytes must be a
  // non-negative integer or null. The array form needs at least two elements, and limits may
  // itself be an array.
  expect_readability<StatusResponse>({
      {"{}", true},
      {R"({"agency":null,"device":null,"latestVersion":null,"autoImport":null})", true},
      {R"({"markers":null})", false},
      {R"({"limits":null})", false},
      {R"({"limits":{"maxFileBytes":null}})", true},
      {R"({"limits":{"maxFileBytes":-1}})", false},
      {R"({"limits":{"maxFileBytes":1.5}})", false},
      {R"({"markers":{"agency":null}})", false},
      {R"({"markers":{"agency":["a",1]}})", false},
      {R"({"agency":{"name":"A"},"agency":{"name":"B"}})", false},
      {R"([null,null])", true},
      {R"([null])", false},
      {R"([{"name":"A"},{"name":"PC"},{},{"maxFileBytes":5},"1.2.0",true])", true},
      {R"([null,null,{},[5]])", true},
      {R"([null,null,{},[]])", false},
      {R"({"device":{}})", false},
      {R"("status")", false},
  });
  // 18446744073709551615 is the largest std::uint64_t, and it is read without loss.
  auto read = rec::parse<StatusResponse>(R"({"agency":{"name":"Sonne","logoUrl":null},"limits":{"maxFileBytes":18446744073709551615}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->agency, (Agency{"Sonne", {}, {}, {}}));
  EXPECT_EQ(read->limits.max_file_bytes, 18446744073709551615ull);
  EXPECT_EQ(read->markers, Markers{});
}

TEST(ServiceAnswers, ErrorBody) {
  // An empty object, a null error and [null] are readable; an empty array or a boolean error is
  // not.
  expect_readability<ErrorBody>({{"{}", true}, {R"({"error":null})", true}, {"[null]", true}, {"[]", false},
                                 {R"({"error":true})", false}});
}

TEST(ServiceAnswers, TransferStatusWords) {
  const std::vector<std::pair<std::string, TransferStatus>> cases = {
      {"created", TransferStatus::created},   {"updated", TransferStatus::updated},
      {"attached", TransferStatus::attached}, {"draft", TransferStatus::draft},
      {"duplicate", TransferStatus::duplicate}, {"ignored", TransferStatus::ignored},
      {"failed", TransferStatus::failed},     {"Created", TransferStatus::failed},
      {"created ", TransferStatus::failed},   {"held", TransferStatus::failed},
      {"queued", TransferStatus::failed},     {"", TransferStatus::failed},
  };
  // Only the seven exact lowercase words map to their status. A changed case, a trailing blank,
  // another word or the empty string all read as failed.
  for (const auto& [word, status] : cases) EXPECT_EQ(parse_transfer_status(word), status) << word;
}

}  // namespace
}  // namespace brelvano
