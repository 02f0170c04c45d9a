// The commands that talk to the service, against the loopback stand-in: pairing,
// leaving, the trip's e-mail address, the portal links, and every German refusal of
// the command layer in one table.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/lists.hpp"
#include "app/snapshot.hpp"
#include "command_call.hpp"
#include "commands/pairing_commands.hpp"
#include "pipeline/booking_add.hpp"
#include "pipeline/queue.hpp"
#include "service/device_token.hpp"
#include "service/pairing.hpp"
#include "service/service_fixture.hpp"
#include "support/minisign_signer.hpp"

namespace brelvano::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every entry has the same time, file name and created status, so entries differ only by id and
// trip.
ActivityItem trip_entry(std::string id, std::string trip_id) {
  return ActivityItem{.id = std::move(id), .at = "2026-12-14T09:00:00Z", .file_name = "Reise.pdf",
                      .status = TransferStatus::created, .message = "Neue Reise angelegt.",
                      .trip = Trip{.id = std::move(trip_id), .title = "Mallorca"}};
}

class ServiceCommands : public ServiceFixture {
 protected:
  void SetUp() override { start(0.01); }
  // Calls a command through the test harness, with an empty object as the default arguments; the
  // returned Answer is read through ok, json, value() and sentence().
  Answer run(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return call(*test, std::move(name), std::move(args));
  }
  // Puts one refused file `f1` straight into the booking. `overridable` and `source` decide what
  // booking_take_anyway does with it: EveryRefusalSentence shows a refusal when overridable is
  // false, and "not found" when there is no source.
  void refused_file(bool overridable, std::optional<std::string> source) {
    core->booking.lock()->files.push_back(BookingFile{.id = "f1",
                                                      .file_name = "Reise.pdf",
                                                      .state = BookingFileState::refused,
                                                      .message = "Diese Datei sieht nicht nach einer Reiseunterlage aus.",
                                                      .source = std::move(source),
                                                      .overridable = overridable});
  }
  // Two entries of trip T1 and one of T2, known to the service too.
  void two_entries_of_one_trip() {
    // The service has to know both trips, or set_trip_email for T1 would not find its trip there.
    service.with_state([](ServiceState& s) {
      s.trips.push_back({{"id", "T1"}, {"title", "Mallorca"}});
      s.trips.push_back({{"id", "T2"}, {"title", "Kreta"}});
    });
    record_activity(*core, trip_entry("a1", "T1"));
    record_activity(*core, trip_entry("a2", "T2"));
    record_activity(*core, trip_entry("a3", "T1"));
    // a3 is also recorded as a new trip, so T1 has three local copies: activity a1 and a3, and the
    // new-trip entry.
    record_new_trip(*core, trip_entry("a3", "T1"));
    // Events cleared here, so later counts see only what the command under test publishes.
    test->app->clear_events();
  }
};

TEST_F(ServiceCommands, PairAnswersThePairedState) {
  // A lowercase code with a space in it still pairs.
  Answer answer = run("pair", {{"code", "r2wt 9fja"}});
  ASSERT_TRUE(answer.ok) << answer.value();
  auto state = nlohmann::json::parse(answer.json);
  EXPECT_TRUE(state["paired"]);
  EXPECT_EQ(state["agency"]["name"], "Reisebüro Sonnenschein");
  // The answer is byte for byte the serialized app state built from the core after pairing.
  EXPECT_EQ(answer.json, serialize_app_state(build_app_state(*core)));
  // The same code written in capitals with a hyphen is refused here only because the computer is
  // already paired.
  EXPECT_EQ(run("pair", {{"code", "R2WT-9FJA"}}).sentence(),
            "Dieser Computer ist bereits mit Reisebüro Sonnenschein verbunden.");
}

