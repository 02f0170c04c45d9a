// The command door without the service: names, argument rules, the answer form, the
// settings and state commands, the folder and trip commands, the dialogs and dock_fit.
#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/lists.hpp"
#include "app/snapshot.hpp"
#include "command_call.hpp"
#include "commands/dock_commands.hpp"
#include "dock/dock_state.hpp"
#include "support/test_support.hpp"
#include "support/watched_home.hpp"

namespace brelvano::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reads settings.json from the given data folder. A parse failure is recorded as a non-fatal test
// failure with the parser's message, and default Settings are returned so the calling test can go
// on checking.
Settings stored_settings(const fs::path& data) {
  auto parsed = rec::parse<Settings>(read_file(data / "settings.json"));
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? *parsed : Settings{};
}

std::string file_uri(const fs::path& path) { return "file://" + path.string(); }

// Each test gets a fresh temporary folder, a log capture and a TestCore whose data lives in
// dir/data, so no settings file or event carries over between tests.
class Commands : public ::testing::Test {
 protected:
  // The detection job get_state starts holds the Core until it has scanned.
  void TearDown() override { eventually([this] { return t.core.use_count() == 1; }, std::chrono::seconds(10)); }
  // Declared before t because t's data folder is built from it. Members are built in declaration
  // order and destroyed in reverse, so the folder outlives the core.
  TempDir dir;
  LogCapture log;
  TestCore t{dir / "data", 0.01};
};

// Each of these spellings makes invoke_handler report that no handler took the call, so
// call_command returns nullopt. The names differ in case, underscores or a trailing space, or are
// empty or belong to a plugin or the dock. Only the exact registered name is answered.
TEST_F(Commands, OnlyTheExactNamesAreHandled) {
  for (std::string name : {"Get_state", "getState", "GET_STATE", "get_state ", "", "plugin:dialog|open", "dock_hand_over"})
    EXPECT_FALSE(call_command(*t.app, t.app, name)) << name;
  EXPECT_TRUE(call(t, "get_state").ok);
}

// Each case expects the first bad argument to be rejected with a fixed message before the command
// body runs. In the case where key is 5 and value is "yes", both are the wrong type, yet only key
// is reported, so the arguments are checked in order. A key spelled "Key" counts as missing.
TEST_F(Commands, ArgumentsAreCheckedByKeyAndTypeBeforeTheBody) {
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"set_setting", {{"key", "paused"}},
       "invalid args `value` for command `set_setting`: command set_setting missing required key value"},
      {"set_setting", {{"key", "paused"}, {"value", 1}},
       "invalid args `value` for command `set_setting`: invalid type: integer `1`, expected a boolean"},
      {"set_setting", {{"key", "paused"}, {"value", nullptr}},
       "invalid args `value` for command `set_setting`: invalid type: null, expected a boolean"},
      {"set_setting", {{"key", 5}, {"value", "yes"}},
       "invalid args `key` for command `set_setting`: invalid type: integer `5`, expected a string"},
      {"set_setting", {{"Key", "paused"}, {"value", true}},
       "invalid args `key` for command `set_setting`: command set_setting missing required key key"},
      {"pair", {{"code", true}}, "invalid args `code` for command `pair`: invalid type: boolean `true`, expected a string"},
      {"new_trips_seen", {{"tripIds", {"a", 3}}},
       "invalid args `tripIds` for command `new_trips_seen`: invalid type: integer `3`, expected a string"},
      {"new_trips_seen", {{"tripIds", "a"}},
       "invalid args `tripIds` for command `new_trips_seen`: invalid type: string \"a\", expected a sequence"},
      {"dock_fit", {{"height", "120"}},
       "invalid args `height` for command `dock_fit`: invalid type: string \"120\", expected f64"},
      {"set_folder", {{"id", "downloads"}, {"on", 1.5}},
       "invalid args `on` for command `set_folder`: invalid type: floating point `1.5`, expected a boolean"},
      {"open_url", {{"target", "help"}, {"id", {{"x", 1}}}},
       "invalid args `id` for command `open_url`: invalid type: map, expected a string"},
      {"booking_add", {{"paths", nullptr}},
       "invalid args `paths` for command `booking_add`: invalid type: null, expected a sequence"},
  };
  // value() turns a rejection into "rejected: " plus the error's JSON dump, so the expected
  // message is dumped the same way to compare whole strings.
  for (const auto& c : cases) {
    Answer answer = call(t, c.command, c.args);
    EXPECT_EQ(answer.value(), "rejected: " + nlohmann::json(c.error).dump()) << c.command << " " << c.args.dump();
  }
  // The bodies did not run: nothing was written or published.
  EXPECT_FALSE(fs::exists(dir / "data" / "settings.json"));
  // No event was published either, which shows no command body reached the state.
  EXPECT_TRUE(t.app->events().empty());
}

