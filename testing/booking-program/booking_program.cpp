// The stand-in of the booking program's order window, for the dock's end-to-end tests
// and the demo: a plain X11 window of the class "SunAwtFrame" that draws the orders of
// a scenario (tabs, the order label, the travel container, the documents table and
// the buttons under it), answers the window manager's ping, and keeps a bridge fixture
// of itself up to date (its window id and every part's rectangle on screen), which
// the stand-in bridge library reads again whenever it changes. The documents table
// scrolls by whole rows with the mouse wheel over it, as a table of the real one does.
//
//   brelvano-booking-program SCENARIO.json FIXTURE.json
//
// Commands on standard input, one per line; what happened goes to standard output:
//   move X Y        the window's frame to (X, Y)        -> "fixture N X Y W H" once it is there
//   resize W H      the window's own area to W x H      -> "fixture N X Y W H"
//   hang SECONDS    stops answering (pings, drawing)    -> "hanging", then "answering"
//   viewer          opens a document viewer in front    -> "viewer 0x..."
//   viewer close    closes it                           -> "viewer closed"
//   viewer on|off   a double-click opens the viewer over the table, as the real
//                   program does, or not (off at start) -> "viewer on|off"
//   stall MS        the next fixture write waits MS ms before it asks the X server
//                   where the window is: a busy moment, whose input comes in with
//                   the answers                         -> "stalling" as the wait begins
//   pdf DELAY PIECES PAUSE   the next PDFs are written DELAY ms after the
//                   double-click, in PIECES parts PAUSE ms apart (0 1 0 at start)
//                                                       -> "pdf DELAY PIECES PAUSE"
//   scroll ROW      the documents table shows the row ROW (from 0) at its top, as far
//                   as it scrolls                       -> "scroll ROW" with the row it shows
//   add KIND NUMBER CREATED DESCRIPTION   a new document at the end of the order on
//                   screen (a second hotel booked)      -> "added NUMBER"
//   drop NUMBER     the order on screen loses its document of that number (cancelled)
//                                                       -> "dropped NUMBER"
//   quit            ends the program                    -> "quit"
// and without being asked: "window 0x..." once mapped, "fixture N X Y W H" after each
// write of the fixture (the Nth, with the frame's corner and size on screen), "order
// NUMBER" when a tab was clicked (the new order's table shows its first row), "scroll
// ROW" after a turn of the mouse wheel over the documents table, "double-click
// DESCRIPTION" for a double-click on a document row, "written PATH" once its PDF is
// whole, and "viewer click" when the viewer was clicked.
//
// A double-clicked document is written as "DESCRIPTION.pdf" into ~/.jackplus/tmp,
// one of the folders the real program writes its opened documents to.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <poll.h>
#include <unistd.h>

#include <cairo-xlib.h>
#include <cairo.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "pdf_writer.hpp"
#include "scenario.hpp"

namespace bp = brelvano::booking_program;
namespace fs = std::filesystem;

namespace {

// Whole lines, also from the threads that write documents.
void say(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << line << std::endl;  // flushed: the test reads it at once
}

class BookingWindow {
 public:
  BookingWindow(Display* display, bp::Scenario scenario, fs::path fixture)
      : display_(display), scenario_(std::move(scenario)), fixture_(std::move(fixture)), layout_(bp::layout_of(scenario_)) {}

  bool open();
  int run();

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  Window make_window(const std::string& title, const char* res_class, int x, int y, int width, int height);
  void press(const XButtonEvent& event);
  void open_viewer(bool over_table);
  void write_document(const bp::Document& document);
  void draw();
  void handle(XEvent& event);
  void command(const std::string& line);
  void click(int x, int y);
  void scroll_to(int first_row);
  void show(const bp::View& view);
  std::optional<bp::Placement> placement();
  void write_fixture();
  void activate(Window window);

  Display* display_;
  bp::Scenario scenario_;
  fs::path fixture_;
  bp::Layout layout_;
  Window window_ = 0;
  Window viewer_ = 0;
  cairo_surface_t* surface_ = nullptr;
  bp::View view_;
  bool mapped_ = false;
  std::optional<bp::Placement> written_;
  int fixtures_ = 0;
  bool quit_ = false;
  bool input_open_ = true;
  std::map<std::string, std::function<void(std::istringstream&)>> commands_;
  // The last press on a document row, for telling a double-click.
  Time last_press_ = 0;
  int last_row_ = -1;
  bool viewer_on_double_click_ = false;
  int pdf_delay_ms_ = 0, pdf_pieces_ = 1, pdf_pause_ms_ = 0;
  int stall_ms_ = 0;
};

// Presses this close together on one row are a double-click.
constexpr Time DOUBLE_CLICK_MS = 500;
// Rows a turn of the mouse wheel scrolls, as many as a Swing table scrolls.
constexpr int WHEEL_ROWS = 3;

fs::path documents_folder() {
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : ".") / ".jackplus" / "tmp";
}