TEST_F(ServiceCommands, CheckUpdateAnswersStartsTheDownloadOrSaysWhy) {
  // 204 means no newer version (available false, version null); the 500 below becomes a sentence
  // instead.
  service.script("GET", "/connect/latest.json", Reply::empty(204), 1);
  EXPECT_EQ(run("check_update").json, R"({"available":false,"version":null})");
  service.script("GET", "/connect/latest.json", Reply::empty(500), 1);
  EXPECT_EQ(run("check_update").sentence(),
            "Die Suche nach einer neuen Version hat nicht geklappt. Bitte versuchen Sie es später noch einmal.");

  // A newer version is answered at once; the download job stages it behind the answer.
  MinisignSigner signer;
  // The update key is the signer's own, so the signature served with the package verifies.
  core->update_config["pubkey"] = signer.public_key();
  std::string package = std::string("\x7f" "ELF new program ") + std::string(1024, 'x');
  service.serve_update("99.0.0", package, signer.sign_release(package, "99.0.0"));
  EXPECT_EQ(run("check_update").json, R"({"available":true,"version":"99.0.0"})");
  // The answer comes before the download is finished, so this polls the update state every 5 ms
  // for up to 20 s and prints the log if it never gets to ready.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (core->update.copy().state != UpdateState::ready && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(core->update.copy().state, UpdateState::ready) << log.text();

  // While a version waits nothing is asked.
  service.clear_log();
  EXPECT_EQ(run("check_update").json, R"({"available":true,"version":"99.0.0"})");
  EXPECT_TRUE(service.requests("GET", "/connect/latest.json").empty());
}

TEST_F(ServiceCommands, UnpairTellsTheServiceAndForgetsEverything) {
  std::string token = pair_with_service();
  record_activity(*core, trip_entry("a1", "T1"));
  Answer answer = run("unpair");
  ASSERT_TRUE(answer.ok);
  EXPECT_FALSE(nlohmann::json::parse(answer.json)["paired"]);
  ASSERT_EQ(service.requests("POST", api("/unpair")).size(), 1u);
  // Unpairing sends the token it ends as a Bearer credential.
  EXPECT_EQ(service.requests("POST", api("/unpair"))[0].header("Authorization"), "Bearer " + token);
  EXPECT_FALSE(device_token(*core));
  // Unpairing also forgets the recorded activity.
  EXPECT_TRUE(core->state.lock()->activity.empty());
  EXPECT_NE(log.text().find("[brelvano_connect_lib::pairing][INFO] unpaired"), std::string::npos);
}

TEST_F(ServiceCommands, TheCodeOfARemovedPairingPairsAgain) {
  ASSERT_TRUE(run("pair", {{"code", "R2WT-9FJA"}}).ok);
  // Used up while its pairing stands.
  EXPECT_TRUE(service.with_state([](ServiceState& s) { return s.pairing_codes.empty(); }));
  ASSERT_TRUE(run("unpair").ok);
  Answer again = run("pair", {{"code", "R2WT-9FJA"}});
  ASSERT_TRUE(again.ok) << again.value();
  EXPECT_TRUE(nlohmann::json::parse(again.json)["paired"]);
  // Both pairings reached the service; the second was not answered from a local copy.
  EXPECT_EQ(service.requests("POST", api("/pair")).size(), 2u);
}

// The token the service did not take back stays where it rests and is sent again once
// the service answers; then it goes.
TEST_F(ServiceCommands, UnpairWhileTheServiceIsAwayStillUnpairs) {
  std::string token = pair_with_service();
  service.set_unreachable(true);
  Answer answer = run("unpair");
  ASSERT_TRUE(answer.ok);
  EXPECT_FALSE(nlohmann::json::parse(answer.json)["paired"]);
  // The unpair still succeeds locally; the failed revocation is only logged, with the offline
  // reason.
  EXPECT_NE(log.text().find("[WARN] a device token this computer no longer uses was not revoked at the service "
                            "(Keine Verbindung zu Brelvano Online."),
            std::string::npos)
      << log.text();
  // The unrevoked token stays in the credential store so it can be sent again later.
  EXPECT_EQ(test->credentials->token_entry(), token);

  service.set_unreachable(false);
  // settle_device_tokens retries the revocation; once the service accepts it, both the stored
  // entry and the service's device are gone.
  test->run(settle_device_tokens(core, Unlock::leave_locked));
  EXPECT_EQ(test->credentials->token_entry(), std::nullopt);
  EXPECT_FALSE(service.with_state([&](ServiceState& s) { return s.device(token) != nullptr; }));
}

