// The contract harness: the program's real Core and command layer, started as setup
// starts them, against the loopback stand-in of the web service, in a temporary home
// of their own; a page in a browser reaches them over loopback HTTP as it reaches the
// shell in the window:
//
//   GET  /page-interface.js   the script the shell injects into its pages; it posts
//                             its messages to window.webkit.messageHandlers.brelvano
//                             and takes events through window.__BRELVANO_DELIVER__
//   POST /message?window=W    a message of that script (the body as it posts it) from
//                             the page of window W ("main" when missing), answered as
//                             the shell answers it: {"ok":true,"value":…} or
//                             {"ok":false,"error":…}; as in the shell, only the windows
//                             "main" and "dock" may call commands
//   GET  /events?window=W&after=N
//                             the events to window W ("main" when missing) with an
//                             index above N (-1 when missing): [{"index","event",
//                             "payload"}], waiting up to 10 s for one unless wait=0
//
// and the test steers the world around the program under /control/:
//
//   GET  /control/paths       {"home","downloads","files","config"}: the temporary
//                             home, its Downloads folder, a folder nobody watches, and
//                             the configuration folder (autostart entries)
//   POST /control/pdf         {"folder","name","variant"?}: a booking confirmation of
//                             the service's agency put into the folder (inside the
//                             harness's temporary tree) in one step; {"path"}
//   GET  /control/service     what the service holds: devices, documents, bookings, trips
//   POST /control/service     {"unreachable"?, "documentOutcome"?, "autoImport"?}
//   POST /control/dialog      {"paths": [...] or null}: the answer of the next file
//                             dialogs (null: cancelled)
//   POST /control/drag        {"event","paths"?,"position"}: one of the shell's drag
//                             events of the main window ("drag-enter", "drag-over",
//                             "drag-leave", "drag-drop")
//   GET  /control/log         the program's log so far
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "support/desktop_fakes.hpp"
#include "support/test_support.hpp"
#include "support/watched_home.hpp"
#include "test_service.hpp"

namespace brelvano::testing {

inline constexpr auto EVENT_POLL_LIMIT = std::chrono::seconds(10);

class Harness {
 public:
  // Builds the home, starts the service, the Core with its tasks and the server.
  Harness();
  // Stops the server, then the Core's tasks and threads.
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  std::uint16_t port() const;

  // One turn of the UI thread: the closures the core posted and the event polls that
  // can be answered. False when there was nothing to do.
  bool turn();

 private:
  struct Poll {
    std::string window;  // the window whose events it wants
    std::size_t from;    // the first event index it wants
    std::chrono::steady_clock::time_point deadline;
    Respond respond;
  };

  void handle(const Request& request, const Respond& respond);
  void page_message(const Request& request, const Respond& respond);
  void events(const Request& request, const Respond& respond);
  void drag(const Request& request, const Respond& respond);
  Reply control(const Request& request);
  Reply write_booking_pdf(const Request& request);
  bool answer_polls(bool all);

  TemporaryHome home_;
  std::filesystem::path files_ = home_.home / "Unterlagen";
  TestService service_;
  std::optional<LogCapture> log_;
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>(2, 8);
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<FakeTrayIcon> tray_ = std::make_shared<FakeTrayIcon>();
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakePackage> package_ = std::make_shared<FakePackage>();
  std::shared_ptr<FakeNotifier> notifier_ = std::make_shared<FakeNotifier>();
  std::mutex polls_mutex_;
  std::vector<Poll> polls_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace brelvano::testing
