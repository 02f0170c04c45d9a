/*
 * Tests the tray: the German status and version lines derived from app state, the menu as built,
 * and how a refresh follows published state. A refresh updates texts, enabled flags, the paused
 * look and a block of copy entries per trip. The tests also cover what each menu entry and icon
 * event does. TrayRig builds the tray on a fake icon whose log records each menu call, so tests
 * can check both the resulting menu and which calls a refresh made. Publishing state only posts a
 * refresh, so tests run the posted tasks before looking at the icon.
 */
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include "app/core.hpp"
#include "app/setup.hpp"
#include "support/desktop_fakes.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
using Event = TrayIconEvent;

// A core with the tray built on the fake icon, as setup leaves it.
struct TrayRig {
  // Members are built in declaration order: the temporary folder and log capture must exist before
  // the test core, which is given the folder's path and whose log output the tests read.
  testing::TempDir dir;
  testing::LogCapture log;
  testing::TestCore test{dir.path()};
  // The icon and clipboard are shared with the factory and the tray. Tests keep these handles to
  // inspect what the tray did to them and to fire the callbacks the tray registered.
  std::shared_ptr<testing::FakeTrayIcon> icon = std::make_shared<testing::FakeTrayIcon>();
  std::shared_ptr<testing::FakeClipboard> clipboard = std::make_shared<testing::FakeClipboard>();

  // The handle from build_tray must be stored on the core before any publication; without a stored
  // tray a posted refresh drops the model, as TheNewestModelWinsAndBeforeTheTrayNothingHappens
  // shows.
  TrayRig() {
    auto built = build_tray(test.app, factory(), clipboard);
    EXPECT_TRUE(built);
    store_tray_handle(*test.core, std::move(*built));
  }
  // Each test ends by requiring the core to reach idle, so background work still running at the
  // end shows up as a failure.
  ~TrayRig() { EXPECT_TRUE(test.wait_until_idle()); }

  TrayFactory factory() {
    // The factory records the tooltip and callbacks it is handed on the fake icon and returns that
    // same icon, so tests can call the icon and menu callbacks as the platform would.
    return [icon = icon](std::string_view tooltip, TrayCallbacks callbacks)
               -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
      icon->tooltip = std::string(tooltip);
      icon->callbacks = std::move(callbacks);
      return icon;
    };
  }

  // Publishes the state and runs the refresh it schedules.
  void publish() {
    publish_state(*test.core);
    test.app->run_posted();
  }

  // Changes settings under the state lock only; the tray sees nothing until publish is called.
  void set(const std::function<void(Settings&)>& change) {
    test.core->state.with([&](StoreState& s) { change(s.settings); });
  }

  // Pushes to the front of the activity list, so the trip added last is the newest and its copy
  // entry is listed first.
  void add_trip(std::string id, std::string title, std::string code) {
    ActivityItem item;
    item.id = "activity-" + id;
    item.trip = Trip{};
    item.trip->id = std::move(id);
    item.trip->title = std::move(title);
    item.trip->access_code = std::move(code);
    test.core->state.with([&](StoreState& s) { s.activity.push_front(item); });
  }
};

// Base state for the line tests: paired and online with nothing pending, which alone yields
// "Verbunden"; each case changes only the fields it is about.
AppState paired_online() {
  AppState app;
  app.paired = true;
  app.online = true;
  app.version = "1.4.0";
  return app;
}