TEST_F(ServiceCommands, UnpairWithoutATokenSendsNothing) {
  // An agency is set but there is no token: no request is sent, and the agency is still cleared.
  core->state.lock()->settings.agency = Agency{"Reisebüro Sonnenschein", std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(run("unpair").ok);
  EXPECT_TRUE(service.requests("POST", api("/unpair")).empty());
  EXPECT_FALSE(core->state.lock()->settings.agency);
}

TEST_F(ServiceCommands, ATestBookingIsRecordedAsActivity) {
  pair_with_service();
  // The address is sent trimmed. The answer is the recorded ActivityItem, which also becomes the
  // newest activity entry and is published once; the upload queue is not touched.
  Answer answer = run("send_test_booking", {{"email", "  anna@example.com "}});
  ASSERT_TRUE(answer.ok) << answer.value();
  EXPECT_EQ(service.requests("POST", api("/test-booking")).at(0).body, R"({"email":"anna@example.com"})");
  auto item = rec::parse<ActivityItem>(answer.json);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->file_name, "Testbuchung");
  EXPECT_EQ(item->status, TransferStatus::created);
  EXPECT_EQ(item->message, "Die Testbuchung ist angekommen.");
  ASSERT_TRUE(item->trip);
  EXPECT_EQ(item->trip->email, "anna@example.com");
  EXPECT_EQ(core->state.lock()->activity.front(), *item);
  EXPECT_TRUE(core->state.lock()->settings.last_transfer_at);
  EXPECT_EQ(test->app->payloads("activity").size(), 1u);
  EXPECT_TRUE(core->state.lock()->queue.empty());
}

TEST_F(ServiceCommands, ATestBookingWithoutAnAddressSendsAnEmptyObject) {
  pair_with_service();
  // A missing key, a null and an address of blanks only are all sent as `{}`.
  for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"email", nullptr}}, nlohmann::json{{"email", " \t"}}})
    EXPECT_TRUE(run("send_test_booking", args).ok) << args.dump();
  auto sent = service.requests("POST", api("/test-booking"));
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& request : sent) EXPECT_EQ(request.body, "{}");
}

TEST_F(ServiceCommands, ATestBookingFallsBackToTheStatusTexts) {
  pair_with_service();
  // A blank service message falls back to the status's default text.
  service.script("POST", api("/test-booking"), Reply::json(200, R"({"status":"created","message":"   "})"));
  auto blank = rec::parse<ActivityItem>(run("send_test_booking").json);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->message, default_status_message(TransferStatus::created));
  // A status the client does not know is recorded as failed.
  service.script("POST", api("/test-booking"), Reply::json(200, R"({"status":"parked"})"));
  auto unknown = rec::parse<ActivityItem>(run("send_test_booking").json);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, TransferStatus::failed);
  EXPECT_EQ(unknown->message, "Nicht übertragen.");
}

TEST_F(ServiceCommands, ATestBookingAnswered401EndsThePairing) {
  pair_with_service();
  // A 401 ends the pairing, and the service's own error text becomes the sentence; no transfer
  // time is recorded.
  service.script("POST", api("/test-booking"), Reply::error(401, "Dieses Gerät wurde entfernt."));
  EXPECT_EQ(run("send_test_booking").sentence(), "Dieses Gerät wurde entfernt.");
  EXPECT_FALSE(is_paired(*core));
  EXPECT_FALSE(core->state.lock()->settings.last_transfer_at);
}

