/*
 * Checks how a document upload is built and sent to the service. The first tests call the pure
 * form builders directly and compare part order, file-name escaping and boundary drawing byte for
 * byte. The fixture tests then upload through a ServiceFixture with a loopback service.
 * multipart_form returns the body as a list of pieces, and joined concatenates them, so a test can
 * rebuild the form from the boundary the service received and compare it with the received body.
 * Each fixture test calls start() first, adjusts core->api limits next, and only then pairs.
 * Service state and read pace are set before the upload they govern.
 */
#include "service/upload.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "service_fixture.hpp"

namespace brelvano::testing {
namespace {

using namespace std::chrono_literals;

// A fixed boundary in the shape new_boundary draws: four groups of sixteen lowercase hex digits
// joined by hyphens, 67 characters in all. Being fixed, it lets the expected bodies be written out
// literally.
const std::string B = "0123456789abcdef-0000000000000001-fedcba9876543210-00000000deadbeef";

// Concatenates the pieces in order, and an empty list gives an empty string. The tests compare
// whole wire bodies this way, however multipart_form splits them into pieces.
std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

// A request with the five fields every form here carries and with neither windowAuftrag nor
// booking. The form tests never read the path; they pass the file content to multipart_form as its
// own argument.
UploadRequest five_parts() {
  return {"/unused", std::string(64, 'a'), "Reise Müller.pdf", "downloads", "2025-03-04T05:06:07Z", {}, {}};
}

// The expected body shows the layout. Each part opens with two dashes, the boundary and CRLF, and
// its headers end with a blank line. Its content is followed by CRLF, and the form closes with the
// boundary between dashes. Only the file part has a filename and a Content-Type. The UTF-8 umlaut
// appears unescaped in both the filename header and the fileName text part.
TEST(UploadForm, FivePartsByteForByte) {
  std::string expected =
      "--" + B + "\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"Reise M\xC3\xBCller.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\n"
      "%PDF-1.4 body\r\n"
      "--" + B + "\r\nContent-Disposition: form-data; name=\"sha256\"\r\n\r\n" + std::string(64, 'a') + "\r\n"
      "--" + B + "\r\nContent-Disposition: form-data; name=\"fileName\"\r\n\r\nReise M\xC3\xBCller.pdf\r\n"
      "--" + B + "\r\nContent-Disposition: form-data; name=\"source\"\r\n\r\ndownloads\r\n"
      "--" + B + "\r\nContent-Disposition: form-data; name=\"detectedAt\"\r\n\r\n2025-03-04T05:06:07Z\r\n"
      "--" + B + "--\r\n";
  auto pieces = multipart_form(B, "%PDF-1.4 body", five_parts());
  EXPECT_EQ(joined(pieces), expected);
  // at(1) is the file content alone, so piece 0 is the file part's head; at() throws if fewer
  // pieces come back.
  EXPECT_EQ(pieces.at(1), "%PDF-1.4 body") << "the file is its own piece";
}

// The optional fields follow the five fixed ones, windowAuftrag first and booking second. An empty
// file still gets its part, with nothing between the blank line and the closing CRLF.
TEST(UploadForm, SevenPartsWindowAuftragBeforeBooking) {
  UploadRequest upload = five_parts();
  upload.file_name = "a.pdf";
  upload.window_auftrag = "4711";
  upload.booking = "bk-9";
  std::string expected =
      "--" + B + "\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\n"
      "\r\n"
      "--" + B + "\r\nContent-Disposition: form-data; name=\"sha256\"\r\n\r\n" + std::string(64, 'a') + "\r\n"
      "--" + B + "\r\nContent-Disposition: form-data; name=\"fileName\"\r\n\r\na.pdf\r\n"
      "--" + B + "\r\nContent-Disposition: form-data; name=\"source\"\r\n\r\ndownloads\r\n"
      "--" + B + "\r\nContent-Disposition: form-data; name=\"detectedAt\"\r\n\r\n2025-03-04T05:06:07Z\r\n"
      "--" + B + "\r\nContent-Disposition: form-data; name=\"windowAuftrag\"\r\n\r\n4711\r\n"
      "--" + B + "\r\nContent-Disposition: form-data; name=\"booking\"\r\n\r\nbk-9\r\n"
      "--" + B + "--\r\n";
  EXPECT_EQ(joined(multipart_form(B, "", upload)), expected);
}

// form_file_name puts a backslash before quotes and backslashes and writes CR and LF as %0D and
// %0A. A name therefore cannot close the quoted filename or start a new header line. UTF-8 such as
// ß passes unchanged.
TEST(UploadForm, FileNamesCannotBreakTheHeader) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(Rechnung "Mai".pdf)", R"(Rechnung \"Mai\".pdf)"},
      {R"(a\b.pdf)", R"(a\\b.pdf)"},
      {"Zeile\r\nContent-Type: text/html.pdf", "Zeile%0D%0AContent-Type: text/html.pdf"},
      {"Stra\xC3\x9F" "e.pdf", "Stra\xC3\x9F" "e.pdf"},
  };
  // Streaming the name into the failure message shows which case broke.
  for (const auto& [name, written] : cases) EXPECT_EQ(form_file_name(name), written) << name;
}