Window BookingWindow::make_window(const std::string& title, const char* res_class, int x, int y, int width,
                                  int height) {
  Window root = DefaultRootWindow(display_);
  Window window = XCreateSimpleWindow(display_, root, x, y, width, height, 0, 0, 0xffffff);
  XClassHint hint{const_cast<char*>("booking-program"), const_cast<char*>(res_class)};
  XSetClassHint(display_, window, &hint);
  XStoreName(display_, window, title.c_str());
  XChangeProperty(display_, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  Atom protocols[] = {atom("WM_DELETE_WINDOW"), atom("_NET_WM_PING")};
  XSetWMProtocols(display_, window, protocols, 2);
  long pid = getpid();
  XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSizeHints size{};
  size.flags = USPosition;
  size.x = x;
  size.y = y;
  XSetWMNormalHints(display_, window, &size);
  XSelectInput(display_, window, ExposureMask | StructureNotifyMask | ButtonPressMask | PropertyChangeMask);
  return window;
}

bool BookingWindow::open() {
  window_ = make_window(scenario_.title, "SunAwtFrame", 40, 40, scenario_.width, scenario_.height);
  surface_ = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, DefaultScreen(display_)),
                                       scenario_.width, scenario_.height);
  XMapWindow(display_, window_);
  XFlush(display_);

  commands_["move"] = [this](std::istringstream& in) {
    int x = 0, y = 0;
    if (in >> x >> y) XMoveWindow(display_, window_, x, y);
  };
  commands_["resize"] = [this](std::istringstream& in) {
    int w = 0, h = 0;
    if (in >> w >> h && w > 0 && h > 0) XResizeWindow(display_, window_, w, h);
  };
  commands_["hang"] = [this](std::istringstream& in) {
    double seconds = 0;
    in >> seconds;
    say("hanging");
    XFlush(display_);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    say("answering");
  };
  commands_["viewer"] = [this](std::istringstream& in) {
    std::string what;
    in >> what;
    if (what == "close") {
      if (viewer_) XDestroyWindow(display_, viewer_);
      viewer_ = 0;
      say("viewer closed");
      return;
    }
    if (what == "on" || what == "off") {
      viewer_on_double_click_ = what == "on";
      say("viewer " + what);
      return;
    }
    open_viewer(false);
  };
  commands_["stall"] = [this](std::istringstream& in) {
    int ms = 0;
    if (in >> ms && ms > 0) stall_ms_ = ms;
  };
  commands_["pdf"] = [this](std::istringstream& in) {
    int delay = 0, pieces = 1, pause = 0;
    if (!(in >> delay >> pieces >> pause) || delay < 0 || pieces < 1 || pause < 0) return;
    pdf_delay_ms_ = delay;
    pdf_pieces_ = pieces;
    pdf_pause_ms_ = pause;
    say("pdf " + std::to_string(delay) + " " + std::to_string(pieces) + " " + std::to_string(pause));
  };
  commands_["scroll"] = [this](std::istringstream& in) {
    int row = 0;
    if (in >> row) scroll_to(row);
  };
  commands_["add"] = [this](std::istringstream& in) {
    bp::Document document;
    if (!(in >> document.kind >> document.number >> document.created)) return;
    std::getline(in >> std::ws, document.description);
    if (document.description.empty()) return;
    scenario_.orders[view_.order].documents.push_back(document);
    show(view_);
    say("added " + document.number);
  };
  commands_["drop"] = [this](std::istringstream& in) {
    std::string number;
    if (!(in >> number)) return;
    std::erase_if(scenario_.orders[view_.order].documents, [&](const bp::Document& d) { return d.number == number; });
    show({view_.order, 0});
    say("dropped " + number);
  };
  commands_["quit"] = [this](std::istringstream&) { quit_ = true; };
  return true;
}

// Asks the window manager to put the window in front, as a program does for its own.
void BookingWindow::activate(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
}

