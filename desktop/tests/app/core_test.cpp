/*
 * Tests how create_core finds the device token, first in the credential store and then in a
 * device-token file, and how it drops a token that has no agency once the service has taken the
 * device back. It also covers the setup-finished rule, how booking.json is loaded and which of its
 * entries survive, the rule for booking copy paths, and the device-info helpers computer_name and
 * os_version. Each case runs in its own TempDir with a fake app, a runtime and an in-memory
 * credential store, so no state is shared between cases.
 */
#include "app/core.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "test_service.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr const char* ENTRY = "live.brelvano.connect/device-token";
// Settings with an agency; together with a token they make the core count as paired.
constexpr const char* PAIRED_SETTINGS = R"({"agency":{"name":"Sonne"}})";

struct TokenCase {
  std::optional<std::string> stored;  // the secret store's entry
  bool store_fails;
  std::optional<std::string> file;    // "device-token"
  bool with_agency;
  std::optional<std::string> expected;
};

TEST(CreateCore, FindsTheTokenWhereItWasKept) {
  // A non-empty store entry is used untrimmed, while the file's text is trimmed. An empty entry or
  // a failing store falls through to the file. A file that is only whitespace, or whose bytes are
  // not valid UTF-8, gives no token.
  const TokenCase cases[] = {
      {" tok \n", false, std::nullopt, true, " tok \n"},  // the store's text is used as it is
      {"", false, "  file-token\n", true, "file-token"},  // an empty entry sends the lookup on
      {std::nullopt, true, "file-token", true, "file-token"},
      {std::nullopt, false, " \n\t", true, std::nullopt},
      {std::nullopt, false, "\xFF\xFE", true, std::nullopt},
      {std::nullopt, false, std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    if (c.with_agency) write_file(dir / "settings.json", PAIRED_SETTINGS);
    if (c.file) write_file(dir / "device-token", *c.file);
    auto credentials = std::make_shared<testing::MemoryCredentialStore>();
    if (c.stored) credentials->entries[ENTRY] = *c.stored;
    if (c.store_fails) credentials->failure = "no service";
    auto runtime = std::make_shared<Runtime>(1, 1);
    auto core = create_core({std::make_shared<testing::FakeApp>(), runtime, credentials}, dir.path());
    EXPECT_EQ(device_token(*core), c.expected);
    // Every case has the agency, so pairing follows the token alone.
    EXPECT_EQ(is_paired(*core), c.expected.has_value());
    if (c.file && !c.expected) {
      EXPECT_TRUE(fs::exists(dir / "device-token"));  // nothing is deleted
    }
  }
}

// A token without an agency is used by no pairing: it goes from the keyring and the file
// once the service took it back, and stays where it rests while the service cannot be
// reached.
TEST(CreateCore, ATokenWithoutAgencyGoesOnceTheServiceTookItBack) {
  testing::TestService service;
  // Points the core at the loopback test service; no_proxy keeps loopback requests off any
  // configured proxy.
  testing::ScopedEnv api("BRELVANO_CONNECT_API", service.base_url());
  testing::ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
  for (bool reachable : {false, true}) {
    SCOPED_TRACE(reachable ? "reachable" : "unreachable");
    testing::TempDir dir;
    std::string token = service.issue_token();
    write_file(dir / "device-token", token);
    auto credentials = std::make_shared<testing::MemoryCredentialStore>();
    credentials->entries[ENTRY] = token;
    service.set_unreachable(!reachable);
    auto core = create_core({std::make_shared<testing::FakeApp>(), std::make_shared<Runtime>(1, 1), credentials},
                            dir.path());
    EXPECT_FALSE(device_token(*core));
    // The background settling holds its own reference to the core; the store and the file are only
    // inspected once it has let go.
    ASSERT_TRUE(testing::eventually([&] { return core.use_count() == 1; })) << "the settling ends";
    EXPECT_EQ(credentials->entries.empty(), reachable);
    EXPECT_EQ(fs::exists(dir / "device-token"), !reachable);
    EXPECT_EQ(service.with_state([&](testing::ServiceState& state) { return state.device(token) != nullptr; }),
              !reachable);
  }
}

TEST(CreateCore, SetupCountsAsFinishedUnlessExplicitlyNot) {
  testing::TempDir dir;
  testing::TestCore t(dir.path());
  EXPECT_FALSE(is_setup_finished(*t.core));
  t.pair();
  EXPECT_TRUE(is_setup_finished(*t.core));
  // Before pairing, setup is unfinished; after pairing it counts as finished with onboarded left
  // alone, and only setting it to false undoes that.
  t.core->state.lock()->settings.onboarded = false;
  EXPECT_FALSE(is_setup_finished(*t.core));
}

TEST(CreateCore, ManualTripDropsWhatTheLastRunLeftUnfinished) {
  testing::TempDir dir;
  write_file(dir / "booking" / "aaa.pdf", "%PDF");
  write_file(dir / "booking.json", R"({"files":[
    {"id":"1","fileName":"a.pdf","state":"checking"},
    {"id":"2","fileName":"b.pdf","state":"refused","message":"Nein."},
    {"id":"3","fileName":"c.pdf","state":"ready","sha256":"aaa","source":"/x/c.pdf"},
    {"id":"4","fileName":"d.pdf","state":"sent","sha256":"bbb"},
    {"id":"5","fileName":"e.pdf","state":"ready"}
  ],"serverId":"srv-1","error":null,"other":1})");
  testing::TestCore t(dir.path());
  auto booking = t.core->booking.copy();
  // Only 2 (refused, no copy needed) and 3 (ready with its copy booking/aaa.pdf) survive. Item 1
  // (checking), item 4 (its copy for bbb is missing) and item 5 (ready without a key) are dropped.
  ASSERT_EQ(booking.files.size(), 2u);
  EXPECT_EQ(booking.files[0].id, "2");
  EXPECT_EQ(booking.files[1].id, "3");
  EXPECT_EQ(booking.server_id, "srv-1");
  EXPECT_FALSE(booking.sending);
  // Loading filters in memory only; the file on disk keeps the dropped entries.
  EXPECT_NE(read_file(dir / "booking.json").find("\"id\":\"1\""), std::string::npos);  // not written back

  save_booking(*t.core);
  // The payload sent to the app lists every field with null where unset, adds "sending" and
  // "error", and leaves out serverId and the unknown "other" key.
  EXPECT_EQ(t.app->payloads("booking").back(),
            R"({"files":[{"id":"2","fileName":"b.pdf","state":"refused","message":"Nein.","sha256":null,"overridable":false},)"
            R"({"id":"3","fileName":"c.pdf","state":"ready","message":null,"sha256":"aaa","source":"/x/c.pdf","overridable":false}],"sending":false,"error":null})");
}