// All fifty draws must match the hex shape at 67 characters and all must differ; the set keeps
// only distinct boundaries, so a repeat would leave fewer than 50.
TEST(UploadForm, EachUploadDrawsANewBoundary) {
  std::set<std::string> seen;
  const std::regex form("[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}");
  for (int i = 0; i < 50; ++i) {
    std::string boundary = new_boundary();
    EXPECT_EQ(boundary.size(), 67u);
    EXPECT_TRUE(std::regex_match(boundary, form)) << boundary;
    seen.insert(boundary);
  }
  EXPECT_EQ(seen.size(), 50u);
}

class UploadTest : public ServiceFixture {
 protected:
  // Runs upload_document on the fixture's core and blocks until its result. The request is taken
  // by value and moved, so a caller may still use its own copy afterwards, as the first fixture
  // test does to rebuild the form.
  ApiResult<DocumentResponse> upload(const std::optional<std::string>& token, UploadRequest request) {
    return await(upload_document(core, token, std::move(request)));
  }
};

// The file holds a line that looks like a delimiter, and the name holds quotes, a backslash and
// CRLF. Both must travel intact, and the body must equal the form rebuilt from the boundary
// announced in Content-Type.
TEST_F(UploadTest, TheFormArrivesAsBuiltWithItsLength) {
  start();
  std::string token = pair_with_service();
  std::string pdf = "%PDF-1.7\n" + std::string(300'000, '\x01') + "\r\n--not-a-boundary\r\n%%EOF";
  write_file(dir / "doc.pdf", pdf);
  UploadRequest request{dir / "doc.pdf", std::string(64, 'c'),   "Reise \"Süd\"\\\r\nteil.pdf",
                        "myjack-temp",   "2025-03-04T05:06:07Z", "4711", std::nullopt};
  auto answer = upload(token, request);
  ASSERT_TRUE(answer) << error_text(answer.error());
  EXPECT_EQ(answer->status, "created");
  ASSERT_TRUE(answer->trip);

  auto sent = service.requests("POST", api("/documents")).at(0);
  auto type = sent.header("Content-Type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  // 30 is the length of "multipart/form-data; boundary=" (20 plus 10), so what follows is the
  // boundary itself.
  std::string boundary = type.substr(30);
  EXPECT_EQ(sent.body, joined(multipart_form(boundary, pdf, request)));
  // The length is announced up front, and the next two checks show that no Expect handshake and no
  // chunked encoding are used.
  EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size()));
  EXPECT_FALSE(sent.header("Expect"));
  EXPECT_FALSE(sent.header("Transfer-Encoding"));

  std::vector<std::string> names;
  for (const auto& part : sent.parts) names.push_back(part.name);
  // No booking part appears because booking is nullopt; only optional fields that are set become
  // parts.
  EXPECT_EQ(names, (std::vector<std::string>{"file", "sha256", "fileName", "source", "detectedAt", "windowAuftrag"}));
  EXPECT_EQ(sent.parts[0].data, pdf);
  EXPECT_EQ(sent.parts[0].content_type, "application/pdf");
  // As parsed by the service, the filename header restores the quote and backslash, while CR LF
  // stays percent-encoded.
  EXPECT_EQ(sent.parts[0].filename, "Reise \"Süd\"\\%0D%0Ateil.pdf");
  // The exact name, line break included, still reaches the service in the fileName text part.
  EXPECT_EQ(sent.part("fileName")->data, "Reise \"Süd\"\\\r\nteil.pdf") << "the text part keeps the exact name";
  // No part head contains the raw line break followed by the rest of the name, so the name added
  // no header line.
  for (const auto& part : sent.parts) EXPECT_EQ(part.head.find("\r\nteil"), std::string::npos);
}