// For an optional argument, a missing key and an explicit null are treated the same way: both
// reach the body as absent and the help link answers null.
TEST_F(Commands, OptionalArgumentsMayBeMissingOrNull) {
  EXPECT_EQ(call(t, "open_url", {{"target", "help"}}).value(), "null");
  EXPECT_EQ(call(t, "open_url", {{"target", "help"}, {"id", nullptr}}).value(), "null");
  // A trip link without an id reaches the body, which refuses it.
  EXPECT_EQ(call(t, "open_url", {{"target", "trip"}}).sentence(), "Diese Reise kann nicht geöffnet werden.");
}

// Each switch is set through set_setting. The answer must equal the state serialized after the
// call, the stored file must hold the new value, and exactly one state-changed event must be
// published per call.
TEST_F(Commands, SetSettingStoresEachSwitchAndAnswersTheState) {
  struct Case {
    std::string key;
    bool value;
    std::function<bool(const Settings&)> stored;
  };
  const std::vector<Case> cases = {
      {"paused", true, [](const Settings& s) { return s.paused; }},
      {"notifications", false, [](const Settings& s) { return !s.notifications; }},
      {"windowAuftrag", false, [](const Settings& s) { return !s.window_auftrag; }},
      {"autostart", true, [](const Settings& s) { return s.autostart; }},
      {"onboarded", false, [](const Settings& s) { return s.onboarded == false; }},
  };
  for (const auto& c : cases) {
    // Events are cleared before each call so the count of one state-changed payload belongs to
    // this switch alone.
    t.app->clear_events();
    Answer answer = call(t, "set_setting", {{"key", c.key}, {"value", c.value}});
    ASSERT_TRUE(answer.ok) << c.key << " " << answer.value();
    EXPECT_EQ(answer.json, serialize_app_state(build_app_state(*t.core))) << c.key;
    EXPECT_TRUE(c.stored(stored_settings(dir / "data"))) << c.key;
    EXPECT_EQ(t.app->payloads("state-changed").size(), 1u) << c.key;
  }
  // The stored file keeps onboarded written out even when it is false, rather than leaving the key
  // out; the search text matches the file's formatting with a space after the colon.
  EXPECT_NE(read_file(dir / "data" / "settings.json").find("\"onboarded\": false"), std::string::npos);
  // The paused switch logs at INFO under the commands target, and switching the window off logs
  // its own line.
  EXPECT_NE(log.text().find("[brelvano_connect_lib::commands][INFO] paused"), std::string::npos);
  EXPECT_NE(log.text().find("window Auftrag switched off"), std::string::npos);
}

// Keys are matched exactly. A change of case, an empty key, a typo and the snake-case form of
// windowAuftrag are all refused with the same sentence, which sentence() returns as the plain
// error string.
TEST_F(Commands, AnUnknownSettingIsRefusedAndNothingChanges) {
  for (std::string key : {"Paused", "", "pausedd", "window_auftrag"}) {
    EXPECT_EQ(call(t, "set_setting", {{"key", key}, {"value", true}}).sentence(), "Diese Einstellung gibt es nicht.")
        << key;
  }
  // A refused key neither writes settings.json nor publishes state-changed.
  EXPECT_FALSE(fs::exists(dir / "data" / "settings.json"));
  EXPECT_TRUE(t.app->payloads("state-changed").empty());
}

// Setting paused to false while it already was false still leaves a pending wake on the upload
// queue and logs "resumed".
TEST_F(Commands, ResumingWakesTheUploadQueueEvenWhenItWasNotPaused) {
  ASSERT_FALSE(t.core->queue_wake.pending());
  ASSERT_TRUE(call(t, "set_setting", {{"key", "paused"}, {"value", false}}).ok);
  EXPECT_TRUE(t.core->queue_wake.pending());
  EXPECT_NE(log.text().find("resumed"), std::string::npos);
}

