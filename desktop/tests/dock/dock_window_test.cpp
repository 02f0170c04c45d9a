// The dock end to end (run inside scripts/gui-test): the real program, paired with the
// loopback service and started as at login (no main window), finds the stand-in booking program's order window through the
// stand-in bridge library and docks its window into the button row; the test moves,
// covers and clicks the windows as a user would and looks at where the dock is, and
// hands documents over from the dock's list. Pictures of the dock over the stand-in
// are left in the build's artifacts.
#include <csignal>
#include <cstdio>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>

// GoogleTest before Xlib, whose macros (None, Status) clash with its names.
#include <gtest/gtest.h>

#include "pipeline/booking.hpp"
#include "platform/known_folders.hpp"
#include "platform/x11_windows.hpp"
#include "support/booking_program.hpp"
#include "support/test_support.hpp"
#include "test_service.hpp"
#include "window_auftrag/bridge_library.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "window_picture.hpp"

extern char** environ;

namespace brelvano::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Where the stand-in puts the free place for the dock in its window, and the dock's
// height for an order of three documents (no trip files): 56 per row + 64 + 68.
constexpr int SLOT_X = 442, SLOT_Y = 526, SLOT_WIDTH = 150, SLOT_HEIGHT = 28;
constexpr int OPEN_WIDTH = 400, OPEN_THREE = 300;
// Seven documents: the list at its largest (392) before it scrolls.
constexpr int OPEN_SEVEN = 524;
// The list's head, rows, section headings, largest height and foot, and the result
// panel with and without the address form.
constexpr int LIST_HEAD = 64, LIST_ROW = 56, LIST_SECTION = 34, LIST_MAX = 392, LIST_FOOT = 68;
constexpr int RESULT = 236, RESULT_WITH_ADDRESS = 328;
// The booking program's documents table, in its window, and the order tabs.
constexpr int TABLE_X = 10, TABLE_Y = 276, TABLE_WIDTH = 900, TABLE_HEIGHT = 240;
constexpr int TABLE_HEADER = 24, TABLE_ROW = 24;
constexpr int TAB_X = 10, TAB_WIDTH = 140, TAB_Y = 20;

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Area&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Area& a) {
  return out << a.x << "," << a.y << " " << a.width << "x" << a.height;
}

// A PDF's text as pdftotext reads it.
std::string pdf_text(const std::string& bytes) {
  TempDir dir;
  write_file(dir / "document.pdf", bytes);
  std::string command = "pdftotext -q " + (dir / "document.pdf").string() + " -";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
  ::pclose(pipe);
  return text;
}

class DockWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go
    auto opened = X11Windows::open();
    ASSERT_TRUE(opened);
    windows = *opened;

    // The booking program "installed" with its Java runtime, whose bridge library is
    // the stand-in serving the fixture the stand-in booking program writes.
    fs::path runtime_bin = appdata / "Bewotec" / "distributions" / "jre-17" / "bin";
    fs::create_directories(runtime_bin);
    fs::create_directories(appdata / "Bewotec" / "myjack");
    fs::copy_file(BRELVANO_BRIDGE_LIBRARY, runtime_bin / BRIDGE_LIBRARY_NAME);

    booking = std::make_unique<BookingProgram>(scenario(), fixture);
    ASSERT_TRUE(booking->await_line("window "));
    booking_window = booking->window();
    // Framed by the window manager, and the fixture says so, before anyone reads it.
    ASSERT_TRUE(eventually([&] {
      auto rect = windows->window_rect(booking_window);
      return rect && rect == booking->written_frame() && windows->frame_extents(booking_window) != FrameExtents{};
    })) << booking->last_line("fixture ").value_or("no fixture");
    ASSERT_TRUE(eventually([&] { return windows->foreground() == booking_window; }));

    // Paired already: the token in the file a computer without a keyring keeps it in.
    fs::path data = app_data_folder();
    fs::create_directories(data);
    fs::remove(data / "booking.json");  // no trip an earlier test left unsent
    write_file(data / "settings.json",
               R"({"agency": {"name": "Reisebüro Sonnenschein"}, "device": {"name": "Rezeption"}, "onboarded": true})");
    write_file(data / "device-token", service.issue_token());
    fs::permissions(data / "device-token", fs::perms::owner_read | fs::perms::owner_write);
    // The folder watch takes in the PDFs the booking program writes, as it does; a trip
    // made of one would bring the main window up over the booking window while the test
    // still works in the dock. The service makes drafts of them instead.
    service.with_state([](ServiceState& s) { s.document_outcome = "draft"; });

    log_start = program_log().size();
    ASSERT_TRUE(start_program());
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "--- the program's log\n" << program_log();
      std::cerr << "--- the service's requests: " << service.requests().size() << "\n";
    }
    end_program();
    booking.reset();
    if (display) XCloseDisplay(display);
  }

  // The program as at login (no main window), or with more arguments as a second
  // launch that hands them to the running one; its process id, or 0.
  pid_t launch(std::vector<std::string> more = {"--autostart"}) {
    std::string program = BRELVANO_EXECUTABLE;
    std::vector<std::string> args{program};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
  }
  bool start_program() {
    program_pid = launch();
    dock = 0;
    return program_pid > 0;
  }

  // Ends the program as a logout does.
  void end_program() {
    if (program_pid <= 0) return;
    ::kill(program_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(program_pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (::waitpid(program_pid, &status, WNOHANG) == 0) {
      ::kill(program_pid, SIGKILL);
      ::waitpid(program_pid, &status, 0);
    }
    program_pid = 0;
  }

  virtual std::string scenario() const { return "three-orders"; }

  // The program's window of this title ("Brelvano" is the dock), anywhere below the root.
  Window find_window(Window from, const std::string& title) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, from, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name) {
        if (std::string(name) == title && windows->cardinal_property(children[i], "_NET_WM_PID") ==
                                                   static_cast<std::uint64_t>(program_pid))
          found = children[i];
        XFree(name);
      }
      if (!found) found = find_window(children[i], title);
    }
    if (children) XFree(children);
    return found;
  }

  // The dock window, once it sits in its slot.
  ::testing::AssertionResult docked() {
    if (!eventually([&] { return (dock = find_window(DefaultRootWindow(display), "Brelvano")) != 0 && area_of(dock); }, 90s))
      return ::testing::AssertionFailure() << "no dock window";
    if (!dock_at(slot())) return ::testing::AssertionFailure() << "the dock is not in its slot";
    return ::testing::AssertionSuccess();
  }

  // From now on the booking program opens a viewer over its table for each document
  // it opens, as the real one does.
  bool viewer_on() {
    booking->send("viewer on");
    return booking->await_line("viewer on").has_value();
  }

  // A window's own area on screen; none while it is not shown.
  std::optional<Area> area_of(Window window) {
    XWindowAttributes attributes{};
    if (!window || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
      return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
    return Area{x, y, attributes.width, attributes.height};
  }

  // The slot on screen, and the open list that grows up and left from its corner.
  Area slot() {
    Area client = *area_of(booking_window);
    return {client.x + SLOT_X, client.y + SLOT_Y, SLOT_WIDTH, SLOT_HEIGHT};
  }
  Area open_list(int height) {
    Area s = slot();
    return {s.x + s.width - OPEN_WIDTH, s.y + s.height - height, OPEN_WIDTH, height};
  }

  bool dock_at(const Area& where, std::chrono::milliseconds limit = 30s) {
    bool there = eventually([&] { return area_of(dock) == where; }, limit);
    if (!there) ADD_FAILURE() << "the dock is at " << (area_of(dock) ? *area_of(dock) : Area{}) << ", not " << where;
    return there;
  }

  ScreenPoint pointer() {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }

  void click(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
  }

  // The user double-clicks the `index`th row of the booking program's documents table.
  void double_click_in_booking_program(int index) {
    Area client = *area_of(booking_window);
    int y = client.y + TABLE_Y + TABLE_HEADER + index * TABLE_ROW + TABLE_ROW / 2;
    click(client.x + TABLE_X + 100, y);
    click(client.x + TABLE_X + 100, y);
  }

  // Turns the mouse wheel at a point, towards the end (Button5) or the start (Button4).
  void wheel(int x, int y, unsigned button, int turns) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    for (int i = 0; i < turns; ++i) {
      XTestFakeButtonEvent(display, button, True, 0);
      XTestFakeButtonEvent(display, button, False, 0);
    }
    XFlush(display);
  }

  // Clicks the tab of the booking program's `index`th order.
  void show_order(int index) {
    Area client = *area_of(booking_window);
    click(client.x + TAB_X + index * TAB_WIDTH + TAB_WIDTH / 2, client.y + TAB_Y);
  }

  // Clicks the dock's button until its list is open (the page may still be loading),
  // and waits until the page has drawn it.
  bool open_dock(const Area& list) {
    for (int i = 0; i < 15 && area_of(dock) != list; ++i) {
      if (auto at = area_of(dock)) click(at->x + at->width / 2, at->y + at->height / 2);
      eventually([&] { return area_of(dock) == list; }, 2s);
    }
    return dock_at(list, 0ms) && eventually([&] { return painted(); }, 10s);
  }

  // The open list's height with `kept` files of the trip above the order's `documents`.
  static int list_height(int kept, int documents) {
    int rows = (kept > 0 ? 2 * LIST_SECTION : 0) + (kept + documents) * LIST_ROW;
    return LIST_HEAD + std::min(rows, LIST_MAX) + LIST_FOOT;
  }

  // The middle of the order's `index`th document row in the open list, below `kept`
  // files of the trip.
  static int row_y(const Area& list, int kept, int index) {
    int above = kept > 0 ? 2 * LIST_SECTION + kept * LIST_ROW : 0;
    return list.y + LIST_HEAD + above + index * LIST_ROW + LIST_ROW / 2;
  }

  // Opens the list at `height`, ticks its second row beside the first (ticked in the
  // booking program already) and chooses "Übergeben", the last button of the foot.
  // Answers how many lines the booking program had written before the choice, or
  // nothing when the list did not open.
  std::optional<std::size_t> hand_over_first_two(int height) {
    Area list = open_list(height);
    if (!open_dock(list)) return std::nullopt;
    tick(list, list.y + LIST_HEAD + LIST_ROW + LIST_ROW / 2);
    return choose_hand_over(list);
  }

  // Chooses a button of the open list's foot `x` pixels from its left; answers how many
  // lines the booking program had written before.
  std::size_t choose_in_foot(const Area& list, int x) {
    std::this_thread::sleep_for(300ms);  // the page draws the tick before the next click
    std::size_t from = booking->lines();
    click(list.x + x, list.y + list.height - 34);
    return from;
  }
  // "Übergeben", the last button, and "Weiteren Auftrag dazu", the first.
  std::size_t choose_hand_over(const Area& list) { return choose_in_foot(list, list.width - 50); }
  std::size_t choose_keep(const Area& list) { return choose_in_foot(list, 80); }

  // Ticks (or unticks) the document row at `y` of the open list: afterwards its own
  // check box shows the other state and the list is at rest. The pointer rests on the
  // row first (it turns the row's colour) until the list is at rest. A busy machine may
  // draw a tick many seconds after its click, so a click is given again only when it
  // was not taken (the list built anew between the button's press and release): the
  // box still shows its old state while the list has long been at rest. Where the
  // clicks end is checked once the list is at rest again: a first click drawn later
  // still than that would be undone by the second.
  void tick(const Area& list, int y) {
    XTestFakeMotionEvent(display, -1, list.x + 60, y, 0);
    XFlush(display);
    std::optional<bool> was;
    ASSERT_TRUE(eventually([&] { return still() && (was = ticked_at(y)).has_value(); }, 30s))
        << "the list does not come to rest with a check box at " << y;
    for (int clicks = 1; clicks <= 3; ++clicks) {
      click(list.x + 60, y);
      auto taken = click_taken(y, !*was);
      if (taken == true) break;
      ASSERT_TRUE(taken.has_value()) << "the row at " << y << " neither shows the click nor rests in its old state";
      ASSERT_LT(clicks, 3) << "the row at " << y << " takes no click";
    }
    ASSERT_TRUE(eventually([&] { return still(); }, 30s)) << "the list does not come to rest after the tick";
    EXPECT_EQ(ticked_at(y), !*was) << "the row at " << y << " does not show the state it was clicked to";
  }

  // Whether the click on the row at `y` was taken: its check box comes to show `wanted`
  // (true), or it still shows the other state while the list stays unchanged for
  // TICK_NOT_TAKEN (false); none when neither happens within a minute.
  std::optional<bool> click_taken(int y, bool wanted) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    auto picture = dock_picture();
    auto resting_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      auto shown = ticked_at(y);
      if (shown == wanted) return true;
      auto now = dock_picture();
      if (now != picture) {
        picture = now;
        resting_since = std::chrono::steady_clock::now();
      } else if (shown == !wanted && std::chrono::steady_clock::now() - resting_since >= TICK_NOT_TAKEN) {
        return false;
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  // A row's check box (dock.css): 18 px, 16 px from the list's left edge, in the middle
  // of its row; ticked, it is filled with the coral of the page, else white. A click
  // that changed nothing on a list at rest this long was not taken.
  static constexpr int TICK_LEFT = 16, TICK_SIZE = 18;
  static constexpr auto TICK_NOT_TAKEN = 15s;

  // Whether the check box of the open list's row at `y` (on screen) shows a tick; none
  // while it shows neither (nothing or something else drawn there).
  std::optional<bool> ticked_at(int y) {
    auto at = area_of(dock);
    if (!at) return std::nullopt;
    int top = y - at->y - TICK_SIZE / 2;
    XImage* image = XGetImage(display, dock, TICK_LEFT, top, TICK_SIZE, TICK_SIZE, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    // The inside of the box, off its border also a pixel or two off where the row's
    // middle is counted; the white tick crosses it, so a ticked box is coral in good
    // part, an unticked one white throughout.
    int coral = 0, white = 0, all = 0;
    for (int py = 4; py < TICK_SIZE - 4; ++py)
      for (int px = 4; px < TICK_SIZE - 4; ++px, ++all) {
        unsigned long pixel = XGetPixel(image, px, py);
        int red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
        if (red - green > 60 && red - blue > 60) ++coral;
        if (red > 235 && green > 235 && blue > 235) ++white;
      }
    XDestroyImage(image);
    if (coral * 10 >= all * 4) return true;
    if (white * 10 >= all * 9) return false;
    return std::nullopt;
  }

  // Whether the open list's row at `y` (on screen) shows a badge ("gemerkt",
  // "übergeben"): green letters at the row's right end (dock.css).
  bool badge_at(int y) {
    auto at = area_of(dock);
    if (!at) return false;
    constexpr int WIDTH = 110, HEIGHT = 16;
    XImage* image = XGetImage(display, dock, at->width - WIDTH - 8, y - at->y - HEIGHT / 2, WIDTH, HEIGHT, AllPlanes,
                              ZPixmap);
    if (!image) return false;
    int green = 0;
    for (int py = 0; py < HEIGHT; ++py)
      for (int px = 0; px < WIDTH; ++px) {
        unsigned long pixel = XGetPixel(image, px, py);
        int red = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, blue = pixel & 0xff;
        if (g - red > 50 && g - blue > 30) ++green;
      }
    XDestroyImage(image);
    return green >= 8;
  }

  // Ticks the document `up` rows above the last one of the open list turned to its end.
  void tick_from_end(const Area& list, int up) {
    tick(list, list.y + list.height - LIST_FOOT - up * LIST_ROW - LIST_ROW / 2);
  }

  // Turns the mouse wheel over the open list until more turns change nothing.
  bool turn_list_to_end(const Area& list) {
    for (int i = 0; i < 10; ++i) {
      auto before = dock_picture();
      wheel(list.x + list.width / 2, list.y + LIST_HEAD + LIST_ROW, Button5, 10);
      std::this_thread::sleep_for(300ms);
      if (!eventually([&] { return still(); }, 10s)) return false;
      if (dock_picture() == before) return true;
    }
    return false;
  }

  // Whether the dock's picture stays the same for a while (a scrolled page comes to
  // rest in steps).
  bool still() {
    auto before = dock_picture();
    std::this_thread::sleep_for(300ms);
    return before && before == dock_picture();
  }

  // Two columns of the dock's pixels; none while it is not shown.
  std::optional<std::vector<unsigned long>> dock_picture() {
    auto at = area_of(dock);
    if (!at) return std::nullopt;
    XImage* image = XGetImage(display, dock, 0, 0, at->width, at->height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    std::vector<unsigned long> pixels;
    for (int x : {at->width / 4, at->width / 2})
      for (int y = 0; y < at->height; y += 2) pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
  }

  std::string program_log() { return read_file(app_log_folder() / "connect.log"); }

  // Whether the dock's page has drawn its whole area (a window WebKit has not drawn
  // into yet after a resize shows black there).
  bool painted() {
    auto at = area_of(dock);
    if (!at) return false;
    XImage* image = XGetImage(display, dock, 0, 0, at->width, at->height, AllPlanes, ZPixmap);
    if (!image) return false;
    bool drawn = (XGetPixel(image, at->width - 2, at->height - 2) & 0xffffff) != 0 &&
                 (XGetPixel(image, at->width / 2, at->height / 2) & 0xffffff) != 0;
    XDestroyImage(image);
    return drawn;
  }

  // The files of the `nth` booking the service has closed (from 1), once it has; none
  // after 90 s.
  std::optional<std::vector<std::string>> closed_booking(std::size_t nth = 1) {
    bool closed = eventually(
        [&] {
          return service.with_state(
              [&](ServiceState& s) { return s.bookings.size() == nth && !s.bookings.back().open; });
        },
        90s);
    if (!closed) return std::nullopt;
    return service.with_state([&](ServiceState& s) { return s.bookings[nth - 1].held; });
  }

  // The texts of the PDFs the `nth` booking received, in their order.
  std::vector<std::string> booking_texts(std::size_t nth = 1) {
    std::string id = service.with_state([&](ServiceState& s) { return s.bookings.at(nth - 1).id; });
    std::vector<std::string> texts;
    for (const auto& request : service.requests("POST", brelvano::testing::api("/documents"))) {
      const FormPart* file = request.part("file");
      const FormPart* in = request.part("booking");
      if (file && in && in->data == id) texts.push_back(pdf_text(file->data));
    }
    return texts;
  }

  // The `nth` booking the service closed holds one PDF per row, in the table's order:
  // each under the one file name the booking program writes them to, each its own
  // row's (its text names the row).
  void expect_rows_handed_over(std::size_t nth, const std::string& file_name, const std::vector<std::string>& rows) {
    auto held = closed_booking(nth);
    ASSERT_TRUE(held) << "booking " << nth << " was not closed on the service";
    EXPECT_EQ(*held, std::vector<std::string>(rows.size(), file_name));
    auto texts = booking_texts(nth);
    ASSERT_EQ(texts.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_NE(texts[i].find(rows[i]), std::string::npos) << texts[i];
  }

  // Order 4712 is shown while the trip holds 4711's "Rechnung Flug Palma", which the
  // booking program writes under the same name as 4712's: 4712's own invoice reads not
  // kept, is ticked, opened and goes beside the other one as one trip.
  void hand_over_the_second_orders_invoice(const std::string& picture_name) {
    show_order(1);
    ASSERT_TRUE(booking->await_line("order 4712"));
    ASSERT_TRUE(dock_at(slot()));
    Area list = open_list(list_height(1, 3));
    ASSERT_TRUE(open_dock(list));
    picture(picture_name);
    tick(list, row_y(list, 1, 0));
    std::size_t from = choose_hand_over(list);
    ASSERT_NO_FATAL_FAILURE(expect_rows_handed_over(1, "Rechnung Flug Palma.pdf",
                                                    {"Rechnung Flug Palma (R-2025-001, Vorgang 4711)",
                                                     "Rechnung Flug Palma (R-2025-002, Vorgang 4712)"}));
    EXPECT_EQ(booking->lines_starting("double-click ", from),
              std::vector<std::string>{"double-click Rechnung Flug Palma"});
    ASSERT_TRUE(shows_result()) << "the dock shows no result";
    EXPECT_TRUE(logged("dock: 2 documents handed over as one trip"));
  }

  // Whether the trip the program stored holds `count` files, each checked and accepted.
  bool trip_files_ready(std::size_t count) {
    auto trip = rec::parse<Booking>(read_file(app_data_folder() / "booking.json"));
    return trip && trip->files.size() == count &&
           std::ranges::all_of(trip->files, [](const BookingFile& f) { return f.state == BookingFileState::ready; });
  }

  // Whether this test's program has logged the line (the log goes on from test to test).
  bool logged(const std::string& line) {
    return eventually([&] { return program_log().find(line, log_start) != std::string::npos; }, 60s);
  }

  // Whether the dock shows a hand-over's result (with or without the address form).
  bool shows_result() {
    return eventually(
        [&] {
          auto at = area_of(dock);
          return at && (at == open_list(RESULT) || at == open_list(RESULT_WITH_ADDRESS));
        },
        60s);
  }

  void picture(const std::string& name) {
    eventually([&] { return painted(); }, 10s);
    fs::path artifacts = fs::path(BRELVANO_BINARY_DIR) / "artifacts" / "dock";
    fs::create_directories(artifacts);
    EXPECT_TRUE(save_window_png(display, DefaultRootWindow(display), artifacts / name));
  }

  TempDir dir;
  fs::path appdata = dir / "appdata";
  fs::path fixture = dir / "fixture.json";
  TestService service;
  ScopedEnv api{"BRELVANO_CONNECT_API", service.base_url()};
  ScopedEnv appdata_variable{"APPDATA", appdata.string()};
  ScopedEnv fixture_variable{"BRELVANO_BRIDGE_FIXTURE", fixture.string()};
  Display* display = nullptr;
  std::shared_ptr<X11Windows> windows;
  std::unique_ptr<BookingProgram> booking;
  ForeignWindow booking_window = 0;
  pid_t program_pid = 0;
  std::size_t log_start = 0;  // where this test's lines begin in the program's log
  Window dock = 0;
};

TEST_F(DockWindow, TheDockFollowsTheBookingProgramAndOpensAndClosesItsList) {
  // Docked into the button row, above the booking window and leaving it active.
  ASSERT_TRUE(docked());
  Window owner = 0;
  EXPECT_TRUE(XGetTransientForHint(display, dock, &owner));
  EXPECT_EQ(owner, booking_window);
  EXPECT_EQ(windows->foreground(), booking_window);
  EXPECT_EQ(windows->window_at({slot().x + 5, slot().y + 5}), dock);

  // The booking window moves by (40, 30): the dock goes along.
  ScreenRect frame = *windows->window_rect(booking_window);
  Area before = *area_of(dock);
  booking->send(fmt::format("move {} {}", frame.left + 40, frame.top + 30));
  ASSERT_TRUE(dock_at({before.x + 40, before.y + 30, before.width, before.height}));
  EXPECT_EQ(slot(), (Area{before.x + 40, before.y + 30, before.width, before.height}));

  // Another window in front hides the dock; back at the booking window it is there again.
  booking->send("viewer");
  ASSERT_TRUE(booking->await_line("viewer 0x"));
  EXPECT_TRUE(eventually([&] { return !area_of(dock); }, 30s)) << "the dock stays over the viewer";
  ASSERT_TRUE(windows->bring_to_front(booking_window));
  ASSERT_TRUE(dock_at(slot()));

  // A click on the dock's button opens the list up and left from the slot's corner.
  ASSERT_TRUE(open_dock(open_list(OPEN_THREE)));
  picture("dock-open.png");

  // A click outside the list closes it back to the slot.
  Area client = *area_of(booking_window);
  click(client.x + 960, client.y + 600);
  ASSERT_TRUE(dock_at(slot()));
  picture("dock-closed.png");

  // The order of thirty documents: the next opening is as tall as the list gets.
  show_order(2);
  ASSERT_TRUE(booking->await_line("order 4713"));
  ASSERT_TRUE(dock_at(slot()));
  ASSERT_TRUE(open_dock(open_list(OPEN_SEVEN)));
  picture("dock-open-long-order.png");
  EXPECT_TRUE(::waitpid(program_pid, nullptr, WNOHANG) == 0) << "the program ended";
}

TEST_F(DockWindow, TheTickedDocumentsAreOpenedInTheBookingProgramAndHandedOverAsOneTrip) {
  ASSERT_TRUE(docked());
  ASSERT_TRUE(viewer_on());

  auto chosen = hand_over_first_two(OPEN_THREE);
  ASSERT_TRUE(chosen) << "the list did not open";
  std::size_t from = *chosen;
  ScreenPoint before = pointer();

  auto first = booking->await_line("double-click ", from, 60s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "double-click Rechnung Flug Palma");
  auto second = booking->await_line("double-click Reisebestätigung", from, 60s);
  ASSERT_TRUE(second) << "the second row was not double-clicked";
  ASSERT_TRUE(booking->await_line("written ", from, 20s));

  // One closed booking with both files, and the result in the dock.
  auto held = closed_booking();
  ASSERT_TRUE(held) << "no booking was closed on the service";
  EXPECT_EQ(*held, (std::vector<std::string>{"Rechnung Flug Palma.pdf", "Reisebestätigung.pdf"}));
  ASSERT_TRUE(shows_result()) << "the dock shows no result";
  picture("dock-handed-over.png");

  // The pointer is where the user left it, and the viewer got no click of the program's.
  EXPECT_EQ(pointer(), before);
  EXPECT_FALSE(booking->await_line("viewer click", from, 0ms));
  EXPECT_TRUE(::waitpid(program_pid, nullptr, WNOHANG) == 0) << "the program ended";
}

TEST_F(DockWindow, TwoDocumentsOfOneDescriptionGoEachWithItsOwnPdf) {
  ASSERT_TRUE(docked());
  ASSERT_TRUE(viewer_on());
  // Order 4712 holds two hotel vouchers of one description, which the booking program
  // writes under one file name.
  show_order(1);
  ASSERT_TRUE(booking->await_line("order 4712"));
  ASSERT_TRUE(dock_at(slot()));
  Area list = open_list(OPEN_THREE);
  ASSERT_TRUE(open_dock(list));
  // The second voucher ticked ticks the first one too: both go.
  tick(list, list.y + LIST_HEAD + 2 * LIST_ROW + LIST_ROW / 2);
  std::size_t from = choose_hand_over(list);

  ASSERT_NO_FATAL_FAILURE(expect_rows_handed_over(
      1, "Hotelvoucher Palma.pdf",
      {"Hotelvoucher Palma (V-9, Vorgang 4712)", "Hotelvoucher Palma (V-12, Vorgang 4712)"}));
  EXPECT_EQ(booking->lines_starting("double-click ", from),
            (std::vector<std::string>{"double-click Hotelvoucher Palma", "double-click Hotelvoucher Palma"}));
  ASSERT_TRUE(shows_result()) << "the dock shows no result";
  EXPECT_TRUE(logged("dock: 2 documents handed over as one trip"));
  picture("dock-handed-over-two-vouchers.png");
  EXPECT_TRUE(::waitpid(program_pid, nullptr, WNOHANG) == 0) << "the program ended";
}

// Order 4711 holds one hotel voucher (V-3), which is kept for the trip; then a second
// hotel is booked: a second "Hotelvoucher" row (V-7). The new row is not kept: it is
// ticked, opened and goes with its own PDF beside the kept one.
TEST_F(DockWindow, ARowBookedAfterItsNamesakeWasKeptGoesWithItsOwnPdf) {
  ASSERT_TRUE(docked());
  ASSERT_TRUE(viewer_on());
  Area list = open_list(OPEN_THREE);
  ASSERT_TRUE(open_dock(list));
  tick(list, row_y(list, 0, 0));  // the invoice, ticked in the booking program: not now
  tick(list, row_y(list, 0, 2));
  std::size_t from = choose_keep(list);
  ASSERT_TRUE(logged("dock: 1 documents of a Vorgang kept for the trip"));
  EXPECT_EQ(booking->lines_starting("double-click ", from), std::vector<std::string>{"double-click Hotelvoucher"});

  booking->send("add Voucher V-7 10.02.2025 Hotelvoucher");
  ASSERT_TRUE(booking->await_line("added V-7"));
  ASSERT_TRUE(dock_at(slot()));
  list = open_list(list_height(1, 4));
  ASSERT_TRUE(open_dock(list));
  picture("dock-second-hotel-booked.png");
  tick(list, row_y(list, 1, 0));
  tick(list, row_y(list, 1, 3));
  from = choose_hand_over(list);

  ASSERT_NO_FATAL_FAILURE(expect_rows_handed_over(
      1, "Hotelvoucher.pdf", {"Hotelvoucher (V-3, Vorgang 4711)", "Hotelvoucher (V-7, Vorgang 4711)"}));
  EXPECT_EQ(booking->lines_starting("double-click ", from), std::vector<std::string>{"double-click Hotelvoucher"});
  ASSERT_TRUE(shows_result()) << "the dock shows no result";
  EXPECT_TRUE(logged("dock: 2 documents handed over as one trip"));
  picture("dock-handed-over-second-hotel.png");
  EXPECT_TRUE(::waitpid(program_pid, nullptr, WNOHANG) == 0) << "the program ended";
}

// Order 4712: both hotel vouchers are handed over, and the booking program writes
// V-12's PDF last under their one file name. V-12 is cancelled, and V-9 is handed over
// again: it is opened and its own PDF goes, not the file V-12 left.
TEST_F(DockWindow, APdfLeftByACancelledRowIsNotTakenForItsNamesake) {
  ASSERT_TRUE(docked());
  ASSERT_TRUE(viewer_on());
  show_order(1);
  ASSERT_TRUE(booking->await_line("order 4712"));
  ASSERT_TRUE(dock_at(slot()));
  Area list = open_list(OPEN_THREE);
  ASSERT_TRUE(open_dock(list));
  tick(list, row_y(list, 0, 2));
  std::size_t from = choose_hand_over(list);
  ASSERT_TRUE(closed_booking(1)) << "no booking was closed on the service";
  ASSERT_TRUE(shows_result()) << "the dock shows no result";
  EXPECT_EQ(booking->lines_starting("double-click ", from).size(), 2u);

  Area client = *area_of(booking_window);
  click(client.x + 960, client.y + 600);  // the result goes
  ASSERT_TRUE(dock_at(slot()));
  booking->send("drop V-12");
  ASSERT_TRUE(booking->await_line("dropped V-12"));
  list = open_list(list_height(0, 2));
  ASSERT_TRUE(open_dock(list));
  tick(list, row_y(list, 0, 1));  // V-9, handed over before, once more
  from = choose_hand_over(list);

  ASSERT_NO_FATAL_FAILURE(expect_rows_handed_over(2, "Hotelvoucher Palma.pdf", {"Hotelvoucher Palma (V-9, Vorgang 4712)"}));
  EXPECT_EQ(booking->lines_starting("double-click ", from),
            std::vector<std::string>{"double-click Hotelvoucher Palma"});
  ASSERT_TRUE(shows_result()) << "the dock shows no result";
  picture("dock-handed-over-after-a-cancellation.png");
  EXPECT_TRUE(::waitpid(program_pid, nullptr, WNOHANG) == 0) << "the program ended";
}

// Order 4711's invoice is kept for the trip, and the program ends (a logout) and
// starts again with the trip: the kept file is still 4711's alone.
TEST_F(DockWindow, AFileKeptBeforeARestartStandsForItsOwnOrdersRowAlone) {
  ASSERT_TRUE(docked());
  ASSERT_TRUE(viewer_on());
  Area list = open_list(OPEN_THREE);
  ASSERT_TRUE(open_dock(list));  // the invoice, ticked in the booking program
  std::size_t from = choose_keep(list);
  ASSERT_TRUE(logged("dock: 1 documents of a Vorgang kept for the trip"));
  EXPECT_EQ(booking->lines_starting("double-click ", from),
            std::vector<std::string>{"double-click Rechnung Flug Palma"});

  end_program();
  ASSERT_TRUE(windows->bring_to_front(booking_window));
  ASSERT_TRUE(start_program());
  ASSERT_TRUE(docked());
  ASSERT_NO_FATAL_FAILURE(hand_over_the_second_orders_invoice("dock-after-a-restart.png"));
  picture("dock-handed-over-after-a-restart.png");
  EXPECT_TRUE(::waitpid(program_pid, nullptr, WNOHANG) == 0) << "the program ended";
}

// With 4711 on screen the user opens its invoice in the booking program, files a copy
// and hands it to the running program by a second launch; the main window comes up.
// Back at the booking program the user clicks straight to 4712's tab. Nothing proves
// which order's invoice the copy is: 4712's own invoice reads free, is ticked and
// opened once, and the trip holds both invoices. Afterwards 4712's reads sent, and
// 4711's does not: nothing that went is proven to be its document.
TEST_F(DockWindow, AFileAddedByHandStandsForNoRowAndEachOrdersInvoiceGoesWithItsOwnPdf) {
  ASSERT_TRUE(docked());
  std::size_t from = booking->lines();
  double_click_in_booking_program(0);
  auto written = booking->await_line("written ", from, 30s);
  ASSERT_TRUE(written) << "the booking program wrote no PDF";
  fs::path copy = dir / "Rechnung Flug Palma.pdf";
  fs::copy_file(written->substr(std::string("written ").size()), copy);
  pid_t second = launch({copy.string()});
  ASSERT_GT(second, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(logged("1 file(s) opened with Voravez"));

  // The main window comes up with the trip (shown once its page is drawn).
  ASSERT_TRUE(eventually(
      [&] {
        Window main = find_window(DefaultRootWindow(display), "Brelvano Voravez");
        return main && windows->foreground() == main && shows_text(display, main);
      },
      90s))
      << "the main window did not come up";
  ASSERT_TRUE(eventually([&] { return trip_files_ready(1); }, 60s)) << "the file was not checked";
  // Straight to 4712's tab: the click brings the booking program up over the main
  // window. The page's report that it is drawn may raise the main window once more.
  auto up = [&] { return windows->foreground() == booking_window && area_of(dock) == slot(); };
  for (int i = 0; i < 3 && !up(); ++i) {
    show_order(1);
    eventually(up, 10s);
  }
  ASSERT_TRUE(booking->await_line("order 4712"));
  ASSERT_TRUE(dock_at(slot()));

  ASSERT_NO_FATAL_FAILURE(hand_over_the_second_orders_invoice("dock-added-by-hand-other-order.png"));
  picture("dock-handed-over-beside-a-file-added-by-hand.png");
  Area result = *area_of(dock);
  Area client = *area_of(booking_window);
  click(client.x + 960, client.y + 600);  // the result goes
  ASSERT_TRUE(eventually([&] { return area_of(dock) != result; }, 30s));

  // 4712's invoice reads sent, 4711's does not.
  Area list = open_list(OPEN_THREE);
  ASSERT_TRUE(open_dock(list));
  ASSERT_TRUE(eventually([&] { return still(); }, 30s));
  EXPECT_TRUE(badge_at(row_y(list, 0, 0))) << "4712's invoice does not read sent";
  click(client.x + 700, client.y + TAB_Y);  // the list closes
  ASSERT_TRUE(dock_at(slot()));
  show_order(0);
  ASSERT_TRUE(booking->await_line("order 4711"));
  ASSERT_TRUE(dock_at(slot()));
  ASSERT_TRUE(open_dock(list));
  ASSERT_TRUE(eventually([&] { return still(); }, 30s));
  picture("dock-the-first-order-after-the-hand-over.png");
  EXPECT_FALSE(badge_at(row_y(list, 0, 0))) << "4711's invoice reads sent or kept";
  EXPECT_TRUE(::waitpid(program_pid, nullptr, WNOHANG) == 0) << "the program ended";
}

TEST_F(DockWindow, TheDockComesBackAfterTheBookingProgramHungAndWasStartedAgain) {
  ASSERT_TRUE(docked());

  // The booking program stops answering, and the program sees it hang.
  ASSERT_EQ(::kill(booking->pid(), SIGSTOP), 0);
  auto log_says = [&](const std::string& text) { return program_log().find(text) != std::string::npos; };
  ASSERT_TRUE(eventually([&] { return log_says("myJACK does not answer, the reader waits"); }, 30s));

  // The user ends it and starts it again: on a quiet display its window gets the same
  // id as before.
  booking->kill();
  ASSERT_TRUE(eventually([&] {
    XWindowAttributes attributes{};
    return !XGetWindowAttributes(display, booking_window, &attributes);
  }));
  booking = std::make_unique<BookingProgram>(scenario(), fixture);
  ASSERT_TRUE(booking->await_line("window "));
  ASSERT_EQ(booking->window(), booking_window) << "the X server gave the booking program another window id";
  ASSERT_TRUE(eventually([&] { return windows->foreground() == booking_window; }));
  auto started = std::chrono::steady_clock::now();

  // Past the ten quiet seconds after the hang the dock is back in its place.
  ASSERT_TRUE(dock_at(slot()));
  std::cerr << "the dock came back after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms\n";
  EXPECT_TRUE(log_says("myJACK answers again"));
  picture("dock-after-a-hang-and-a-new-start.png");
  EXPECT_TRUE(::waitpid(program_pid, nullptr, WNOHANG) == 0) << "the program ended";
}

TEST_F(DockWindow, ARowFarDownIsOpenedOnlyOnceTheBookingProgramsTableIsScrolledToIt) {
  ASSERT_TRUE(docked());
  ASSERT_TRUE(viewer_on());
  // The order of thirty documents; its table shows the first nine.
  show_order(2);
  ASSERT_TRUE(booking->await_line("order 4713"));
  ASSERT_TRUE(dock_at(slot()));

  // The last document is out of the table's view: it is not clicked, and the dock
  // says why.
  Area list = open_list(OPEN_SEVEN);
  ASSERT_TRUE(open_dock(list));
  ASSERT_TRUE(turn_list_to_end(list)) << "the list does not come to its end";
  tick_from_end(list, 0);
  std::size_t from = choose_hand_over(list);
  EXPECT_TRUE(logged("dock: 1 documents of a Vorgang not handed over"));
  EXPECT_TRUE(booking->lines_starting("double-click ", from).empty());
  EXPECT_TRUE(eventually([&] { return still(); }, 10s));
  picture("dock-row-out-of-view.png");

  // The wheel over the table scrolls it to its end (nine rows a page, three a turn).
  Area client = *area_of(booking_window);
  click(client.x + 960, client.y + 600);
  ASSERT_TRUE(dock_at(slot()));
  std::size_t scrolled_from = booking->lines();
  wheel(client.x + TABLE_X + TABLE_WIDTH - 150, client.y + TABLE_Y + TABLE_HEIGHT / 2, Button5, 10);
  ASSERT_TRUE(booking->await_line("scroll 21", scrolled_from));

  // The last three documents, now in view, are clicked on their rows and go as one trip.
  ASSERT_TRUE(open_dock(list));
  // Turned once: a tick keeps the list where it was scrolled, so the three clicks
  // land on the last three rows.
  ASSERT_TRUE(turn_list_to_end(list)) << "the list does not come to its end";
  for (int up : {0, 1, 2}) tick_from_end(list, up);
  from = choose_hand_over(list);
  auto held = closed_booking();
  ASSERT_TRUE(held) << "no booking was closed on the service";
  EXPECT_EQ(booking->lines_starting("double-click ", from),
            (std::vector<std::string>{"double-click Kinderclub Hotel", "double-click Frühstück bei Abflug",
                                      "double-click Online-Check-in Rückflug"}));
  EXPECT_EQ(*held, (std::vector<std::string>{"Kinderclub Hotel.pdf", "Frühstück bei Abflug.pdf",
                                             "Online-Check-in Rückflug.pdf"}));
  ASSERT_TRUE(shows_result()) << "the dock shows no result";
  picture("dock-handed-over-far-down.png");
  EXPECT_TRUE(::waitpid(program_pid, nullptr, WNOHANG) == 0) << "the program ended";
}

// An order of seven documents: a click off by a move of the window lands on another
// row of it.
class DockWindowOfALongOrder : public DockWindow {
  std::string scenario() const override { return "many-documents"; }
};

TEST_F(DockWindowOfALongOrder, AWindowMovedDuringAHandOverHasItsRowsClickedWhereTheyAreNow) {
  ASSERT_TRUE(docked());
  ASSERT_TRUE(viewer_on());
  // The first PDF comes late, so that the window moves while the dock waits for it.
  booking->send("pdf 4000 1 0");
  ASSERT_TRUE(booking->await_line("pdf 4000"));

  auto chosen = hand_over_first_two(OPEN_SEVEN);
  ASSERT_TRUE(chosen) << "the list did not open";
  std::size_t from = *chosen;
  ScreenPoint before = pointer();

  auto first = booking->await_line("double-click ", from, 60s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "double-click Rechnung Flug Palma");
  ScreenRect frame = *windows->window_rect(booking_window);
  std::size_t moved_from = booking->lines();
  booking->send(fmt::format("move {} {}", frame.left + 150, frame.top + 70));
  ASSERT_TRUE(booking->await_line("fixture ", moved_from));

  // The second row is clicked where it lies now, not the row the move brought there.
  auto second = booking->await_line("double-click ", moved_from, 60s);
  ASSERT_TRUE(second) << "the second row was not double-clicked";
  EXPECT_EQ(*second, "double-click Reisebestätigung");
  auto held = closed_booking();
  ASSERT_TRUE(held) << "no booking was closed on the service";
  EXPECT_EQ(booking->lines_starting("double-click ", from),
            (std::vector<std::string>{"double-click Rechnung Flug Palma", "double-click Reisebestätigung"}));
  EXPECT_EQ(*held, (std::vector<std::string>{"Rechnung Flug Palma.pdf", "Reisebestätigung.pdf"}));
  ASSERT_TRUE(shows_result()) << "the dock shows no result beside the moved window";
  picture("dock-handed-over-after-a-move.png");
  EXPECT_EQ(pointer(), before);
  EXPECT_TRUE(::waitpid(program_pid, nullptr, WNOHANG) == 0) << "the program ended";
}

}  // namespace
}  // namespace brelvano::testing