// Opens a booking for one file, then uploads an empty file into it. The service answers held, and
// booking is the sixth part because windowAuftrag is unset.
TEST_F(UploadTest, TheManualTripsUploadIsHeldInItsBooking) {
  start();
  std::string token = pair_with_service();
  write_file(dir / "empty.pdf", "");
  // The lambda is called on the spot to build the POST /bookings request that send_and_read sends.
  auto opened = await(send_and_read<BookingOpened>(core, [&] {
    auto r = build_request(core->api, "POST", "/bookings", token);
    set_json_body(r, R"({"files":1})");
    return r;
  }()));
  ASSERT_TRUE(opened);
  auto answer = upload(token, {dir / "empty.pdf", std::string(64, 'd'), "leer.pdf", "manual", "2025-03-04T05:06:07Z",
                               std::nullopt, opened->id});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, "held");
  auto sent = service.requests("POST", api("/documents")).at(0);
  ASSERT_EQ(sent.parts.size(), 6u);
  EXPECT_EQ(sent.parts[0].data, "") << "an empty file is an empty file part";
  EXPECT_EQ(sent.parts[5].name, "booking");
  EXPECT_EQ(sent.parts[5].data, opened->id);
}

// A missing path and a directory both fail while the file is read. Each gives rejected with status
// 0 and a German sentence naming the cause in parentheses.
TEST_F(UploadTest, AFileThatCannotBeReadIsRejectedWithoutARequest) {
  start();
  std::string token = pair_with_service();
  std::filesystem::create_directories(dir / "folder.pdf");
  for (auto path : {dir / "missing.pdf", dir / "folder.pdf"}) {
    auto answer = upload(token, {path, std::string(64, 'e'), "x.pdf", "downloads", "2025-03-04T05:06:07Z", {}, {}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ApiErrorKind::rejected);
    EXPECT_EQ(answer.error().status, 0);
    EXPECT_TRUE(answer.error().message.starts_with("Die Datei konnte nicht gelesen werden (")) << answer.error().message;
  }
  // With an empty hash and an empty detectedAt the read failure still decides the result; the
  // cause is the system's text for a missing file.
  auto missing = upload(token, {dir / "missing.pdf", "", "x.pdf", "downloads", "", {}, {}});
  EXPECT_EQ(missing.error().message, "Die Datei konnte nicht gelesen werden (No such file or directory).");
  // Neither a request to the service nor a log line resulted.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(log.text(), "");
}

// The scripted replies here each answer one upload; the uploads after them reach the service's own
// handling.
TEST_F(UploadTest, AnswersOfTheServiceComeBackUnchanged) {
  start();
  std::string token = pair_with_service();
  write_file(dir / "doc.pdf", "%PDF-1.4");
  UploadRequest request{dir / "doc.pdf", std::string(64, 'f'), "doc.pdf", "downloads", "2025-03-04T05:06:07Z", {}, {}};

  service.script("POST", api("/documents"), Reply::empty(200));
  auto empty = upload(token, request);
  ASSERT_FALSE(empty);
  // A 200 with an empty body is no document answer, so it becomes retry_later carrying the status
  // and UNEXPECTED_SENTENCE.
  EXPECT_EQ(empty.error(), (ApiError{ApiErrorKind::retry_later, 200, std::string(UNEXPECTED_SENTENCE)}));

  service.script("POST", api("/documents"), Reply::error(404, "Diese Reise ist nicht mehr offen."));
  auto refused = upload(token, request);
  ASSERT_FALSE(refused);
  // The service's own 404 text comes back as the rejection message.
  EXPECT_EQ(refused.error(), (ApiError{ApiErrorKind::rejected, 404, "Diese Reise ist nicht mehr offen."}));

  // Without a token no Authorization header is sent, and the refusal maps to unauthorized.
  auto unauthorized = upload(std::nullopt, request);
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error().kind, ApiErrorKind::unauthorized);
  EXPECT_FALSE(service.requests().back().header("Authorization"));

  // Nothing was created by the earlier attempts, so the first real upload is created and the same
  // request again is reported as duplicate.
  auto duplicate = upload(token, request);
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->status, "created");
  EXPECT_EQ(upload(token, request)->status, "duplicate");
}