// Notifications start off in memory. The first request stores them as on and answers granted; a
// second request, with them already on, gives the same answer.
TEST_F(Commands, NotificationsAreGrantedOnceStored) {
  t.core->state.lock()->settings.notifications = false;
  EXPECT_EQ(call(t, "request_notifications").value(), R"({"granted":true})");
  EXPECT_TRUE(stored_settings(dir / "data").notifications);
  EXPECT_EQ(call(t, "request_notifications").value(), R"({"granted":true})");
}

// State and lists answer as compact JSON. Both lists start as "[]", and after one recorded
// activity the list holds exactly that item in its compact form.
TEST_F(Commands, StateAndListsAnswerAsCompactJson) {
  EXPECT_EQ(call(t, "get_state").value(), serialize_app_state(build_app_state(*t.core)));
  EXPECT_EQ(call(t, "get_activity").value(), "[]");
  EXPECT_EQ(call(t, "get_skipped").value(), "[]");
  ActivityItem item{.id = "a1", .at = "2026-12-14T09:00:00Z", .file_name = "Reise.pdf",
                    .status = TransferStatus::created, .message = "Neue Reise angelegt."};
  record_activity(*t.core, item);
  EXPECT_EQ(call(t, "get_activity").value(), "[" + rec::to_compact(item) + "]");
}

// One call runs on another thread while the test thread makes a second call, and each caller runs
// posted work while it waits. Equal answers show neither answer was cut or mixed with the other.
TEST_F(Commands, TwoCallsAtOnceGetTwoWholeAnswers) {
  auto first = std::async(std::launch::async, [&] { return call(t, "get_state"); });
  Answer second = call(t, "get_state");
  EXPECT_EQ(first.get().value(), second.value());
  EXPECT_TRUE(second.ok);
}

// The reply lambdas capture a local vector by reference. That is only sound because this command
// answers before invoke_handler returns, which the check below confirms. last_window_use is reset
// to 0 first so a fresh time shows as a value above zero.
TEST_F(Commands, WindowUsedNotesTheTimeInPlace) {
  t.core->last_window_use = 0;
  std::vector<std::string> answers;
  ASSERT_TRUE(invoke_handler(command_table(), t.app, CommandCall{"window_used"},
                             Reply{[&](std::string text) { answers.push_back(text); }, [](nlohmann::json) {}}));
  // Answered before the dispatcher returned.
  EXPECT_EQ(answers, std::vector<std::string>{"null"});
  EXPECT_GT(t.core->last_window_use.load(), 0);
}

// Each pending trip is an activity item with a trip attached; the items differ only in their ids.
TEST_F(Commands, NewTripsAreHandedOutUntilSeen) {
  auto trip_item = [](std::string id, std::string trip) {
    return ActivityItem{.id = std::move(id), .at = "2026-12-14T09:00:00Z", .file_name = "Reise.pdf",
                        .status = TransferStatus::created, .message = "Neue Reise angelegt.",
                        .trip = Trip{.id = std::move(trip), .title = "Mallorca"}};
  };
  t.core->new_trips.lock()->assign({trip_item("1", "T1"), trip_item("2", "T2"), trip_item("3", "T3")});
  std::string all = call(t, "pending_new_trips").value();
  // Reading the pending trips does not consume them: a second read gives the same list.
  EXPECT_EQ(call(t, "pending_new_trips").value(), all);
  // Seeing T1 and T3 removes those two entries, and the unknown id is ignored without a refusal,
  // leaving only trip T2.
  EXPECT_EQ(call(t, "new_trips_seen", {{"tripIds", {"T1", "T3", "unknown"}}}).value(), "null");
  EXPECT_EQ(call(t, "pending_new_trips").value(), "[" + rec::to_compact(trip_item("2", "T2")) + "]");

  // trip_to_show is taken once. It answers null while empty, answers the id after it is set, and
  // then answers null again.
  EXPECT_EQ(call(t, "trip_to_show").value(), "null");
  *t.core->trip_to_show.lock() = "T2";
  EXPECT_EQ(call(t, "trip_to_show").value(), "\"T2\"");
  EXPECT_EQ(call(t, "trip_to_show").value(), "null");
}