TEST(CreateCore, ManualTripCopiesAreNamedInsideTheirFolderOnly) {
  testing::TempDir dir;
  write_file(dir / "outside.pdf", "%PDF");
  write_file(dir / "booking" / "aaa.pdf", "%PDF");
  write_file(dir / "booking.json", R"({"files":[
    {"id":"1","fileName":"a.pdf","state":"ready","sha256":"../outside"},
    {"id":"2","fileName":"b.pdf","state":"sent","sha256":"aaa"}
  ]})");
  testing::TestCore t(dir.path());
  auto booking = t.core->booking.copy();
  ASSERT_EQ(booking.files.size(), 1u);
  // "../outside" is refused as a copy name, so item 1 goes although outside.pdf exists; item 2
  // stays even as "sent" because its copy exists.
  EXPECT_EQ(booking.files[0].id, "2");

  EXPECT_EQ(booking_copy_path(dir.path(), "aaa"), dir / "booking" / "aaa.pdf");
  // The three-argument string_view keeps the embedded NUL, which is rejected just like a separator
  // or a parent reference.
  for (std::string_view key : {std::string_view("../outside"), std::string_view("a/b"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(booking_copy_path(dir.path(), key)) << key;
}

TEST(CreateCore, UnreadableManualTripStartsEmpty) {
  // A missing state, a null overridable and an unknown state each make the whole file unreadable,
  // not just the one entry.
  const char* broken[] = {
      R"({"files":[{"id":"1","fileName":"a.pdf"}]})",
      R"({"files":[{"id":"1","fileName":"a.pdf","state":"ready","overridable":null}]})",
      R"({"files":[{"id":"1","fileName":"a.pdf","state":"lost"}]})",
  };
  for (const char* bytes : broken) {
    testing::TempDir dir;
    testing::LogCapture log;
    write_file(dir / "booking.json", bytes);
    testing::TestCore t(dir.path());
    EXPECT_TRUE(t.core->booking.copy().files.empty());
    // The rejected bytes are kept unchanged in booking.json.bad, and a warning is logged.
    EXPECT_EQ(read_file(dir / "booking.json.bad"), bytes);
    EXPECT_NE(log.text().find("[brelvano_connect_lib::store][WARN] booking.json unreadable ("), std::string::npos);
  }
  testing::TempDir dir;
  testing::LogCapture log;
  // An empty object is a valid, empty booking and logs nothing.
  write_file(dir / "booking.json", "{}");
  testing::TestCore t(dir.path());
  EXPECT_EQ(log.text(), "");
}

TEST(DeviceInfo, ComputerNameRules) {
  struct Case {
    const char* variable;
    std::optional<std::string> host;
    const char* name;
  };
  // The variable is trimmed and every trailing lowercase ".local" is removed ("pc.local.local"
  // gives "pc"), case-sensitively. An empty result gives "Computer". A set but empty variable does
  // not fall back to the host; only an unset one does.
  const Case cases[] = {
      {"", "host", "Computer"},
      {"  PC-1.local ", "host", "PC-1"},
      {".local", "host", "Computer"},
      {"pc.local.local", "host", "pc"},
      {"pc.LOCAL", "host", "pc.LOCAL"},
      {nullptr, "laptop.local", "laptop"},
      {nullptr, std::nullopt, "Computer"},
  };
  for (const auto& c : cases) EXPECT_EQ(computer_name(c.variable, c.host), c.name) << (c.variable ? c.variable : "(unset)");
}

TEST(DeviceInfo, OperatingSystemName) {
  testing::TempDir dir;
  write_file(dir / "os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  // PRETTY_NAME is used with its quotes stripped; without the file the name is "linux".
  EXPECT_EQ(os_version(dir / "os-release"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_version(dir / "missing"), "linux");
  auto device = make_device_info();
  EXPECT_EQ(device.platform, "linux");
  // Holds only when the test runs on an x86_64 build.
  EXPECT_EQ(device.arch, "x86_64");
}

}  // namespace
}  // namespace brelvano
