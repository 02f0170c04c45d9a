/*
 * Tests the service API client against a local TestService through ServiceFixture. It checks which
 * base URL the environment may set and how a status and error text become an ApiError. It also
 * checks what build_request with send_and_read_value or send_and_read_document puts on the wire
 * and returns. Most fixture tests call start() and pair_with_service(), script a reply, then check
 * the result, the recorded requests and the captured log. The cases cover headers, empty,
 * malformed and oversized bodies, timeouts, cut bodies, transport failures, proxies, connection
 * reuse and concurrent requests.
 */
#include "service/api.hpp"

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "service_fixture.hpp"

namespace brelvano::testing {
namespace {

using namespace std::chrono_literals;

// An empty value means the variable is unset for that case; expected is what api_base_url() must
// return.
struct BaseUrlCase {
  std::optional<std::string> value;
  std::string expected;
};

TEST(ApiBaseUrl, TakesOnlyAcceptableValues) {
  const std::string fallback(DEFAULT_BASE_URL);
  const std::vector<BaseUrlCase> cases = {
      {std::nullopt, fallback},
      {"", fallback},
      {"\xff\xfe", fallback},
      {" https://brelvano.test", fallback},
      {"HTTPS://brelvano.test", fallback},
      {"ftp://brelvano.test", fallback},
      {"https://", "https:"},
      {"https://staging.brelvano.test///", "https://staging.brelvano.test"},
      {"https://staging.brelvano.test/x/", "https://staging.brelvano.test/x"},
      {"http://127.0.0.1:8377///", "http://127.0.0.1:8377"},
      {"http://127.8.9.10", "http://127.8.9.10"},
      {"http://localhost:8377/", "http://localhost:8377"},
      {"http://LocalHost", "http://LocalHost"},
      {"http://[::1]:8377", "http://[::1]:8377"},
      // Plain http anywhere else would carry the token and the documents in clear.
      {"http://brelvano.test", fallback},
      {"http://10.0.0.5:8377", fallback},
      {"http://[::2]", fallback},
      {"http://127.0.0.1@brelvano.test", fallback},
      {"http://localhost.brelvano.test", fallback},
      {"http://127.0.0.1.brelvano.test", fallback},
  };
  for (const auto& c : cases) {
    ScopedEnv env("BRELVANO_CONNECT_API", c.value);
    // api_base_url() reads the variable each time it is called, so every iteration sees its own
    // value.
    EXPECT_EQ(api_base_url(), c.expected) << (c.value ? *c.value : "(unset)");
  }
}

TEST(ApiErrors, ClassifyStatusAndErrorText) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string> text;
    ApiError expected;
  };
  // 401 and 403 set the status to 0, 408 and 429 are retry_later with the busy sentence, and other
  // 4xx statuses are rejected. 5xx and the 302 are retry_later with the unreachable sentence. A
  // given text replaces the default sentence.
  const std::vector<Case> cases = {
      {401, std::nullopt, {ApiErrorKind::unauthorized, 0, std::string(UNAUTHORIZED_SENTENCE)}},
      {401, "Gerät gesperrt.", {ApiErrorKind::unauthorized, 0, "Gerät gesperrt."}},
      {403, std::nullopt, {ApiErrorKind::forbidden, 0, std::string(FORBIDDEN_SENTENCE)}},
      {408, std::nullopt, {ApiErrorKind::retry_later, 408, std::string(BUSY_SENTENCE)}},
      {429, "Später.", {ApiErrorKind::retry_later, 429, "Später."}},
      {400, std::nullopt, {ApiErrorKind::rejected, 400, std::string(REJECTED_SENTENCE)}},
      {404, std::nullopt, {ApiErrorKind::rejected, 404, std::string(REJECTED_SENTENCE)}},
      {422, "Falsch.", {ApiErrorKind::rejected, 422, "Falsch."}},
      {499, std::nullopt, {ApiErrorKind::rejected, 499, std::string(REJECTED_SENTENCE)}},
      {500, std::nullopt, {ApiErrorKind::retry_later, 500, std::string(UNREACHABLE_SENTENCE)}},
      {503, std::nullopt, {ApiErrorKind::retry_later, 503, std::string(UNREACHABLE_SENTENCE)}},
      {302, std::nullopt, {ApiErrorKind::retry_later, 302, std::string(UNREACHABLE_SENTENCE)}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_status(c.status, c.text), c.expected) << c.status;
  // A default ApiError is shown as the offline sentence, and an error with its own text shows that
  // text unchanged.
  EXPECT_EQ(error_text(ApiError{}), OFFLINE_SENTENCE);
  EXPECT_EQ(error_text(ApiError{ApiErrorKind::rejected, 0, "Die Datei konnte nicht gelesen werden (x)."}),
            "Die Datei konnte nicht gelesen werden (x).");
}

class ApiClientTest : public ServiceFixture {
 protected:
  // Sends GET /status, with or without a token, and accepts any JSON value. status_document reads
  // the same answer as a DocumentResponse.
  ApiResult<rec::Json> status_value(const std::optional<std::string>& token) {
    return await(send_and_read_value(core, build_request(core->api, "GET", "/status", token)));
  }
  ApiResult<DocumentResponse> status_document(const std::optional<std::string>& token) {
    return await(send_and_read_document(core, build_request(core->api, "GET", "/status", token)));
  }
};

TEST_F(ApiClientTest, RequestsCarryTheIdentifyingHeadersAndTheToken) {
  // The three trailing slashes on the configured URL still give the target /api/connect/v1/status.
  ScopedEnv env("BRELVANO_CONNECT_API", service.base_url() + "///");
  start();
  std::string token = pair_with_service();
  ASSERT_TRUE(status_value(token));
  auto request = service.requests().at(0);
  EXPECT_EQ(request.target, "/api/connect/v1/status");
  EXPECT_EQ(request.header("X-Voravez-Version"), "1.1.7");
  EXPECT_EQ(request.header("X-Voravez-Platform"), "linux");
  EXPECT_EQ(request.header("X-Voravez-OS"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(request.header("User-Agent"), fmt::format("BrelvanoConnect/{} (linux)", APP_VERSION));
  EXPECT_EQ(request.header("Authorization"), "Bearer " + token);
  EXPECT_EQ(request.header_count("Authorization"), 1u);

  // Without a token no Authorization header goes out (only the pairing is sent so).
  auto pairing = build_request(core->api, "POST", "/pair", std::nullopt);
  // A JSON body goes out unchanged with its Content-Type and without an Expect header.
  set_json_body(pairing, R"({"code":"AAAA-BBBB"})");
  (void)await(send_and_read_value(core, std::move(pairing)));
  auto pair = service.requests("POST", api("/pair")).at(0);
  EXPECT_FALSE(pair.header("Authorization"));
  EXPECT_EQ(pair.header("Content-Type"), "application/json");
  EXPECT_EQ(pair.body, R"({"code":"AAAA-BBBB"})");
  EXPECT_FALSE(pair.header("Expect"));
}

TEST_F(ApiClientTest, PostWithoutBodySendsAnEmptyUntypedBody) {
  start();
  std::string token = pair_with_service();
  ASSERT_TRUE(await(send_and_read_value(core, build_request(core->api, "POST", "/unpair", token))));
  auto request = service.requests("POST", api("/unpair")).at(0);
  // A POST without a body still states a length of 0 and has no Content-Type.
  EXPECT_EQ(request.header("Content-Length"), "0");
  EXPECT_FALSE(request.header("Content-Type"));
  EXPECT_EQ(request.body, "");
}

struct AnswerCase {
  std::string name;
  Reply reply;
  bool value_ok;      // as any JSON value
  ApiError error;     // when not ok (for the value read)
  bool warns;         // "unexpected answer" logged
};

TEST_F(ApiClientTest, EveryStatusAndBodyGivesItsKindSentenceAndLogLine) {
  start();
  std::string token = pair_with_service();
  const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  // Error text comes from a string error member, taken by name from an object or by position from
  // an array. Blank text, a number, duplicate members or trailing text fall back to the status's
  // sentence, while non-blank text keeps its blanks. Only 2xx answers that are not JSON, including
  // a million-deep nesting, are logged as unexpected.
  const std::vector<AnswerCase> cases = {
      {"401 with text", Reply::error(401, "Dieses Gerät ist gesperrt."), false,
       {ApiErrorKind::unauthorized, 0, "Dieses Gerät ist gesperrt."}, false},
      {"401 blank text", Reply::error(401, " \t\n"), false,
       {ApiErrorKind::unauthorized, 0, std::string(UNAUTHORIZED_SENTENCE)}, false},
      {"401 no body", Reply::empty(401), false, {ApiErrorKind::unauthorized, 0, std::string(UNAUTHORIZED_SENTENCE)},
       false},
      {"403", Reply::empty(403), false, {ApiErrorKind::forbidden, 0, std::string(FORBIDDEN_SENTENCE)}, false},
      {"404", Reply::empty(404), false, {ApiErrorKind::rejected, 404, std::string(REJECTED_SENTENCE)}, false},
      {"422 text with blanks kept", Reply::error(422, "  Bitte prüfen  "), false,
       {ApiErrorKind::rejected, 422, "  Bitte prüfen  "}, false},
      {"400 error is a number", Reply::json(400, R"({"error":5})"), false,
       {ApiErrorKind::rejected, 400, std::string(REJECTED_SENTENCE)}, false},
      {"400 trailing text", Reply::json(400, R"({"error":"Nein."} und mehr)"), false,
       {ApiErrorKind::rejected, 400, std::string(REJECTED_SENTENCE)}, false},
      {"400 duplicate error", Reply::json(400, R"({"error":"a","error":"b"})"), false,
       {ApiErrorKind::rejected, 400, std::string(REJECTED_SENTENCE)}, false},
      {"400 positional", Reply::json(400, R"(["Positionell."])"), false,
       {ApiErrorKind::rejected, 400, "Positionell."}, false},
      {"400 other members", Reply::json(400, R"({"code":7,"error":"Mit Code."})"), false,
       {ApiErrorKind::rejected, 400, "Mit Code."}, false},
      {"499", Reply::empty(499), false, {ApiErrorKind::rejected, 499, std::string(REJECTED_SENTENCE)}, false},
      {"408", Reply::empty(408), false, {ApiErrorKind::retry_later, 408, std::string(BUSY_SENTENCE)}, false},
      {"429", Reply::empty(429), false, {ApiErrorKind::retry_later, 429, std::string(BUSY_SENTENCE)}, false},
      {"500", Reply::empty(500), false, {ApiErrorKind::retry_later, 500, std::string(UNREACHABLE_SENTENCE)}, false},
      {"502 proxy page", Reply::raw(502, html, "text/html"), false,
       {ApiErrorKind::retry_later, 502, std::string(UNREACHABLE_SENTENCE)}, false},
      {"503 with text", Reply::error(503, "Wartung."), false, {ApiErrorKind::retry_later, 503, "Wartung."}, false},
      {"redirect not followed",
       [] {
         // The Location header is not followed: the 302 becomes an error and only one request
         // reaches the service.
         Reply r = Reply::empty(302);
         r.headers.push_back({"Location", "https://elsewhere.test/steal"});
         return r;
       }(),
       false, {ApiErrorKind::retry_later, 302, std::string(UNREACHABLE_SENTENCE)}, false},
      {"200 empty is null", Reply::empty(200), true, {}, false},
      {"204 empty is null", Reply::empty(204), true, {}, false},
      {"200 object", Reply::json(200, R"({"ok":true})"), true, {}, false},
      {"200 blanks only", Reply::json(200, "   "), false,
       {ApiErrorKind::retry_later, 200, std::string(UNEXPECTED_SENTENCE)}, true},
      {"200 trailing text", Reply::json(200, R"({"ok":true} x)"), false,
       {ApiErrorKind::retry_later, 200, std::string(UNEXPECTED_SENTENCE)}, true},
      {"201 html", Reply::raw(201, html, "text/html"), false,
       {ApiErrorKind::retry_later, 201, std::string(UNEXPECTED_SENTENCE)}, true},
      // Building and copying this recursively overflowed the stack.
      {"200 nested a million deep",
       Reply::json(200, std::string(1'000'000, '[') + std::string(1'000'000, ']')), false,
       {ApiErrorKind::retry_later, 200, std::string(UNEXPECTED_SENTENCE)}, true},
      {"400 error nested a million deep",
       Reply::json(400, R"({"error":"Nein.","x":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}"),
       false, {ApiErrorKind::rejected, 400, std::string(REJECTED_SENTENCE)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // clear_log() and the captured log length taken before the call limit the checks to this one
    // request and what it logged.
    service.clear_log();
    service.script("GET", api("/status"), c.reply);
    std::size_t before = log.text().size();
    auto result = status_value(token);
    std::string lines = log.text().substr(before);
    ASSERT_EQ(result.has_value(), c.value_ok);
    if (!c.value_ok) {
      EXPECT_EQ(result.error(), c.error);
    }
    // No case is a transport failure, so "request failed" must not appear for any of them.
    EXPECT_EQ(lines.find("request failed"), std::string::npos);
    if (c.warns) {
      EXPECT_NE(lines.find(fmt::format("[brelvano_connect_lib::api][WARN] unexpected answer ({}): ", c.reply.status)),
                std::string::npos)
          << lines;
    } else {
      EXPECT_EQ(lines, "");
    }
    EXPECT_EQ(service.requests().size(), 1u) << "one request, nothing followed or retried";
  }
}

TEST_F(ApiClientTest, AnAnswerLongerThanItsCapIsRefusedUnread) {
  start();
  std::string token = pair_with_service();
  struct Case {
    std::string name;
    int status;
    bool announced;  // with a Content-Length
    ApiError error;
  };
  const std::vector<Case> cases = {
      {"2xx announced", 200, true, {ApiErrorKind::retry_later, 200, std::string(UNEXPECTED_SENTENCE)}},
      {"2xx until the connection closes", 200, false,
       {ApiErrorKind::retry_later, 200, std::string(UNEXPECTED_SENTENCE)}},
      {"error body announced", 500, true, {ApiErrorKind::retry_later, 500, std::string(UNREACHABLE_SENTENCE)}},
      {"error body until the connection closes", 401, false,
       {ApiErrorKind::unauthorized, 0, std::string(UNAUTHORIZED_SENTENCE)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 3 GiB, as the status answer that once took 5 GiB of memory.
    Reply huge = Reply::json(c.status, R"({"error":"Wartung.")");
    // Each reply carries 3 GiB of filler. close_delimited sends it without a Content-Length, so
    // only the connection close would end it.
    huge.filler = std::uint64_t(3) << 30;
    huge.close_delimited = !c.announced;
    service.script("GET", api("/status"), huge);
    std::uint64_t sent_before = service.body_bytes_sent();
    std::size_t log_before = log.text().size();
    auto result = status_value(token);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // What went out beyond the cap stayed in the socket buffers.
    EXPECT_LT(service.body_bytes_sent() - sent_before, ANSWER_LIMIT + (std::uint64_t(32) << 20));
    std::string lines = log.text().substr(log_before);
    // Only the 2xx answers log that the cap was passed; an error status keeps its usual error and
    // logs nothing.
    if (c.status == 200)
      EXPECT_NE(lines.find("[brelvano_connect_lib::api][WARN] unexpected answer (200): the answer is longer than "
                           "4194304 bytes"),
                std::string::npos)
          << lines;
    else
      EXPECT_EQ(lines, "");
  }
  // An answer at the cap is read whole.
  Reply full = Reply::json(200, "{}");
  // "{}" plus ANSWER_LIMIT - 2 filler bytes makes an answer of exactly ANSWER_LIMIT bytes, which
  // is still read.
  full.filler = ANSWER_LIMIT - 2;
  service.script("GET", api("/status"), full);
  EXPECT_TRUE(status_value(token));
}

TEST_F(ApiClientTest, AnEmptyAnswerIsNoRecord) {
  start();
  std::string token = pair_with_service();
  for (int status : {200, 204}) {
    service.script("GET", api("/status"), Reply::empty(status));
    std::size_t before = log.text().size();
    // An empty 200 or 204 reads as null, which passes as a value but is no DocumentResponse. It
    // becomes retry_later with the unexpected sentence, and the null type is logged.
    auto result = status_document(token);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              (ApiError{ApiErrorKind::retry_later, static_cast<std::uint16_t>(status), std::string(UNEXPECTED_SENTENCE)}));
    EXPECT_NE(log.text().substr(before).find(fmt::format("unexpected answer ({}): invalid type: null", status)),
              std::string::npos)
        << log.text();
  }
}

TEST_F(ApiClientTest, AHeadLatePastTheLimitIsOfflineLoggedAsTimeout) {
  start(0.002);  // the 120 s limit is 240 ms
  std::string token = pair_with_service();
  // The head arrives after 1500 ms of real time, far past the scaled 240 ms, so the request times
  // out with the default ApiError.
  service.script("GET", api("/status"), Reply::json(200, "{}").after(1500ms));
  auto result = status_value(token);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError{});
  EXPECT_EQ(error_text(result.error()), OFFLINE_SENTENCE);
  std::string text = log.text();
  EXPECT_NE(text.find("[brelvano_connect_lib::api][INFO] request failed: timeout: "), std::string::npos) << text;
  EXPECT_EQ(text.find(service.base_url()), std::string::npos) << "the URL stays out of the log";
  EXPECT_EQ(text.find("/api/connect/v1"), std::string::npos);
}

TEST_F(ApiClientTest, ABodyCutMidwayIsOfflineWithoutALogLine) {
  start();
  std::string token = pair_with_service();
  // The reply is cut inside its body. The result is the default offline error, and nothing is
  // logged.
  service.script("GET", api("/status"), Reply::cut_in_body(200, R"({"agency":{"name":"Reisebüro Sonnenschein"}})"));
  auto result = status_value(token);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError{});
  EXPECT_EQ(log.text(), "");
}

TEST_F(ApiClientTest, TransportFailuresAreToldApart) {
  start();
  std::string token = pair_with_service();

  // Dropped without an answer (twice: a dead reused connection is tried once more).
  service.script("GET", api("/status"), Reply::drop(), 2);
  ASSERT_FALSE(status_value(token));
  EXPECT_NE(log.text().find("request failed: other: "), std::string::npos) << log.text();

  // Nobody listens.
  std::string closed_url;
  {
    // The service ends at the close of this block, leaving a URL where nothing listens.
    TestService gone;
    closed_url = gone.base_url();
  }
  // The base URL is taken from core->api on each request, so this changes where the next request
  // goes.
  core->api.base_url = closed_url;
  ASSERT_FALSE(status_value(token));
  EXPECT_NE(log.text().find("request failed: connect: "), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find(closed_url), std::string::npos);
}

TEST_F(ApiClientTest, AnUnusableTokenOrUrlNeverGoesOnTheWire) {
  start();
  secrets.push_back("abc");
  // A token holding CR LF would add a header. The builder refuses it, so the request fails offline
  // and nothing is sent.
  auto result = status_value(std::string("abc\r\nX-Injected: 1"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError{});
  EXPECT_NE(log.text().find("request failed: other: builder error: invalid header value"), std::string::npos);

  // A space in the host makes the URL unbuildable; neither bad request reaches the service.
  core->api.base_url = "http://bad host";
  ASSERT_FALSE(status_value(std::string("abc")));
  EXPECT_NE(log.text().find("request failed: other: builder error: "), std::string::npos);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ApiClientTest, TheSystemProxyVariablesAreFollowed) {
  start();
  std::string token = pair_with_service();
  TestService proxy;
  // With no_proxy removed and http_proxy pointing at a second TestService, the request goes there
  // with the full URL as its target. That service knows no such path and answers 404.
  ScopedEnv direct("no_proxy", std::nullopt);
  ScopedEnv via("http_proxy", proxy.base_url());
  auto answer = status_value(token);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().status, 404) << "the stand-in proxy knows no such address";
  auto asked = proxy.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, service.base_url() + "/api/connect/v1/status");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ApiClientTest, SequentialRequestsShareOneConnection) {
  start();
  std::string token = pair_with_service();
  // Ten sequential requests use one kept-alive connection.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(status_value(token));
  EXPECT_EQ(service.connections(), 1u);
}

// A kept-alive connection that the service closes after reading a request, without an
// answer: the transfer library once sent the request again on a new connection, so a
// pairing or a booking could reach the service twice.
TEST_F(ApiClientTest, ARequestThatIsNotSafeToRepeatIsSentOnce) {
  start();
  std::string token = pair_with_service();
  struct Case {
    std::string path;
    std::optional<std::string> body;  // none: a POST without a body
  };
  const std::vector<Case> cases = {
      {"/pair", R"({"code":"R2WT9FJA","device":{}})"},
      {"/bookings", R"({"files":2})"},
      {"/unpair", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A successful status request first leaves a kept-alive connection open for the POST to reuse.
    ASSERT_TRUE(status_value(token));  // the connection the next request would reuse
    service.script("POST", api(c.path), Reply::drop());
    auto request = build_request(core->api, "POST", c.path, token);
    if (c.body) set_json_body(request, *c.body);
    auto result = await(send_and_read_value(core, std::move(request)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ApiError{});
    // The dropped POST is not sent again: the service saw it once, and the client reports the
    // default offline error.
    EXPECT_EQ(service.requests("POST", api(c.path)).size(), 1u);
  }
  // Each POST had a connection of its own; the status requests shared one.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(status_value(token));
  // One connection is shared by the status requests, plus one for each POST.
  EXPECT_EQ(service.connections(), 1 + cases.size());
}

TEST_F(ApiClientTest, ConcurrentRequestsEachGetTheirAnswer) {
  start();
  std::string token = pair_with_service();
  // Exactly one of the four concurrent answers contains "slow", so the one slow reply went to a
  // single caller and was not shared or swapped.
  service.script("GET", api("/status"), Reply::json(200, R"({"slow":true})").after(200ms));
  std::vector<std::future<ApiResult<rec::Json>>> answers;
  for (int i = 0; i < 4; ++i)
    answers.push_back(std::async(std::launch::async, [&] { return status_value(token); }));
  int slow = 0;
  for (auto& a : answers) {
    auto result = a.get();
    ASSERT_TRUE(result);
    slow += result->contains("slow");
  }
  EXPECT_EQ(slow, 1);
}

}  // namespace
}  // namespace brelvano::testing
