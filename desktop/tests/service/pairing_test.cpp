/*
 * Checks pairing by code against the loopback service. The tests cover how a typed code is
 * normalised, what the single POST /pair sends, and where the token and settings end up. They also
 * check that failed, repeated or concurrent attempts leave everything as it was. A successful
 * pairing keeps the token under ENTRY in the credential store, or in a 0600 file in the data
 * folder when the store refuses writes. It saves agency and device to settings.json, runs the
 * first status poll and raises heartbeat_wake. Several tests build a second Core on the same
 * folder to show the pairing survives a restart.
 */
#include "service/pairing.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/context.hpp"
#include "service/device_token.hpp"
#include "service_fixture.hpp"

namespace brelvano::testing {
namespace {

using namespace std::chrono_literals;

// The key under which the fake credential store's entries map holds the device token.
const std::string ENTRY = "live.brelvano.connect/device-token";

// Spaces, dashes, dots and multi-byte characters are dropped and letters are uppercased. Exactly
// eight alphabet characters must remain, sent as two groups of four. O, I, 0 and 1 are rejected,
// as are seven or nine characters.
TEST(PairingCode, KeepsEightAlphabetCharacters) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" r2wt 9fja ", "R2WT-9FJA"},
      {"R2WT-9FJA", "R2WT-9FJA"},
      {"r2-wt9f-j.a", "R2WT-9FJA"},
      {"\xC3\x84R2WT9FJA\xC3\x9F", "R2WT-9FJA"},
      {"R2WT9FJ", std::nullopt},
      {"R2WT9FJ\xC3\xA4", std::nullopt},
      {"R2WT9FJAB", std::nullopt},
      {"R2WO9FJA", std::nullopt},
      {"R2WI9FJA", std::nullopt},
      {"R2W09FJA", std::nullopt},
      {"R2W19FJA", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [typed, wire] : cases) EXPECT_EQ(pairing_wire_code(typed), wire) << typed;
}

// A secret store that cannot store but can still remove what it holds.
class RefusingStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view, Unlock) override {
    if (entry) return entry;
    return std::optional<std::string>();
  }
  std::expected<void, std::string> write(std::string_view, std::string_view, std::string_view, Unlock) override {
    return std::unexpected(std::string("the collection is locked"));
  }
  std::expected<void, std::string> remove(std::string_view, std::string_view, Unlock) override {
    entry.reset();
    return {};
  }
  std::optional<std::string> entry;
};

class PairingTest : public ServiceFixture {
 protected:
  std::expected<void, std::string> pair(std::string code) { return await(pair_device(core, std::move(code))); }

  std::string settings_text() { return read_file(dir / "data" / "settings.json"); }

  // Expects exactly one issued token, and returns an empty string instead of indexing an empty
  // list so the test can carry on.
  std::string only_token() {
    auto tokens = service.tokens();
    EXPECT_EQ(tokens.size(), 1u);
    return tokens.empty() ? "" : tokens[0];
  }
};

// The request carries TEST_DEVICE's fields and no Authorization header. The token goes to the
// store only, with no file. Settings take the service's agency and device id dev-1. The first poll
// posts diagnostics because no report exists yet, and heartbeat_wake is left pending.
TEST_F(PairingTest, PairsByCodeAndStartsPairedNextTime) {
  start();
  auto result = pair(" r2wt 9fja ");
  ASSERT_TRUE(result) << result.error();

  auto sent = service.requests("POST", api("/pair")).at(0);
  EXPECT_EQ(sent.body,
            R"x({"code":"R2WT-9FJA","device":{"appVersion":"1.1.7","arch":"x86_64","name":"Rezeption-PC",)x"
            R"x("osVersion":"Debian GNU/Linux 12 (bookworm)","platform":"linux"}})x");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_FALSE(sent.header("Authorization"));

  std::string token = only_token();
  EXPECT_EQ(test->credentials->entries.at(ENTRY), token);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "device-token"));
  EXPECT_EQ(device_token(*core), token);

  auto settings = rec::parse<Settings>(settings_text());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->agency, (Agency{"Reisebüro Sonnenschein", "sonnenschein",
                                      "https://brelvano.live/logos/sonnenschein.png", "team@sonnenschein-reisen.de"}));
  EXPECT_EQ(settings->device, (Device{"dev-1", "Rezeption-PC"}));
  EXPECT_FALSE(settings->paused);
  EXPECT_EQ(settings->onboarded, false);
  // The first status poll ran and, with no report yet, sent one.
  EXPECT_EQ(service.requests("GET", api("/status")).size(), 1u);
  EXPECT_EQ(service.requests("POST", api("/diagnostics")).size(), 1u);
  EXPECT_TRUE(settings->last_diagnostics_at);
  EXPECT_TRUE(core->heartbeat_wake.pending());
  EXPECT_EQ(test->app->events().back().name, "state-changed");
  EXPECT_NE(log.text().find("[brelvano_connect_lib::pairing][INFO] paired with Reisebuero Sonnenschein"),
            std::string::npos);

  // A fresh Core on the same data folder and store must come up paired with the same token.
  auto again = create_core({test->app, test->runtime, test->credentials, std::make_shared<Clock>()}, dir / "data");
  EXPECT_TRUE(is_paired(*again));
  EXPECT_EQ(device_token(*again), token);
}