// fit_dock_list returns whether it stored a height. The height is rounded to a whole number, half
// up (100.5 gives 101, 100.4 gives 100), and capped at 392 (500 gives 392). Zero, negative,
// infinite and NaN heights store nothing and return false.
TEST(DockFit, StoresTheCappedRoundedHeightWhileTheListIsOpen) {
  struct Case {
    double height;
    std::optional<double> stored;
  };
  const std::vector<Case> cases = {{500, 392},
                                   {100.5, 101},
                                   {100.4, 100},
                                   {392.4, 392},
                                   {0, std::nullopt},
                                   {-5, std::nullopt},
                                   {std::numeric_limits<double>::infinity(), std::nullopt},
                                   {std::numeric_limits<double>::quiet_NaN(), std::nullopt}};
  for (const auto& c : cases) {
    DockState dock{.open = true};
    EXPECT_EQ(fit_dock_list(dock, c.height), c.stored.has_value()) << c.height;
    EXPECT_EQ(dock.fitted_height, c.stored) << c.height;
  }
  // 150.2 rounds to the 150 already stored, so nothing changes and the call returns false.
  DockState dock{.open = true};
  EXPECT_TRUE(fit_dock_list(dock, 150));
  EXPECT_FALSE(fit_dock_list(dock, 150.2));  // the same height: placed once
  // A closed dock, or an open one already showing a hand-over result, takes no height at all.
  DockState closed;
  EXPECT_FALSE(fit_dock_list(closed, 150));
  EXPECT_FALSE(closed.fitted_height);
  DockState showing{.open = true, .result = HandOverResult{}};
  EXPECT_FALSE(fit_dock_list(showing, 150));
  EXPECT_FALSE(showing.fitted_height);
}

TEST_F(Commands, DockFitAnswersNullInPlace) {
  t.core->dock->lock()->open = true;
  std::vector<std::string> answers;
  ASSERT_TRUE(invoke_handler(command_table(), t.app, CommandCall{"dock_fit", {{"height", 120.6}}, "dock"},
                             Reply{[&](std::string text) { answers.push_back(text); }, [](nlohmann::json) {}}));
  EXPECT_EQ(answers, std::vector<std::string>{"null"});
  EXPECT_EQ(t.core->dock->lock()->fitted_height, 121);
  EXPECT_EQ(call(t, "dock_fit", {{"height", -1}}).value(), "null");
  EXPECT_EQ(t.core->dock->lock()->fitted_height, 121);
}

// The folder commands in a temporary home with the watcher running.
class FolderCommands : public ::testing::Test {
 protected:
  // The transfer folder is created, the transfer and tmp folders are set to owner-only
  // permissions, and then the watcher is restarted. A main window is opened so that dialogs have
  // an owner.
  void SetUp() override {
    fs::create_directories(home.transfer);
    ::chmod(home.transfer.c_str(), 0700);
    ::chmod(home.tmp.c_str(), 0700);
    restart_watcher(*home.core);
    home.test->app->create_window(WindowSpec{.label = "main", .page = "index.html"});
  }
  // Sends a command through the shared call helper against this home's core.
  Answer run(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return call(*home.test, std::move(name), std::move(args));
  }
  // Collects the paths from a copy of the watcher state, so the list reflects the watch at the
  // moment of the call.
  std::vector<fs::path> watched() {
    auto watcher = home.core->watcher.copy();
    std::vector<fs::path> paths;
    for (const auto& folder : watcher->watched) paths.push_back(folder.path);
    return paths;
  }
  WatchedHome home;
  LogCapture log;
};

// Pausing empties the watched list and resuming fills it again, both through the paused setting
// alone.
TEST_F(FolderCommands, PausingStopsTheWatchAndResumingStartsItAgain) {
  ASSERT_FALSE(watched().empty());
  ASSERT_TRUE(run("set_setting", {{"key", "paused"}, {"value", true}}).ok);
  EXPECT_TRUE(watched().empty());
  ASSERT_TRUE(run("set_setting", {{"key", "paused"}, {"value", false}}).ok);
  EXPECT_FALSE(watched().empty());
}