// The cases fix the precedence: not paired beats paused, and paused shows only while automatic
// import is on, since with it off the agency line wins. Pending uploads beat the agency name, and
// offline is reported with or without waiting files. A count of 1 takes the singular ("1 Datei"),
// others the plural ("2 Dateien").
TEST(TrayStatusLine, OneGermanPhraseForEachState) {
  struct Case {
    std::function<void(AppState&)> state;
    std::string line;
  };
  const std::vector<Case> cases = {
      {[](AppState& a) { a.paired = false; a.paused = true; }, "Noch nicht eingerichtet"},
      {[](AppState& a) { a.paused = true; }, "Pausiert"},
      {[](AppState& a) { a.paused = true; a.auto_import = false; a.agency = AgencyView{"Sonne"}; },
       "Verbunden mit Sonne"},
      {[](AppState& a) { a.pending_uploads = 2; a.agency = AgencyView{"Sonne"}; }, "Überträgt 2 Dateien"},
      {[](AppState& a) { a.pending_uploads = 1; }, "Überträgt 1 Datei"},
      {[](AppState& a) { a.agency = AgencyView{"Reisebüro Sonne"}; }, "Verbunden mit Reisebüro Sonne"},
      {[](AppState&) {}, "Verbunden"},
      {[](AppState& a) { a.online = false; }, "Offline, wartet auf Internet"},
      {[](AppState& a) { a.online = false; a.pending_uploads = 1; }, "Offline, 1 Datei warten"},
      {[](AppState& a) { a.online = false; a.pending_uploads = 3; }, "Offline, 3 Dateien warten"},
  };
  for (const auto& c : cases) {
    AppState app = paired_online();
    c.state(app);
    EXPECT_EQ(status_line(app), c.line);
  }
}

// The update part is appended after a middle dot only while an update is downloading or ready, and
// names its version only when one is known.
TEST(TrayVersionLine, NamesTheUpdateWhileItIsOnItsWay) {
  AppState app = paired_online();
  EXPECT_EQ(version_line(app), "Version 1.4.0");
  app.update = UpdateInfo{std::nullopt, UpdateState::downloading};
  EXPECT_EQ(version_line(app), "Version 1.4.0 · Update wird geladen");
  app.update = UpdateInfo{"1.5.0", UpdateState::downloading};
  EXPECT_EQ(version_line(app), "Version 1.4.0 · Update 1.5.0 wird geladen");
  app.update = UpdateInfo{"1.5.0", UpdateState::ready};
  EXPECT_EQ(version_line(app), "Version 1.4.0 · Update 1.5.0 wird im nächsten ruhigen Moment installiert");
  app.update = UpdateInfo{std::nullopt, UpdateState::ready};
  EXPECT_EQ(version_line(app), "Version 1.4.0 · Update wird im nächsten ruhigen Moment installiert");
}

TEST(BuildTray, TheMenuAsBuilt) {
  TrayRig rig;
  // Separators appear as "-"; there are no copy entries because nothing has been published yet.
  EXPECT_EQ(rig.icon->ids(),
            (std::vector<std::string>{"status", "-", "open", "upload", "pause", "-", "version", "quit"}));
  EXPECT_EQ(rig.icon->tooltip, "Brelvano Voravez");
  EXPECT_EQ(rig.icon->look, TrayLook::normal);
  // Status and version are informational and disabled; only "open" reacts to a middle click on the
  // icon.
  const std::vector<std::tuple<std::string, std::string, bool>> entries = {
      {"status", "Brelvano Voravez", false}, {"open", "Brelvano Voravez öffnen", true},
      {"upload", "Unterlagen übertragen…", true}, {"pause", "Pausieren", true},
      {"version", "Version 1.1.7", false},          {"quit", "Beenden", true},
  };
  for (const auto& [id, text, enabled] : entries) {
    auto entry = rig.icon->entry(id);
    ASSERT_TRUE(entry) << id;
    EXPECT_EQ(entry->text, text);
    EXPECT_EQ(entry->enabled, enabled) << id;
    EXPECT_EQ(entry->on_middle_click, id == "open");
  }
}

// Either failure becomes the build's error text: the factory's own error, or the error from
// inserting menu entries into an icon that was created.
TEST(BuildTray, AFailingIconFailsTheBuild) {
  testing::TempDir dir;
  testing::TestCore test{dir.path()};
  auto icon = std::make_shared<testing::FakeTrayIcon>();
  icon->fail_inserts = "no menu";
  auto built = build_tray(test.app, [icon](std::string_view, TrayCallbacks) -> std::expected<std::shared_ptr<TrayIcon>, std::string> { return icon; },
                          nullptr);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no menu");
  auto none = build_tray(test.app, [](std::string_view, TrayCallbacks) -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
    return std::unexpected(std::string("no indicator"));
  }, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no indicator");
}