// Each case fails differently but must leave settings.json, the token, the store, the online flag
// and heartbeat_wake untouched. Only the 200 answers lacking fields log "unexpected answer (200)".
TEST_F(PairingTest, AFailedPairingChangesNothing) {
  start();
  const std::string settings_before = settings_text();
  struct Case {
    std::string name;
    std::optional<Reply> reply;  // none: the service's own answer
    std::size_t times;
    std::string code;
    std::string sentence;
    bool warns;
  };
  const std::vector<Case> cases = {
      {"unknown code", std::nullopt, 1, "AAAA-BBBB",
       "Dieser Code ist unbekannt oder abgelaufen. Bitte fordern Sie im Portal einen neuen an.", false},
      {"503 with text", Reply::error(503, "Wartungsarbeiten."), 1, "R2WT9FJA", std::string(PAIR_BUSY_SENTENCE), false},
      {"429", Reply::empty(429), 1, "R2WT9FJA", std::string(PAIR_BUSY_SENTENCE), false},
      {"400 blank", Reply::error(400, "   "), 1, "R2WT9FJA", std::string(REJECTED_SENTENCE), false},
      {"400 text", Reply::error(400, "Der Code ist abgelaufen."), 1, "R2WT9FJA", "Der Code ist abgelaufen.", false},
      {"401", Reply::empty(401), 1, "R2WT9FJA", std::string(UNAUTHORIZED_SENTENCE), false},
      {"403", Reply::empty(403), 1, "R2WT9FJA", std::string(FORBIDDEN_SENTENCE), false},
      {"200 empty", Reply::empty(200), 1, "R2WT9FJA", std::string(PAIR_BUSY_SENTENCE), true},
      {"200 without agency", Reply::json(200, R"({"token":"tok_x","deviceId":"d"})"), 1, "R2WT9FJA",
       std::string(PAIR_BUSY_SENTENCE), true},
      {"no answer", Reply::drop(), 1, "R2WT9FJA", std::string(OFFLINE_SENTENCE), false},
  };
  // tok_x appears in a scripted reply, so TearDown also checks it never reaches the log.
  secrets.push_back("tok_x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the scripts keeps an earlier case's reply from answering this one, and lets the
    // unknown-code case reach the service's own handler.
    service.clear_scripts();
    if (c.reply) service.script("POST", api("/pair"), *c.reply, c.times);
    std::size_t before = log.text().size();
    auto result = pair(c.code);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.sentence);
    EXPECT_EQ(log.text().substr(before).find("unexpected answer (200)") != std::string::npos, c.warns);
    EXPECT_EQ(settings_text(), settings_before);
    EXPECT_FALSE(device_token(*core));
    EXPECT_TRUE(test->credentials->entries.empty());
    EXPECT_TRUE(core->online.load());
    EXPECT_FALSE(core->heartbeat_wake.pending());
  }
}

// A paired Core refuses by naming its agency without sending anything. An invalid code is reported
// with CODE_SENTENCE even then, because the code is checked first.
TEST_F(PairingTest, APairedComputerRefusesWithoutAsking) {
  start();
  test->pair("tok_old", "Reisebüro Sonne");
  secrets.push_back("tok_old");
  auto result = pair("R2WT-9FJA");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Dieser Computer ist bereits mit Reisebüro Sonne verbunden.");
  EXPECT_EQ(pair("R2WT").error(), CODE_SENTENCE) << "the code is checked first";
  EXPECT_TRUE(service.requests().empty());
}