// The viewer in front: at its own place, or over the documents table as the real
// program's viewer comes up over the row just double-clicked.
void BookingWindow::open_viewer(bool over_table) {
  if (!viewer_) {
    int x = 40, y = 40, width = 600, height = 500;
    auto at = placement();
    if (over_table && at) {
      const bp::Box& table = layout_.documents.box;
      x = at->client_x + table.x - 20;
      y = at->client_y + table.y - 20;
      width = table.width + 40;
      height = table.height + 40;
    }
    viewer_ = make_window("Dokument.pdf - Betrachter", "BrelvanoViewer", x, y, width, height);
    XMapWindow(display_, viewer_);
  }
  activate(viewer_);
  char id[32];
  std::snprintf(id, sizeof id, "viewer 0x%lx", viewer_);
  say(id);
}

// The PDF is drawn first, then written under its name as told: late, in pieces. Its
// text names the row, so that two rows of one description write different files
// under that one name, as the real program does.
void BookingWindow::write_document(const bp::Document& document) {
  const std::string& description = document.description;
  fs::path folder = documents_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::path drawn = folder / (".drawing-" + std::to_string(getpid()));
  std::string auftrag = scenario_.orders[view_.order].auftrag;
  brelvano::testing::write_pdf(
      drawn, brelvano::testing::agency_booking(description + " (" + document.number + ", Vorgang " + auftrag + ")"));
  std::string bytes;
  {
    std::ifstream in(drawn, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(drawn, ec);
  fs::path target = folder / (description + ".pdf");
  std::thread([target, bytes = std::move(bytes), delay = pdf_delay_ms_, pieces = pdf_pieces_,
               pause = pdf_pause_ms_] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    std::size_t piece = (bytes.size() + pieces - 1) / static_cast<std::size_t>(pieces);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
      out.flush();
    }
    out.close();
    say("written " + target.string());
  }).detach();
}