TEST_F(ServiceCommands, ATestBookingAnsweredAfterThePairingWasForgottenIsNotRecorded) {
  pair_with_service();
  // Shared pointers keep the promise and flag alive for the service hook and the async call, which
  // run on other threads.
  auto held = std::make_shared<std::promise<void>>();
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  service.on_request([held = held->get_future().share(), arrived](const Request& request, const Reply&) {
    if (request.path != api("/test-booking")) return;
    *arrived = true;
    // The service holds the test-booking request until the promise is set, so the pairing can be
    // forgotten while the request is in flight.
    held.wait();
  });
  auto answer = std::async(std::launch::async, [&] { return run("send_test_booking"); });
  ASSERT_TRUE(eventually([&] { return arrived->load(); }));
  forget_pairing(*core);
  held->set_value();
  // An answer that arrives after the pairing was forgotten is refused as not paired: no activity,
  // no event, no notification.
  EXPECT_EQ(answer.get().sentence(), NOT_PAIRED_SENTENCE);
  // Removes the hook so later requests are not held.
  service.on_request(nullptr);
  EXPECT_TRUE(core->state.lock()->activity.empty());
  EXPECT_FALSE(core->state.lock()->settings.last_transfer_at);
  EXPECT_TRUE(test->app->payloads("activity").empty());
  EXPECT_TRUE(test->notifier->shown().empty());
}

TEST_F(ServiceCommands, TheTripsAddressReachesEveryLocalCopyOfIt) {
  pair_with_service();
  two_entries_of_one_trip();
  Answer answer = run("set_trip_email", {{"tripId", "T1"}, {"email", "  anna@example.com "}});
  ASSERT_TRUE(answer.ok) << answer.value();
  // The answer is the updated trip, with hasEmail true and the trimmed address; fields the service
  // did not send come back as null.
  EXPECT_EQ(answer.json,
            R"({"id":"T1","title":"Mallorca","destination":null,"startDate":null,"accessCode":null,)"
            R"("hasEmail":true,"email":"anna@example.com"})");
  auto sent = service.requests("POST", api("/trips/T1/email"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"email":"anna@example.com"})");

  auto events = test->app->payloads("activity");
  ASSERT_EQ(events.size(), 2u);
  // Read back from disk: the T1 entries carry the address and the T2 entry stays without one.
  auto stored = rec::parse<std::vector<ActivityItem>>(read_file(dir / "data" / "activity.json"));
  ASSERT_TRUE(stored);
  for (const auto& item : *stored) {
    bool mine = item.trip->id == "T1";
    EXPECT_EQ(item.trip->email, mine ? std::optional<std::string>("anna@example.com") : std::nullopt) << item.id;
  }
  // The new-trip copy of T1 is updated too.
  EXPECT_EQ(core->new_trips.lock()->at(0).trip->email, "anna@example.com");
}

TEST_F(ServiceCommands, AnAnswerAboutAnotherTripChangesNothing) {
  pair_with_service();
  two_entries_of_one_trip();
  std::string before = read_file(dir / "data" / "activity.json");
  // The service answers with another trip than the one asked for. The answer is refused as
  // unexpected, and activity.json, events and the new-trip copy all stay as they were.
  service.script("POST", api("/trips/T1/email"),
                 Reply::json(200, R"({"trip":{"id":"T2","title":"Kreta","email":"anna@example.com"}})"));
  EXPECT_EQ(run("set_trip_email", {{"tripId", "T1"}, {"email", "anna@example.com"}}).sentence(),
            "Brelvano Online hat unerwartet geantwortet. Bitte versuchen Sie es später noch einmal.");
  EXPECT_EQ(read_file(dir / "data" / "activity.json"), before);
  EXPECT_TRUE(test->app->payloads("activity").empty());
  EXPECT_FALSE(core->new_trips.lock()->at(0).trip->email);
}

TEST_F(ServiceCommands, AnAddressOfTwoHundredBytesIsSent) {
  pair_with_service();
  two_entries_of_one_trip();
  // 188 + 12 = 200 bytes is accepted; the "address of 201" case in EveryRefusalSentence shows one
  // byte more is refused.
  std::string longest = std::string(188, 'a') + "@example.com";
  ASSERT_EQ(longest.size(), 200u);
  EXPECT_TRUE(run("set_trip_email", {{"tripId", "T1"}, {"email", longest}}).ok);
}

