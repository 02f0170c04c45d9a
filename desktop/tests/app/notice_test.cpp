// Notifications against a fake notification server on the private session bus of
// scripts/gui-test.
#include "app/notice.hpp"

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/core.hpp"
#include "platform/notifications.hpp"
#include "support/desktop_fakes.hpp"
#include "support/fake_notification_server.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;

// Setup with the session's real notifier and fakes for the rest; an autostart
// launch, so no window is open at first.
struct NoticeRig {
  // clock_scale goes to the fixture; at 0.01 a program delay of 15 s passes in 150 ms.
  explicit NoticeRig(double clock_scale = 1.0) : fx(clock_scale) {
    auto services = fx.fake_services();
    // Only the notifier is replaced, so toasts reach the session's notification server and a click
    // there calls on_click.
    services.notifier = [](LinkHandler on_click) {
      return desktop_notifier(std::string(PRODUCT_NAME), std::string(IDENTIFIER), std::move(on_click));
    };
    EXPECT_TRUE(fx.setup(LaunchArgs{.autostart = true}, services));
    // Runs what setup posted and then clears the recorded events, so each test sees only its own.
    fx.app->run_posted();
    fx.app->clear_events();
  }
  Core& core() { return *fx.core(); }

  // Waits until the click has posted its work to the UI thread, then runs it and
  // what it posts in turn.
  bool run_click() {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The click arrives asynchronously, so this polls posted_count every 5 ms for up to 5 s before
    // giving up.
    while (fx.app->posted_count() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    // run_posted returns how many tasks it ran; repeating until 0 also runs the tasks that earlier
    // ones posted.
    while (fx.app->run_posted() > 0) {
    }
    return true;
  }

  testing::DesktopFixture fx;
};

TEST(XmlEscape, FiveCharactersAmpersandFirst) {
  EXPECT_EQ(xml_escape("Müller & Söhne <GmbH>"), "Müller &amp; Söhne &lt;GmbH&gt;");
  EXPECT_EQ(xml_escape("\"a\" 'b'"), "&quot;a&quot; &apos;b&apos;");
  // Already escaped text is escaped again, which is why & must be handled before the other four
  // characters.
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  // Only the five XML characters change; control characters such as newline and tab pass through.
  EXPECT_EQ(xml_escape("line\nbreak\ttab"), "line\nbreak\ttab");
}

TEST(NoticeLink, ToTheTripOrToTheWindow) {
  EXPECT_EQ(notice_link(std::nullopt), "brelvano-connect:open");
  EXPECT_EQ(notice_link("abc-123"), "brelvano-connect:trip/abc-123");
}

TEST(ShowToast, TheServerGetsTitleBodyAndADefaultAction) {
  testing::FakeNotificationServer server;
  NoticeRig rig;
  // The result is true on success and carries an error() text on failure, as the later tests read
  // it.
  ASSERT_TRUE(show_toast(rig.core(), "Müller & Söhne <GmbH>", "trip-7"));
  auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app_name, "Brelvano Voravez");
  EXPECT_EQ(calls[0].summary, "Brelvano Voravez");
  // The body arrives escaped because this server advertises body markup; the next test turns that
  // off.
  EXPECT_EQ(calls[0].body, "Müller &amp; Söhne &lt;GmbH&gt;");
  // Notification actions come as key and label pairs, so two entries are the least that can hold
  // the default action.
  ASSERT_GE(calls[0].actions.size(), 2u);
  EXPECT_EQ(calls[0].actions[0], "default");
  EXPECT_EQ(calls[0].desktop_entry, "live.brelvano.connect");
  EXPECT_EQ(calls[0].icon, "live.brelvano.connect");
}

TEST(ShowToast, AServerWithoutMarkupGetsThePlainText) {
  testing::FakeNotificationServer server({.body_markup = false});
  NoticeRig rig;
  ASSERT_TRUE(show_toast(rig.core(), "Müller & Söhne <GmbH>", std::nullopt));
  ASSERT_EQ(server.calls().size(), 1u);
  EXPECT_EQ(server.calls()[0].body, "Müller & Söhne <GmbH>");
}

TEST(ShowToast, AClickShowsTheTripLikeASecondLaunch) {
  testing::FakeNotificationServer server;
  NoticeRig rig;
  ASSERT_TRUE(show_toast(rig.core(), "Neue Reise", "trip-7"));
  // "default" is the action key a server sends for a click on the notification itself.
  server.invoke(server.calls()[0].id, "default");
  ASSERT_TRUE(rig.run_click());
  EXPECT_EQ(rig.fx.app->payloads("show-trip").size(), 1u);
  EXPECT_EQ(rig.core().trip_to_show.copy(), "trip-7");
  EXPECT_TRUE(rig.fx.app->window_exists("main"));

  // Another action, an unknown notification, a closed one: nothing.
  ASSERT_TRUE(show_toast(rig.core(), "Noch eine", "trip-8"));
  std::uint32_t second = server.calls()[1].id;
  // Neither another action key, nor an id the server never issued, nor a click after closing may
  // post anything.
  server.invoke(second, "other");
  server.invoke(second + 100, "default");
  server.close(second);
  server.invoke(second, "default");
  // Leaves time for a wrongly posted task to arrive before checking that none did.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rig.fx.app->posted_count(), 0u);
  EXPECT_EQ(rig.core().trip_to_show.copy(), "trip-7");
}

TEST(ShowToast, AClickWithoutATripOpensTheWindow) {
  testing::FakeNotificationServer server;
  NoticeRig rig;
  ASSERT_TRUE(show_toast(rig.core(), "Reisecode AB kopiert", std::nullopt));
  server.invoke(server.calls()[0].id, "default");
  ASSERT_TRUE(rig.run_click());
  EXPECT_TRUE(rig.fx.app->window_exists("main"));
  EXPECT_TRUE(rig.fx.app->payloads("show-trip").empty());
}

TEST(ShowToast, GivesUpOnAServerThatNeverAnswers) {
  testing::FakeNotificationServer server({.silent = true});
  NoticeRig rig(0.01);  // the 15 s limit is 150 ms
  auto start = std::chrono::steady_clock::now();
  auto shown = show_toast(rig.core(), "Neue Reise", std::nullopt);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "the notification server did not answer in time");
  // 15 s at a scale of 0.01 is 150 ms; the lower bound allows 10 ms of timer slack, and the upper
  // bound shows it stopped waiting.
  EXPECT_GE(took, 140ms);
  EXPECT_LT(took, 2s);
}

TEST(ShowToast, WithoutAServerItFailsAtOnce) {
  NoticeRig rig;
  auto start = std::chrono::steady_clock::now();
  auto shown = show_toast(rig.core(), "Neue Reise", std::nullopt);
  ASSERT_FALSE(shown);
  EXPECT_FALSE(shown.error().empty());
  // With no server on the bus the error comes back without waiting for the time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace brelvano