int BookingWindow::run() {
  std::string pending;
  while (!quit_) {
    while (XPending(display_) > 0) {
      XEvent event{};
      XNextEvent(display_, &event);
      handle(event);
    }
    // Whatever the window manager did last (frame, place) shows in the next fixture;
    // it is written only when the window's place changed.
    if (mapped_) write_fixture();
    XFlush(display_);
    // The round trips since the queue was emptied read in whatever had arrived; poll
    // sees only what is still on the socket.
    if (XEventsQueued(display_, QueuedAlready) > 0) continue;
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {input_open_ ? STDIN_FILENO : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[512];
      ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) {
        input_open_ = false;  // no more commands: the window stays until it is closed
      } else {
        pending.append(buffer, static_cast<std::size_t>(got));
      }
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        command(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }
  say("quit");
  cairo_surface_destroy(surface_);
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
  return 0;
}

void BookingWindow::command(const std::string& line) {
  std::istringstream in(line);
  std::string name;
  in >> name;
  auto found = commands_.find(name);
  if (found == commands_.end()) {
    if (!name.empty()) say("unknown command " + name);
    return;
  }
  found->second(in);
}

void BookingWindow::handle(XEvent& event) {
  switch (event.type) {
    case Expose:
      if (event.xexpose.window == window_ && event.xexpose.count == 0) draw();
      break;
    case MapNotify:
      if (event.xmap.window == window_ && !mapped_) {
        mapped_ = true;
        char id[32];
        std::snprintf(id, sizeof id, "window 0x%lx", window_);
        say(id);
      }
      if (event.xmap.window == window_) write_fixture();
      break;
    case ConfigureNotify:
      if (event.xconfigure.window == window_) {
        cairo_xlib_surface_set_size(surface_, event.xconfigure.width, event.xconfigure.height);
        if (mapped_) write_fixture();
      }
      break;
    case PropertyNotify:
      // The window manager tells the frame's size after mapping.
      if (event.xproperty.window == window_ && event.xproperty.atom == atom("_NET_FRAME_EXTENTS") && mapped_)
        write_fixture();
      break;
    case ButtonPress:
      if (event.xbutton.window == viewer_) say("viewer click");
      if (event.xbutton.window != window_) break;
      if (event.xbutton.button == Button1) press(event.xbutton);
      if ((event.xbutton.button == Button4 || event.xbutton.button == Button5) &&
          layout_.documents.box.contains(event.xbutton.x, event.xbutton.y))
        scroll_to(view_.first_row + (event.xbutton.button == Button4 ? -WHEEL_ROWS : WHEEL_ROWS));
      break;
    case ClientMessage:
      if (event.xclient.message_type == atom("WM_PROTOCOLS")) {
        Atom what = static_cast<Atom>(event.xclient.data.l[0]);
        if (what == atom("_NET_WM_PING")) {
          event.xclient.window = DefaultRootWindow(display_);
          XSendEvent(display_, event.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
        } else if (what == atom("WM_DELETE_WINDOW")) {
          if (event.xclient.window == viewer_) {
            XDestroyWindow(display_, viewer_);
            viewer_ = 0;
            say("viewer closed");
          } else {
            quit_ = true;
          }
        }
      }
      break;
    default: break;
  }
}

void BookingWindow::press(const XButtonEvent& event) {
  click(event.x, event.y);
  const auto& documents = scenario_.orders[view_.order].documents;
  auto row = bp::row_at(layout_.documents, documents.size(), view_.first_row, event.x, event.y);
  if (!row) {
    last_row_ = -1;
    return;
  }
  bool second = static_cast<int>(*row) == last_row_ && event.time - last_press_ <= DOUBLE_CLICK_MS;
  last_row_ = second ? -1 : static_cast<int>(*row);
  last_press_ = event.time;
  if (!second) return;
  say("double-click " + documents[*row].description);
  write_document(documents[*row]);
  if (viewer_on_double_click_) open_viewer(true);
}

void BookingWindow::click(int x, int y) {
  for (std::size_t i = 0; i < layout_.tabs.size(); ++i) {
    if (!layout_.tabs[i].contains(x, y) || i == view_.order) continue;
    show({i, 0});
    say("order " + scenario_.orders[i].auftrag);
  }
}

// Reports the row it shows at the top also when the table scrolls no further.
void BookingWindow::scroll_to(int first_row) {
  std::size_t rows = scenario_.orders[view_.order].documents.size();
  int row = bp::clamped_first_row(layout_.documents, rows, first_row);
  if (row != view_.first_row) show({view_.order, row});
  say("scroll " + std::to_string(row));
}

void BookingWindow::show(const bp::View& view) {
  view_ = view;
  last_row_ = -1;  // a press before on another row is no half of a double-click
  draw();
  written_.reset();  // another view: the fixture is written even in the same place
  write_fixture();
}

std::optional<bp::Placement> BookingWindow::placement() {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window_, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display_, window_, attributes.root, 0, 0, &x, &y, &child)) return std::nullopt;
  long extents[4] = {0, 0, 0, 0};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window_, atom("_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count == 4)
    std::memcpy(extents, data, sizeof extents);
  if (data) XFree(data);
  int left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]);
  int top = static_cast<int>(extents[2]), bottom = static_cast<int>(extents[3]);
  return bp::Placement{x, y, x - left, y - top, attributes.width + left + right, attributes.height + top + bottom};
}

// Written to a new file and renamed over the old one, so that a reader never sees
// half a fixture.
void BookingWindow::write_fixture() {
  if (stall_ms_ > 0) {
    say("stalling");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::exchange(stall_ms_, 0)));
  }
  auto at = placement();
  if (!at || at == written_) return;
  written_ = at;
  fs::path temporary = fixture_;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << bp::bridge_fixture(scenario_, view_, window_, *at).dump(2);
  }
  fs::rename(temporary, fixture_);
  say("fixture " + std::to_string(++fixtures_) + " " + std::to_string(at->frame_x) + " " +
      std::to_string(at->frame_y) + " " + std::to_string(at->frame_width) + " " + std::to_string(at->frame_height));
}