TEST(RefreshTray, FollowsTheState) {
  TrayRig rig;
  rig.add_trip("t1", "Mallorca", "AB12");
  rig.publish();  // not paired: no copy entries, nothing to switch
  EXPECT_EQ(rig.icon->entry("status")->text, "Noch nicht eingerichtet");
  EXPECT_EQ(rig.icon->tooltip, "Brelvano Voravez 1.1.7: Noch nicht eingerichtet");
  EXPECT_FALSE(rig.icon->entry("upload")->enabled);
  EXPECT_FALSE(rig.icon->entry("pause")->enabled);
  // Still the eight entries from the build: the trip gives no copy entry while unpaired.
  EXPECT_EQ(rig.icon->ids().size(), 8u);

  rig.test.pair();
  rig.publish();
  EXPECT_EQ(rig.icon->entry("status")->text, "Verbunden mit Reisebüro Sonne");
  EXPECT_EQ(rig.icon->tooltip, "Brelvano Voravez 1.1.7: Verbunden mit Reisebüro Sonne");
  EXPECT_TRUE(rig.icon->entry("upload")->enabled);
  EXPECT_TRUE(rig.icon->entry("pause")->enabled);
  EXPECT_EQ(rig.icon->entry("version")->text, "Version 1.1.7");

  *rig.test.core->update.lock() = UpdateInfo{"1.2.0", UpdateState::downloading};
  // The update info written directly into the core shows on the icon only after this publication.
  rig.publish();
  EXPECT_EQ(rig.icon->entry("version")->text, "Version 1.1.7 · Update 1.2.0 wird geladen");
}

TEST(RefreshTray, ThePausedLookNeedsPairingAndAutomaticImport) {
  TrayRig rig;
  rig.set([](Settings& s) { s.paused = true; });
  rig.publish();  // not paired
  // While unpaired the look stays normal even with pausing set, though the pause entry already
  // offers to resume.
  EXPECT_EQ(rig.icon->look, TrayLook::normal);
  EXPECT_EQ(rig.icon->entry("pause")->text, "Fortsetzen");

  rig.test.pair();
  rig.set([](Settings& s) { s.auto_import = false; });
  rig.publish();
  EXPECT_EQ(rig.icon->look, TrayLook::normal);
  EXPECT_EQ(rig.icon->entry("status")->text, "Verbunden mit Reisebüro Sonne");
  // With automatic import off there is nothing to pause: the entry is disabled and the status line
  // keeps the agency instead of "Pausiert".
  EXPECT_FALSE(rig.icon->entry("pause")->enabled);
  EXPECT_EQ(rig.icon->entry("pause")->text, "Fortsetzen");

  rig.set([](Settings& s) { s.auto_import = true; });
  rig.publish();
  EXPECT_EQ(rig.icon->look, TrayLook::paused);
  EXPECT_EQ(rig.icon->entry("status")->text, "Pausiert");
  EXPECT_TRUE(rig.icon->entry("pause")->enabled);

  rig.icon->clear_log();
  rig.publish();
  for (const auto& line : rig.icon->log()) EXPECT_FALSE(line.starts_with("look")) << "the look is set only when it changes";

  rig.set([](Settings& s) { s.paused = false; });
  rig.publish();
  EXPECT_EQ(rig.icon->look, TrayLook::normal);
  EXPECT_EQ(rig.icon->entry("pause")->text, "Pausieren");
}