// Both pairings race against one reply delayed 300 ms. Exactly one succeeds, the other is refused
// as already connected, and only one POST /pair reaches the service.
TEST_F(PairingTest, TwoPairingsAtOnceRegisterOneDevice) {
  start();
  std::string issued = service.issue_token();
  auto agency = service.with_state([](ServiceState& s) { return s.agency; });
  service.script("POST", api("/pair"),
                 Reply::json(200, nlohmann::json{{"token", issued}, {"deviceId", "dev-1"}, {"agency", agency}}.dump())
                     .after(300ms));
  auto first = std::async(std::launch::async, [&] { return pair("R2WT-9FJA"); });
  auto second = std::async(std::launch::async, [&] { return pair("r2wt9fja"); });
  auto a = first.get();
  auto b = second.get();
  EXPECT_NE(a.has_value(), b.has_value());
  // Picks whichever result failed; the test has already checked that exactly one did.
  const auto& refused = a ? b : a;
  EXPECT_EQ(refused.error(), "Dieser Computer ist bereits mit Reisebüro Sonnenschein verbunden.");
  EXPECT_EQ(service.requests("POST", api("/pair")).size(), 1u);
  EXPECT_EQ(device_token(*core), issued);
}

// When the store fails, the token lands in data/device-token with mode 0600, no .tmp file is left
// behind, a warning is logged, and a restarted Core reads the token from the file.
TEST_F(PairingTest, WithoutTheSecretStoreTheTokenGoesToAPrivateFile) {
  start();
  test->credentials->failure = "the collection is locked";
  auto result = pair("R2WT-9FJA");
  ASSERT_TRUE(result) << result.error();
  std::string token = only_token();
  auto file = dir / "data" / "device-token";
  EXPECT_EQ(read_file(file), token);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "device-token.tmp"));
  EXPECT_NE(log.text().find("[brelvano_connect_lib::credentials][WARN] Secret Service unavailable (the collection is "
                            "locked), token kept in the app data folder"),
            std::string::npos);
  auto again = create_core({test->app, test->runtime, test->credentials, std::make_shared<Clock>()}, dir / "data");
  EXPECT_EQ(device_token(*again), token);
}

// The store holds a stale token and refuses writes. Pairing must remove the stale entry, or a
// restarted Core would read it instead of the new file's token.
TEST_F(PairingTest, AStaleEntryNeverShadowsTheNewFile) {
  auto store = std::make_shared<RefusingStore>();
  store->entry = "tok_stale";
  secrets.push_back("tok_stale");
  start(1.0, store);
  auto result = pair("R2WT-9FJA");
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(store->entry);
  auto again = create_core({test->app, test->runtime, store, std::make_shared<Clock>()}, dir / "data");
  EXPECT_EQ(device_token(*again), only_token());
}

// The store fails and a directory blocks the temporary file. The pairing then fails with
// NOT_STORED_SENTENCE and an ERROR line, and no token, file or settings change remains.
TEST_F(PairingTest, WhenTheTokenCannotBeKeptAnywhereNothingChanges) {
  start();
  test->credentials->failure = "no Secret Service";
  const std::string settings_before = settings_text();
  // The temporary file's name is taken by a folder, so the file cannot be written.
  std::filesystem::create_directories(dir / "data" / "device-token.tmp");
  auto result = pair("R2WT-9FJA");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), NOT_STORED_SENTENCE);
  EXPECT_NE(log.text().find("[brelvano_connect_lib::pairing][ERROR] token not stored: "), std::string::npos);
  EXPECT_EQ(settings_text(), settings_before);
  EXPECT_FALSE(device_token(*core));
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "device-token"));
}

// With a working store, a token file left from before is deleted once the new token is stored.
TEST_F(PairingTest, AWorkingStoreRemovesAnOlderFile) {
  start();
  write_file(dir / "data" / "device-token", "tok_file_from_before");
  secrets.push_back("tok_file_from_before");
  ASSERT_TRUE(pair("R2WT-9FJA"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "device-token"));
  EXPECT_EQ(test->credentials->entries.at(ENTRY), only_token());
}

// The pairing reports success although the first poll's 401 unpaired the Core and emptied the
// store.
TEST_F(PairingTest, ARejectedFirstPollStillReportsSuccess) {
  start();
  service.script("GET", api("/status"), Reply::empty(401));
  ASSERT_TRUE(pair("R2WT-9FJA"));
  EXPECT_FALSE(is_paired(*core)) << "the poll itself led back to setup";
  EXPECT_TRUE(test->credentials->entries.empty());
}

}  // namespace
}  // namespace brelvano::testing