// A 20 MB document on a line of a few KiB/s takes hours, far beyond the 120 s of a
// small request: it goes through as long as bytes keep moving.
TEST_F(UploadTest, ASlowPeerReceivesALargeDocument) {
  // The 120 s of a small request are 120 ms here; 8 MiB/s are 8 KiB/s of the
  // program's time, so the upload takes about 40 minutes of it.
  start(0.001);
  // Longer than scaled: a loaded machine may pause either side for a while or slow the
  // peer far below its pace, and the loopback service takes its time over 20 MB before
  // it answers. The ceiling has a test of its own.
  core->api.connect_timeout = 5s;
  core->api.stall_limit = 10s;
  core->api.ceiling_per_mib = 10s;
  std::string token = pair_with_service();
  // Clearing max_file_bytes lets the 20 MB body past the service's size limit.
  service.with_state([](ServiceState& state) { state.max_file_bytes.reset(); });
  std::string pdf = "%PDF-1.7\n" + std::string(20'000'000, 'x');
  write_file(dir / "big.pdf", pdf);
  // 8 << 20 is 8 MiB per second of scaled time. At factor 0.001 the roughly 20 MB body takes about
  // 2.4 s of wall time.
  service.set_read_pace({.pace = 8 << 20});
  auto started = std::chrono::steady_clock::now();
  auto answer = upload(token, {dir / "big.pdf", std::string(64, 'a'), "big.pdf", "downloads", "2025-03-04T05:06:07Z",
                               {}, {}});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer) << error_text(answer.error()) << log.text();
  EXPECT_EQ(answer->status, "created");
  // More than a second of wall time shows the slow reading really happened.
  EXPECT_GT(took, 1s) << "the peer was not slow";
  auto sent = service.requests("POST", api("/documents")).at(0);
  EXPECT_EQ(sent.part("file")->data.size(), pdf.size());
  // No failed attempt was logged on the way to success.
  EXPECT_EQ(log.text().find("request failed"), std::string::npos) << log.text();
}

TEST_F(UploadTest, APeerThatStopsReadingIsCutAfterTheStallLimit) {
  start(0.01);  // a small request's 120 s are 1.2 s
  // Longer than scaled, so that a loaded machine's pause in the reading does not count.
  core->api.connect_timeout = 5s;
  // Three seconds without progress end the transfer.
  core->api.stall_limit = 3s;
  std::string token = pair_with_service();
  // The size limit is lifted so that the stall, not a refusal, ends the upload.
  service.with_state([](ServiceState& state) { state.max_file_bytes.reset(); });
  write_file(dir / "big.pdf", "%PDF-1.7\n" + std::string(20'000'000, 'x'));
  // Reads 64 KiB about every 0.3 s, the last at about 1.9 s (longer than a small
  // request may take), then nothing more.
  service.set_read_pace({.pace = 200 << 10, .stop_after = 512 << 10});
  auto started = std::chrono::steady_clock::now();
  auto answer = upload(token, {dir / "big.pdf", std::string(64, 'b'), "big.pdf", "downloads", "2025-03-04T05:06:07Z",
                               {}, {}});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  // A cut transfer yields a default ApiError, unlike the service's answers above.
  EXPECT_EQ(answer.error(), ApiError{});
  // The reading lasts at least 1.5 s, and the full 3 s stall limit must pass after it, so 4.5 s is
  // the earliest end. The 30 s bound keeps a hang from passing.
  EXPECT_GE(took, 1500ms + 3000ms) << "cut before the peer stopped, or before the stall limit";
  EXPECT_LT(took, 30s);
  // The log gives the reason and the stall limit in seconds.
  EXPECT_NE(log.text().find("[brelvano_connect_lib::api][INFO] request failed: timeout: nothing moved for 3 s"),
            std::string::npos)
      << log.text();
}

TEST_F(UploadTest, ATransferThatOutlastsTheCeilingForItsSizeIsCut) {
  start();
  core->api.request_timeout = 300ms;  // the whole limit of a small request
  core->api.ceiling_per_mib = 1s;     // so 2 MiB may take 2.3 s
  std::string token = pair_with_service();
  // The content is 2 << 20 bytes, that is 2 MiB, after a short PDF header.
  write_file(dir / "doc.pdf", "%PDF-1.7\n" + std::string(2 << 20, 'x'));
  service.set_read_pace({.pace = 256 << 10});  // 8 s for the whole
  auto started = std::chrono::steady_clock::now();
  auto answer = upload(token, {dir / "doc.pdf", std::string(64, 'c'), "doc.pdf", "downloads", "2025-03-04T05:06:07Z",
                               {}, {}});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ApiError{});
  // The cut comes no earlier than the 2.3 s ceiling and well before the 8 s the peer would need.
  EXPECT_GE(took, 2300ms);
  EXPECT_LT(took, 7s);
  // The log names the exceeded ceiling, whose figure begins with 2.3.
  EXPECT_NE(log.text().find("[brelvano_connect_lib::api][INFO] request failed: timeout: longer than the 2.3"),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace brelvano::testing