TEST(RefreshTray, CopyEntriesSitBelowTheStatusLine) {
  TrayRig rig;
  rig.test.pair();
  rig.add_trip("t1", "Mallorca", "AB12");
  rig.add_trip("t2", "Rom & Neapel", "CD34");
  rig.publish();
  // Copy entries sit between two separators right below the status line, newest trip first, each
  // with "copy:" and its code as id.
  EXPECT_EQ(rig.icon->ids(), (std::vector<std::string>{"status", "-", "copy:CD34", "copy:AB12", "-", "open", "upload",
                                                        "pause", "-", "version", "quit"}));
  // A single "&" in a trip title is doubled in the entry text.
  EXPECT_EQ(rig.icon->entry("copy:CD34")->text, "Rom && Neapel · CD34 kopieren");
  EXPECT_TRUE(rig.icon->entry("copy:CD34")->enabled);

  rig.icon->clear_log();
  rig.publish();
  for (const auto& line : rig.icon->log())
    EXPECT_FALSE(line.starts_with("insert") || line.starts_with("remove")) << "unchanged entries stay: " << line;

  // Dropping the newest trip shows how a refresh works. Texts are written on every refresh. A
  // changed trip list removes the whole copy block and its separator. The remaining entries are
  // then inserted afresh at positions 2 and 3, rather than only the vanished entry being removed.
  rig.test.core->state.with([](StoreState& s) { s.activity.pop_front(); });
  rig.icon->clear_log();
  rig.publish();
  EXPECT_EQ(rig.icon->log(), (std::vector<std::string>{"text status Verbunden mit Reisebüro Sonne",
                                                       "text version Version 1.1.7", "text pause Pausieren",
                                                       "remove copy:AB12", "remove copy:CD34", "remove -",
                                                       "insert 2 copy:AB12", "insert 3 -"}));
  EXPECT_EQ(rig.icon->ids(), (std::vector<std::string>{"status", "-", "copy:AB12", "-", "open", "upload", "pause", "-",
                                                        "version", "quit"}));

  // Unpairing takes them away again.
  set_device_token(*rig.test.core, std::nullopt);
  rig.publish();
  EXPECT_EQ(rig.icon->ids().size(), 8u);
}

// A failing insert is logged as a warning rather than ending the refresh with an error; the
// missing entry is inserted by the next refresh once inserts work again.
TEST(RefreshTray, AFailedCopyEntryIsTriedAgainNextTime) {
  TrayRig rig;
  rig.test.pair();
  rig.add_trip("t1", "Mallorca", "AB12");
  rig.icon->fail_inserts = "menu gone";
  rig.publish();
  EXPECT_NE(rig.log.text().find("[brelvano_connect_lib::tray][WARN] tray codes: menu gone"), std::string::npos);
  rig.icon->fail_inserts.reset();
  rig.publish();
  EXPECT_TRUE(rig.icon->entry("copy:AB12"));
}

TEST(RefreshTray, TheNewestModelWinsAndBeforeTheTrayNothingHappens) {
  testing::TempDir dir;
  testing::TestCore test{dir.path()};
  // With no tray stored, publication still posts exactly one task, which drops the model and
  // leaves the waiting flag false.
  publish_state(*test.core);
  EXPECT_EQ(test.app->run_posted(), 1u);  // no tray yet: the model is dropped
  EXPECT_FALSE(test.core->tray_state.lock()->waiting);

  TrayRig rig;
  rig.test.pair();
  // Two publications before the posted tasks run: the second only replaces the pending model, so
  // one refresh shows the later, paused state.
  publish_state(*rig.test.core);
  rig.set([](Settings& s) { s.paused = true; s.auto_import = true; });
  publish_state(*rig.test.core);
  EXPECT_EQ(rig.test.app->run_posted(), 1u) << "one refresh for two publications";
  EXPECT_EQ(rig.icon->entry("status")->text, "Pausiert");
}

TEST(TrayMenu, EachEntryDoesItsPart) {
  TrayRig rig;
  auto& app = *rig.test.app;
  // "open" posts the window creation, so the window appears only after the posted tasks run.
  on_tray_menu(app, "open");
  app.run_posted();
  EXPECT_EQ(app.window_log(), (std::vector<std::string>{"create main"}));

  // The informational entries do nothing and post nothing.
  on_tray_menu(app, "status");
  on_tray_menu(app, "version");
  EXPECT_EQ(app.posted_count(), 0u);

  // Pause toggles the setting directly, without a posted task.
  on_tray_menu(app, "pause");
  EXPECT_TRUE(rig.test.core->state.with([](StoreState& s) { return s.settings.paused; }));
  on_tray_menu(app, "pause");
  EXPECT_FALSE(rig.test.core->state.with([](StoreState& s) { return s.settings.paused; }));

  app.clear_events();
  on_tray_menu(app, "upload");  // not paired: the refusal travels with "show-booking"
  // The refusal arrives asynchronously as an event, hence the wait of up to five seconds.
  ASSERT_TRUE(app.wait_for_events("show-booking", 1, 5s));
  EXPECT_NE(app.payloads("show-booking")[0].find("Dieser Computer ist noch nicht mit Ihrem Reisebüro verbunden."),
            std::string::npos);

  EXPECT_FALSE(app.exit_code());
  // No exit code is set before quit; quit sets it to 0.
  on_tray_menu(app, "quit");
  EXPECT_EQ(app.exit_code(), 0);
}