TEST_F(ServiceCommands, ARejectedTokenEndsThePairing) {
  std::string token = pair_with_service();
  // The wildcard covers any trip id; a 401 with no message gives the generic "not connected"
  // sentence and ends the pairing.
  service.script("POST", api("/trips/*/email"), Reply::error(401, std::nullopt));
  EXPECT_EQ(run("set_trip_email", {{"tripId", "T1"}, {"email", "anna@example.com"}}).sentence(),
            "Dieser Computer ist nicht mehr mit Ihrem Reisebüro verbunden. Bitte verbinden Sie ihn neu.");
  EXPECT_FALSE(is_paired(*core));
}

TEST_F(ServiceCommands, ARefusedFileTakenAnywayIsCheckedAgain) {
  pair_with_service();
  // The source path lies in the temp directory but no file exists there, so the new check must
  // fail.
  refused_file(true, (dir / "gone.pdf").string());
  auto view = rec::parse<BookingView>(run("booking_take_anyway", {{"id", "f1"}}).json);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->files.size(), 1u);
  // Being checked, unless the check of a file that is gone was quicker than the answer.
  if (view->files[0].state != BookingFileState::refused) {
    EXPECT_EQ(view->files[0].state, BookingFileState::checking);
    EXPECT_FALSE(view->files[0].message);
  }
  // The file is gone: the check refuses it for good.
  ASSERT_TRUE(eventually([&] { return core->booking.lock()->files[0].state == BookingFileState::refused; }));
  EXPECT_EQ(core->booking.lock()->files[0].message, "Die Datei wurde nicht gefunden.");
  // After the file is not found the refusal can no longer be overridden.
  EXPECT_FALSE(core->booking.lock()->files[0].overridable);
}

TEST_F(ServiceCommands, DiscardingAnswersAnEmptyTrip) {
  pair_with_service();
  refused_file(true, "/tmp/Reise.pdf");
  // Discarding empties the booking, and get_booking returns the same empty view afterwards.
  EXPECT_EQ(run("booking_discard").value(), R"({"files":[],"sending":false,"error":null})");
  EXPECT_EQ(run("get_booking").value(), R"({"files":[],"sending":false,"error":null})");
}

TEST_F(ServiceCommands, RecentDocumentsWithoutTransferFoldersAreAnEmptyList) {
  EXPECT_EQ(run("recent_documents").value(), "[]");
}