// The dialog returns the folder as a file URI. The command answers the new state, keeps the plain
// path in memory and in settings.json, and adds it to the watch.
TEST_F(FolderCommands, AFolderPickedInTheDialogIsWatched) {
  fs::path own = home.home / "Reisen";
  fs::create_directories(own);
  home.test->app->answer_dialogs(std::vector<std::string>{file_uri(own)});
  Answer answer = run("add_watch_folder");
  ASSERT_TRUE(answer.ok) << answer.value();
  EXPECT_EQ(answer.json, serialize_app_state(build_app_state(*home.core)));
  EXPECT_EQ(home.settings().watch_folders, std::vector<std::string>{own.string()});
  EXPECT_EQ(stored_settings(home.data).watch_folders, std::vector<std::string>{own.string()});
  EXPECT_NE(std::find(watched().begin(), watched().end(), own), watched().end());

  // Exactly one dialog was shown: a folder picker owned by main, with this title, no start folder
  // and no filters.
  auto dialogs = home.test->app->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, FileDialog::Kind::pick_folder);
  EXPECT_EQ(dialogs[0].title, "Ordner überwachen");
  EXPECT_EQ(dialogs[0].owner, "main");
  EXPECT_FALSE(dialogs[0].start_folder);
  EXPECT_TRUE(dialogs[0].filters.empty());

  // The same folder again, with a trailing slash: nothing changes.
  home.test->app->clear_events();
  // The same folder with a trailing slash counts as already watched, so the list is unchanged and
  // no state-changed event is published.
  home.test->app->answer_dialogs(std::vector<std::string>{file_uri(own) + "/"});
  ASSERT_TRUE(run("add_watch_folder").ok);
  EXPECT_EQ(home.settings().watch_folders, std::vector<std::string>{own.string()});
  EXPECT_TRUE(home.test->app->payloads("state-changed").empty());
}

TEST_F(FolderCommands, ACancelledDialogAnswersTheStateWithoutSavingOrPublishing) {
  // A nullopt dialog answer is a cancel. The command still answers the state, but writes no file
  // and publishes nothing.
  home.test->app->answer_dialogs(std::nullopt);
  home.test->app->clear_events();
  Answer answer = run("add_watch_folder");
  EXPECT_EQ(answer.value(), serialize_app_state(build_app_state(*home.core)));
  EXPECT_FALSE(fs::exists(home.data / "settings.json"));
  EXPECT_TRUE(home.test->app->payloads("state-changed").empty());
}

// Picking the Downloads folder through the dialog switches on the built-in "downloads" entry
// instead of adding an own folder.
TEST_F(FolderCommands, PickingDownloadsSwitchesTheBuiltInFolderOn) {
  home.core->state.lock()->settings.optional_folders.clear();
  home.test->app->answer_dialogs(std::vector<std::string>{file_uri(home.downloads)});
  ASSERT_TRUE(run("add_watch_folder").ok);
  EXPECT_EQ(home.settings().optional_folders, std::vector<std::string>{"downloads"});
  EXPECT_TRUE(home.settings().watch_folders.empty());
}

TEST_F(FolderCommands, RemovingTakesEverySpellingOfAnOwnFolder) {
  fs::path own = home.home / "Reisen";
  // The own folder appears twice, once with a trailing slash, between an unrelated entry. Removing
  // it drops both spellings and keeps "/elsewhere".
  home.core->state.lock()->settings.watch_folders = {own.string(), "/elsewhere", own.string() + "/"};
  Answer answer = run("remove_watch_folder", {{"path", own.string()}});
  ASSERT_TRUE(answer.ok) << answer.value();
  EXPECT_EQ(stored_settings(home.data).watch_folders, std::vector<std::string>{"/elsewhere"});
  // A path that is not watched is no refusal.
  EXPECT_TRUE(run("remove_watch_folder", {{"path", "/nowhere"}}).ok);
}

// Switching desktop off still writes settings.json. Switching documents on appends it after
// downloads in the stored list.
TEST_F(FolderCommands, SwitchingABuiltInFolderSavesEvenWhenUnchanged) {
  ASSERT_TRUE(run("set_folder", {{"id", "desktop"}, {"on", false}}).ok);
  EXPECT_EQ(stored_settings(home.data).optional_folders, std::vector<std::string>{"downloads"});
  ASSERT_TRUE(run("set_folder", {{"id", "documents"}, {"on", true}}).ok);
  EXPECT_EQ(stored_settings(home.data).optional_folders, (std::vector<std::string>{"downloads", "documents"}));
}