void text_in(cairo_t* cr, const bp::Box& box, const std::string& text, bool bold = false) {
  cairo_save(cr);
  cairo_rectangle(cr, box.x, box.y, box.width, box.height);
  cairo_clip(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  cairo_move_to(cr, box.x + 4, box.y + box.height / 2.0 + 4);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
}

void frame_box(cairo_t* cr, const bp::Box& box, double grey) {
  cairo_set_source_rgb(cr, grey, grey, grey);
  cairo_rectangle(cr, box.x + 0.5, box.y + 0.5, box.width - 1, box.height - 1);
  cairo_stroke(cr);
}

// Beside a table with more rows than it shows: a track, and a thumb for the rows shown.
void draw_scroll_bar(cairo_t* cr, const bp::Table& table, std::size_t rows, int first_row) {
  int shown = bp::shown_rows(table);
  if (static_cast<int>(rows) <= shown) return;
  bp::Box track{table.box.x + table.box.width + 2, table.box.y + table.header_height, 10,
                table.box.height - table.header_height};
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  cairo_rectangle(cr, track.x, track.y, track.width, track.height);
  cairo_fill(cr);
  auto count = static_cast<int>(rows);
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
  cairo_rectangle(cr, track.x + 1, track.y + track.height * first_row / count, track.width - 2,
                  track.height * shown / count);
  cairo_fill(cr);
}

// The rows from `first_row` on, as many as the table shows.
void draw_table(cairo_t* cr, const bp::Table& table, const std::vector<std::vector<std::string>>& rows,
                int first_row = 0) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, table.box.x, table.box.y, table.box.width, table.box.height);
  cairo_fill(cr);
  int x = table.box.x;
  for (std::size_t c = 0; c < table.header.size(); ++c) {
    bp::Box head{x, table.box.y, table.widths[c], table.header_height};
    cairo_set_source_rgb(cr, 0.88, 0.89, 0.91);
    cairo_rectangle(cr, head.x, head.y, head.width, head.height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text_in(cr, head, table.header[c], true);
    frame_box(cr, head, 0.7);
    std::size_t end = std::min(rows.size(), static_cast<std::size_t>(first_row + bp::shown_rows(table)));
    for (auto r = static_cast<std::size_t>(first_row); r < end; ++r) {
      bp::Box cell{x, table.box.y + table.header_height + (static_cast<int>(r) - first_row) * table.row_height,
                   table.widths[c], table.row_height};
      const std::string& text = c < rows[r].size() ? rows[r][c] : std::string();
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      if (text == "true" || text == "false") {
        bp::Box tick{cell.x + 8, cell.y + 5, 14, 14};
        frame_box(cr, tick, 0.3);
        if (text == "true") {
          cairo_move_to(cr, tick.x + 3, tick.y + 7);
          cairo_line_to(cr, tick.x + 6, tick.y + 11);
          cairo_line_to(cr, tick.x + 11, tick.y + 3);
          cairo_stroke(cr);
        }
      } else {
        text_in(cr, cell, text);
      }
      frame_box(cr, cell, 0.85);
    }
    x += table.widths[c];
  }
  frame_box(cr, table.box, 0.5);
  draw_scroll_bar(cr, table, rows.size(), first_row);
}

void BookingWindow::draw() {
  cairo_t* cr = cairo_create(surface_);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
  cairo_paint(cr);
  const bp::Order& order = scenario_.orders[view_.order];
  for (std::size_t i = 0; i < layout_.tabs.size(); ++i) {
    double shade = i == view_.order ? 1.0 : 0.85;
    cairo_set_source_rgb(cr, shade, shade, shade);
    cairo_rectangle(cr, layout_.tabs[i].x, layout_.tabs[i].y, layout_.tabs[i].width, layout_.tabs[i].height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text_in(cr, layout_.tabs[i], "Auftrag: " + scenario_.orders[i].auftrag, i == view_.order);
    frame_box(cr, layout_.tabs[i], 0.5);
  }
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  text_in(cr, layout_.order_label, "Auftrag: " + order.auftrag, true);
  text_in(cr, layout_.customer_label, scenario_.customer);
  draw_table(cr, layout_.container, order.container);
  draw_table(cr, layout_.documents, bp::document_cells(order), view_.first_row);
  for (std::size_t i = 0; i < layout_.buttons.size(); ++i) {
    cairo_set_source_rgb(cr, 0.86, 0.86, 0.86);
    cairo_rectangle(cr, layout_.buttons[i].x, layout_.buttons[i].y, layout_.buttons[i].width,
                    layout_.buttons[i].height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text_in(cr, layout_.buttons[i], scenario_.buttons[i], true);
    frame_box(cr, layout_.buttons[i], 0.45);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface_);
  XFlush(display_);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SCENARIO.json FIXTURE.json\n", argv[0]);
    return 64;
  }
  auto scenario = bp::read_scenario(argv[1]);
  if (!scenario) {
    std::fprintf(stderr, "%s\n", scenario.error().c_str());
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 3;
  }
  BookingWindow window(display, std::move(*scenario), argv[2]);
  if (!window.open()) return 3;
  return window.run();
}