TEST_F(ServiceCommands, PortalLinksOpenInTheBrowser) {
  std::string base = service.base_url();
  struct Case {
    nlohmann::json args;
    std::string url;
  };
  // `help` ignores an id; `draft` opens the list without an id and adds a fragment with one.
  const std::vector<Case> cases = {
      {{{"target", "help"}, {"id", "ignored"}}, base + "/connect#hilfe"},
      {{{"target", "connect"}}, base + "/portal/tourlotse/connect"},
      {{{"target", "trips"}}, base + "/portal/tourlotse/reisen"},
      {{{"target", "trip"}, {"id", "AB_12-x"}}, base + "/portal/tourlotse/reisen/AB_12-x"},
      {{{"target", "draft"}}, base + "/portal/tourlotse/entwuerfe"},
      {{{"target", "draft"}, {"id", "d-7"}}, base + "/portal/tourlotse/entwuerfe#entwurf-d-7"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // open_url answers JSON null; the links must be opened in the order the cases were called.
    EXPECT_EQ(run("open_url", c.args).value(), "null") << c.args.dump();
    expected.push_back(c.url);
  }
  EXPECT_EQ(test->app->opened_urls(), expected);
}

// Every German refusal of the command layer's Parts, each reached from a page call.
TEST_F(ServiceCommands, EveryRefusalSentence) {
  // `arrange` sets up each case; an empty `sentence` only requires a refusal, without fixing its
  // text.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string command;
    nlohmann::json args;
    std::string sentence;
  };
  auto paired = [this] { pair_with_service(); };
  auto nothing = [] {};
  const std::vector<Case> cases = {
      {"unknown setting", nothing, "set_setting", {{"key", "Paused"}, {"value", true}},
       "Diese Einstellung gibt es nicht."},
      {"short code", nothing, "pair", {{"code", "R2WT-9FJ"}}, std::string(CODE_SENTENCE)},
      {"service busy", [this] { service.script("POST", api("/pair"), Reply::error(503, std::nullopt)); }, "pair",
       {{"code", "R2WT-9FJA"}}, std::string(PAIR_BUSY_SENTENCE)},
      {"no connection", [this] { service.set_unreachable(true); }, "pair", {{"code", "R2WT-9FJA"}},
       std::string(OFFLINE_SENTENCE)},
      {"unknown code", nothing, "pair", {{"code", "AAAA-BBBB"}}, ""},
      {"already paired", paired, "pair", {{"code", "R2WT-9FJA"}},
       "Dieser Computer ist bereits mit Reisebüro Sonnenschein verbunden."},
      {"trip without id", nothing, "open_url", {{"target", "trip"}}, "Diese Reise kann nicht geöffnet werden."},
      {"trip id of 65", nothing, "open_url", {{"target", "trip"}, {"id", std::string(65, 'a')}},
       "Diese Reise kann nicht geöffnet werden."},
      {"trip id with slash", nothing, "open_url", {{"target", "trip"}, {"id", "a/b"}},
       "Diese Reise kann nicht geöffnet werden."},
      {"trip id with umlaut", nothing, "open_url", {{"target", "trip"}, {"id", "Reise-ä"}},
       "Diese Reise kann nicht geöffnet werden."},
      {"empty draft id", nothing, "open_url", {{"target", "draft"}, {"id", ""}},
       "Dieser Entwurf kann nicht geöffnet werden."},
      {"capital target", nothing, "open_url", {{"target", "Help"}}, "Diese Seite kann nicht geöffnet werden."},
      {"no browser", [this] { test->app->fail_open_url("no application for https"); }, "open_url",
       {{"target", "help"}}, "Der Browser konnte nicht geöffnet werden."},
      {"trip id with blank", paired, "set_trip_email", {{"tripId", "T 1"}, {"email", "anna@example.com"}},
       "Diese Reise wurde nicht gefunden."},
      {"empty trip id", paired, "set_trip_email", {{"tripId", ""}, {"email", "anna@example.com"}},
       "Diese Reise wurde nicht gefunden."},
      {"blank address", paired, "set_trip_email", {{"tripId", "T1"}, {"email", "   "}},
       "Diese E-Mail-Adresse sieht nicht richtig aus."},
      {"address of 201", paired, "set_trip_email",
       {{"tripId", "T1"}, {"email", std::string(189, 'a') + "@example.com"}},
       "Diese E-Mail-Adresse sieht nicht richtig aus."},
      {"address not paired", nothing, "set_trip_email", {{"tripId", "T1"}, {"email", "anna@example.com"}},
       "Dieser Computer ist noch nicht mit Ihrem Reisebüro verbunden."},
      {"unknown trip", paired, "set_trip_email", {{"tripId", "T9"}, {"email", "anna@example.com"}},
       "Diese Reise gibt es nicht."},
      {"empty answer", [this] {
         // The service answers 200 with an empty body, which set_trip_email refuses as unexpected.
         pair_with_service();
         service.script("POST", api("/trips/*/email"), Reply::empty(200));
       },
       "set_trip_email", {{"tripId", "T1"}, {"email", "anna@example.com"}}, std::string(UNEXPECTED_SENTENCE)},
      {"address offline", [this] {
         pair_with_service();
         service.set_unreachable(true);
       },
       "set_trip_email", {{"tripId", "T1"}, {"email", "anna@example.com"}}, std::string(OFFLINE_SENTENCE)},
      {"test booking not paired", nothing, "send_test_booking", {}, std::string(NOT_PAIRED_SENTENCE)},
      {"test booking offline", [this] {
         pair_with_service();
         service.set_unreachable(true);
       },
       "send_test_booking", {}, std::string(OFFLINE_SENTENCE)},
      {"add not paired", nothing, "booking_add", {{"paths", {"/tmp/a.pdf"}}}, std::string(NOT_PAIRED_SENTENCE)},
      {"add past thirty", [this] {
         pair_with_service();
         // 27 files are already there, and 5 more makes 32, past the limit of 30.
         for (int i = 0; i < 27; ++i)
           core->booking.lock()->files.push_back(
               BookingFile{.id = fmt::format("f{}", i), .file_name = "a.pdf", .state = BookingFileState::ready});
       },
       "booking_add", {{"paths", {"/a.pdf", "/b.pdf", "/c.pdf", "/d.pdf", "/e.pdf"}}},
       "Eine Reise nimmt höchstens 30 Dateien auf."},
      {"take paperwork anyway", [this] { refused_file(false, "/tmp/Gehalt.pdf"); }, "booking_take_anyway",
       {{"id", "f1"}}, "Diese Datei kann nicht mitgenommen werden."},
      {"take unknown anyway", [this] { refused_file(true, "/tmp/Reise.pdf"); }, "booking_take_anyway",
       {{"id", "f9"}}, "Diese Datei kann nicht mitgenommen werden."},
      {"take anyway without source", [this] { refused_file(true, std::nullopt); }, "booking_take_anyway",
       {{"id", "f1"}}, "Die Datei wurde nicht gefunden."},
      {"take anyway while sending", [this] {
         refused_file(true, "/tmp/Reise.pdf");
         // The booking counts as being sent, so taking the file anyway is refused with the sending
         // sentence.
         core->booking.lock()->sending = true;
       },
       "booking_take_anyway", {{"id", "f1"}}, std::string(SENDING_SENTENCE)},
      {"confirm not paired", nothing, "booking_confirm", {}, std::string(NOT_PAIRED_SENTENCE)},
      {"confirm empty", paired, "booking_confirm", {}, "Bitte ziehen Sie zuerst die Unterlagen der Reise hierher."},
      {"confirm while checking", [this] {
         pair_with_service();
         // The file gets no state, so it keeps BookingFile's default state, which confirm treats
         // as still being checked.
         core->booking.lock()->files.push_back(BookingFile{.id = "f1", .file_name = "a.pdf"});
       },
       "booking_confirm", {}, "Bitte warten Sie, bis alle Dateien geprüft sind."},
      {"confirm while sending", [this] {
         pair_with_service();
         // A booking that is being sent cannot be confirmed again.
         core->booking.lock()->sending = true;
       },
       "booking_confirm", {}, std::string(SENDING_SENTENCE)},
      {"discard while sending", [this] { core->booking.lock()->sending = true; }, "booking_discard", {},
       std::string(SENDING_SENTENCE)},
      {"pick not paired", nothing, "booking_pick", {}, "Dieser Computer ist noch nicht mit Ihrem Reisebüro verbunden."},
      {"remove while sending", [this] { core->booking.lock()->sending = true; }, "booking_remove", {{"id", "f1"}},
       "Die Reise wird gerade übertragen. Bitte warten Sie, bis sie fertig ist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // start runs again before each case; the service's reachability and scripts are reset as well,
    // so no case inherits the one before.
    start(0.01);
    service.set_unreachable(false);
    service.clear_scripts();
    c.arrange();
    // `{}` in a case builds a JSON null, so it is replaced with an empty object before the call.
    Answer answer = run(c.command, c.args.is_null() ? nlohmann::json::object() : c.args);
    ASSERT_FALSE(answer.ok) << answer.json;
    if (!c.sentence.empty()) {
      EXPECT_EQ(answer.sentence(), c.sentence);
    }
    // A refused set_trip_email must publish no activity event.
    if (c.command == "set_trip_email") {
      EXPECT_TRUE(test->app->payloads("activity").empty());
    }
  }
  // This reads the core of the last case; the paused setting is still off.
  EXPECT_FALSE(core->state.lock()->settings.paused);
}

}  // namespace
}  // namespace brelvano::testing