// Every refusal of the folder commands, with the state left as it was.
TEST_F(FolderCommands, Refusals) {
  // A regular file that the dialog hands back as if it were a folder.
  fs::path file = home.home / "notes.txt";
  write_file(file, "x");
  struct Case {
    std::string command;
    nlohmann::json args;
    std::optional<std::vector<std::string>> dialog;
    std::string sentence;
  };
  // A file, a missing path and a non-file URI are all refused as folders to watch. The transfer
  // folder cannot be removed. Downloads, even with a trailing slash, must be switched off by its
  // switch. An unknown or wrongly cased built-in id is refused as absent.
  const std::vector<Case> cases = {
      {"add_watch_folder", {}, std::vector<std::string>{file_uri(file)}, "Dieser Ordner kann nicht überwacht werden."},
      {"add_watch_folder", {}, std::vector<std::string>{file_uri(home.home / "gone")},
       "Dieser Ordner kann nicht überwacht werden."},
      {"add_watch_folder", {}, std::vector<std::string>{"sftp://server/reisen"},
       "Dieser Ordner kann nicht überwacht werden."},
      {"remove_watch_folder", {{"path", home.transfer.string()}}, std::nullopt,
       "Hier legt Ihr Buchungsprogramm die Unterlagen ab. Dieser Ordner wird immer überwacht."},
      {"remove_watch_folder", {{"path", home.downloads.string() + "/"}}, std::nullopt,
       "Diesen Ordner schalten Sie mit seinem Schalter aus."},
      {"set_folder", {{"id", "music"}, {"on", true}}, std::nullopt, "Diesen Ordner gibt es auf diesem Computer nicht."},
      {"set_folder", {{"id", "Downloads"}, {"on", true}}, std::nullopt,
       "Diesen Ordner gibt es auf diesem Computer nicht."},
  };
  for (const auto& c : cases) {
    home.test->app->answer_dialogs(c.dialog);
    // Cases with no arguments hold `{}`, which nlohmann::json reads as null, so they are replaced
    // with an empty object before the call.
    EXPECT_EQ(run(c.command, c.args.is_null() ? nlohmann::json::object() : c.args).sentence(), c.sentence)
        << c.command << " " << c.args.dump();
  }
  // None of the refusals wrote settings.json.
  EXPECT_FALSE(fs::exists(home.data / "settings.json"));
}

// The dialog returns an https URL and a local PDF. Only the local file is added to the booking
// view, in the checking state.
TEST_F(FolderCommands, PickingFilesForTheTripOffersPdfsAndDropsOtherEntries) {
  fs::path pdf = home.home / "Reise.pdf";
  write_file(pdf, "%PDF-1.4\n");
  home.test->app->answer_dialogs(std::vector<std::string>{"https://example.com/x.pdf", file_uri(pdf)});
  Answer answer = run("booking_pick");
  ASSERT_TRUE(answer.ok) << answer.value();
  auto dialogs = home.test->app->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, FileDialog::Kind::open_files);
  EXPECT_EQ(dialogs[0].title, "Unterlagen einer Reise auswählen");
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].name, "PDF-Dokumente");
  EXPECT_EQ(dialogs[0].filters[0].patterns, (std::vector<std::string>{"*.pdf", "*.PDF"}));
  EXPECT_EQ(dialogs[0].owner, "main");
  // The booking program wrote nothing lately: the system's default folder.
  EXPECT_FALSE(dialogs[0].start_folder);
  // Only the local file was added, waiting for its check.
  auto view = rec::parse<BookingView>(answer.json);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->files.size(), 1u);
  EXPECT_EQ(view->files[0].file_name, "Reise.pdf");
  EXPECT_EQ(view->files[0].state, BookingFileState::checking);
  // Waits for the background check of the added file to finish before the cancel part runs.
  ASSERT_TRUE(home.wait_idle());

  // Cancelled: the view as it is, nothing saved or sent.
  home.test->app->clear_events();
  home.test->app->answer_dialogs(std::nullopt);
  // A cancelled pick answers the current booking view in compact form and publishes no booking
  // event.
  EXPECT_EQ(run("booking_pick").value(), rec::to_compact(booking_view(home.core->booking.copy())));
  EXPECT_TRUE(home.test->app->payloads("booking").empty());
}

TEST_F(Commands, PickingWhileNotPairedOpensNoDialog) {
  // Without pairing, the pick is refused before any dialog is shown.
  EXPECT_EQ(call(t, "booking_pick").sentence(), "Dieser Computer ist noch nicht mit Ihrem Reisebüro verbunden.");
  EXPECT_TRUE(t.app->dialogs().empty());
}

TEST_F(Commands, ADialogTheLoopNeverShowsCountsAsCancelled) {
  t.pair();
  // After pairing, every post to the UI loop fails. The folder dialog is then never shown, and
  // add_watch_folder answers the state just as it does for a cancel.
  t.app->fail_posts("the loop has ended");
  EXPECT_EQ(call(t, "add_watch_folder").value(), serialize_app_state(build_app_state(*t.core)));
  EXPECT_TRUE(t.app->dialogs().empty());
}

}  // namespace
}  // namespace brelvano::testing