TEST(TrayIcon, OnlyAReleasedLeftClickOpensTheWindow) {
  TrayRig rig;
  auto& app = *rig.test.app;
  // Presses, other buttons, double clicks and pointer movement are all ignored and post nothing.
  const std::vector<Event> nothing = {
      {Event::Kind::click, Event::Button::left, Event::State::down},
      {Event::Kind::click, Event::Button::right, Event::State::up},
      {Event::Kind::click, Event::Button::middle, Event::State::up},
      {Event::Kind::double_click, Event::Button::left, Event::State::up},
      {Event::Kind::enter, Event::Button::left, Event::State::up},
      {Event::Kind::move, Event::Button::left, Event::State::up},
      {Event::Kind::leave, Event::Button::left, Event::State::up},
  };
  for (const auto& event : nothing) rig.icon->callbacks.icon(event);
  EXPECT_EQ(app.posted_count(), 0u);
  // Only the release of the left button posts the window creation.
  rig.icon->callbacks.icon({Event::Kind::click, Event::Button::left, Event::State::up});
  app.run_posted();
  EXPECT_EQ(app.window_log(), (std::vector<std::string>{"create main"}));
}

TEST(CopyReisecode, PutsTheCodeOnTheClipboardAndConfirmsIt) {
  TrayRig rig;
  rig.set([](Settings& s) { s.notifications = false; });  // confirmations come anyway
  // The text after "copy:" is copied as given; no matching trip entry needs to be in the menu.
  rig.icon->callbacks.menu("copy:AB12CD");
  EXPECT_EQ(rig.clipboard->text, "AB12CD");
  // The confirmation is shown asynchronously; its link carries the open action.
  ASSERT_TRUE(rig.test.notifier->wait_for(1, 5s));
  auto shown = rig.test.notifier->shown();
  EXPECT_EQ(shown[0].title, "Brelvano Voravez");
  EXPECT_EQ(shown[0].body, "Reisecode AB12CD kopiert");
  EXPECT_EQ(shown[0].link, "brelvano-connect:open");
}

TEST(CopyReisecode, AFailedCopyNamesTheCodeInstead) {
  TrayRig rig;
  // When the clipboard fails, the notification gives the code in its body so it can still be read,
  // and the clipboard error is logged.
  rig.clipboard->failure = "held by another program";
  on_tray_menu(*rig.test.app, "copy:AB12CD");
  ASSERT_TRUE(rig.test.notifier->wait_for(1, 5s));
  EXPECT_EQ(rig.test.notifier->shown()[0].body, "Kopieren ging nicht. Der Reisecode lautet AB12CD");
  EXPECT_NE(rig.log.text().find("[brelvano_connect_lib::tray][WARN] Reisecode not copied: held by another program"),
            std::string::npos);
}

TEST(CopyReisecode, AFailedConfirmationIsLogged) {
  TrayRig rig;
  rig.test.notifier->fail_with("no server");
  on_tray_menu(*rig.test.app, "copy:AB12CD");
  // The failure is logged in the background, so the test polls the captured log for up to five
  // seconds before asserting.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (rig.log.text().find("copy confirmation not shown: no server") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(rig.log.text().find("[brelvano_connect_lib::tray][WARN] copy confirmation not shown: no server"),
            std::string::npos);
}

}  // namespace
}  // namespace brelvano
