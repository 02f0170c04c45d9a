// The hand-over from the dock on fake windows, a fake reader and the loopback
// service, with a fast clock: the commands' refusals, keep and send to their end,
// every failure with its sentence, the double-click (window under the point, pointer
// back), which written PDF counts as a row's document, and unpairing during a hand-over.
#include "dock/hand_over.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app/lists.hpp"
#include "commands/command_call.hpp"
#include "dock/dock_task.hpp"
#include "dock/dock_view.hpp"
#include "pdf_writer.hpp"
#include "pipeline/booking_add.hpp"
#include "platform/file_info.hpp"
#include "service/service_fixture.hpp"
#include "support/sha256.hpp"
#include "support/fake_reader.hpp"
#include "support/fake_windows.hpp"
#include "support/watched_home.hpp"

namespace brelvano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr ForeignWindow BOOKING = 0x100;
constexpr ForeignWindow VIEWER = 0x200;
const std::string ROW_POINT = "50,420";  // the reader's point in a window read where it lies

// The booking window moved by (150, 70); the bridge reports places on screen, as the
// stand-in does.
constexpr ScreenRect MOVED{150, 70, 1150, 770};

// A row's point as the reader answers it, with the window's bounds and the table's
// area of the same pass, the window at (dx, dy).
RowPoint row_at(Point point, std::int32_t dx = 0, std::int32_t dy = 0) {
  return {{point.x + dx, point.y + dy}, {dx, dy, 1000, 700}, {10 + dx, 276 + dy, 900, 240}};
}

// A row of an order read by `reading_of`, as the dock marks it.
RowMark row_of(std::string auftrag, std::string description, std::size_t occurrence = 0) {
  return {std::move(auftrag), "Rechnung", "R-1", std::move(description), "05.02.2025", occurrence};
}

DocumentsReading reading_of(std::string auftrag, std::vector<std::string> descriptions) {
  DocumentsReading r{std::move(auftrag), {}, {10, 276, 900, 240}, Rect{442, 526, 150, 28}, BOOKING, {0, 0, 1000, 700}};
  for (auto& d : descriptions) r.documents.push_back({"Rechnung", "R-1", d, "05.02.2025", false});
  return r;
}

class HandOver : public ServiceFixture {
 public:
  using ServiceFixture::core;
  using ServiceFixture::service;

  void SetUp() override {
    start(clock_scale());
    pair_with_service();
    keep_at_end = true;  // checks and sends may run on after what a test waits for
    // The booking program installed, also for the detection a send sets off.
    home.set_env("APPDATA", (home.home / "appdata").string());
    fs::create_directories(home.home / "appdata" / "Bewotec" / "myjack");
    core->programs.lock()->statuses[0].installed = true;
    windows->put(BOOKING, {u"SunAwtFrame", u"myJACK 7.4 - Auftrag", ScreenRect{0, 0, 1000, 700}, {}});
    windows->put(VIEWER, {u"Viewer", u"Dokument.pdf", ScreenRect{1000, 0, 1400, 700}, {}});
    windows->set_foreground(BOOKING);
    core->foreign_windows = [w = windows] { return w; };
    reader = std::make_unique<FakeReader>(core->window_reader);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    // The booking program answers a double-click by writing the row's PDF.
    windows->when_double_clicked([this](ScreenPoint) {
      std::string name = next_pdf.value_or("");
      if (!name.empty()) write_pdf(folder / (name + ".pdf"), agency_booking(name));
    });
    show(reading_of("4711", {"Rechnung", "Hotelvoucher"}));
  }

  void TearDown() override {
    reader.reset();
    ServiceFixture::TearDown();
  }

  // The checks of a PDF under the sanitizers take a second or two of real time: their
  // 180 s limit must stay well above that.
  virtual double clock_scale() const { return 0.05; }

  // The dock's views the page was sent that showed this failure.
  bool failure_published(std::string_view sentence) {
    std::string message = "\"message\":" + rec::to_compact(std::string(sentence));
    // The job publishes right after it has left its phase.
    return eventually([&] {
      auto views = test->app->payloads("dock");
      return std::ranges::any_of(views, [&](const std::string& view) {
        return view.find("\"phase\":\"failed\"") != std::string::npos && view.find(message) != std::string::npos;
      });
    });
  }

  // The dock task reads the order on screen (as it does every round).
  void show(DocumentsReading reading) {
    reader->answer_documents(reading);
    test->run(dock_round(core, windows.get()));
    test->app->run_posted();
    ASSERT_EQ(core->dock->lock()->reading, reading);
  }

  // What a new start of the program knows: the trip as booking.json has it and a dock
  // that has seen nothing yet, which reads the order on screen again.
  void restart(DocumentsReading reading) {
    *core->booking.lock() = load_booking(core->data_dir);
    core->dock->with([](DockState& dock) { dock = DockState{}; });
    show(std::move(reading));
  }

  // The documents of the order on screen as the dock's list shows them.
  std::vector<DockDocument> listed() { return dock_view_of(core->dock->copy(), core->booking.copy()).documents; }

  // The job logs its end after it has left its phase.
  bool logged(const std::string& line) {
    return eventually([&] { return log.text().find(line) != std::string::npos; });
  }

  // Waits for the job's end; the dock's state then.
  DockState settled() {
    EXPECT_TRUE(eventually([&] {
      auto phase = core->dock->lock()->phase;
      return phase != DockPhase::collecting && phase != DockPhase::sending && !core->hand_over_running.copy();
    }));
    return core->dock->copy();
  }

  void expect_failed(const DockState& dock, std::string_view sentence) {
    EXPECT_EQ(dock.phase, DockPhase::failed);
    EXPECT_EQ(dock.message, std::string(sentence));
    EXPECT_TRUE(dock.open);
    EXPECT_FALSE(dock.result);
  }

  // The keys of the documents the service received, in order.
  std::vector<std::string> sent_keys() {
    std::vector<std::string> keys;
    for (const auto& upload : service.with_state([](ServiceState& s) { return s.documents; }))
      keys.push_back(upload.sha256);
    return keys;
  }

  std::vector<std::string> clicks() {
    std::vector<std::string> out;
    for (auto& line : windows->input())
      if (line.starts_with("double-click")) out.push_back(line);
    return out;
  }

  TemporaryHome home;
  fs::path folder = home.home / ".jackplus" / "tmp";
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  std::unique_ptr<FakeReader> reader;
  std::optional<std::string> next_pdf = "Rechnung";
};

TEST_F(HandOver, TheCommandsRefuseAnEmptyChoiceAndAnOrderNoLongerShown) {
  EXPECT_EQ(dock_keep(*core, {}), std::unexpected(std::string(CHOOSE_DOCUMENT_SENTENCE)));
  EXPECT_EQ(dock_send(*core, {}), std::unexpected(std::string(CHOOSE_DOCUMENT_SENTENCE)));
  // Only refused files wait: still nothing to send.
  core->booking.with([](Booking& b) { b.files.push_back({"f1", "alt.pdf", BookingFileState::refused}); });
  EXPECT_EQ(dock_send(*core, {}), std::unexpected(std::string(CHOOSE_DOCUMENT_SENTENCE)));
  EXPECT_EQ(core->dock->lock()->phase, DockPhase::idle);

  core->dock->with([](DockState& dock) { dock.reading.reset(); });
  EXPECT_EQ(dock_keep(*core, {"Rechnung"}), std::unexpected(std::string(ORDER_GONE_SENTENCE)));
  EXPECT_EQ(dock_send(*core, {"Rechnung"}), std::unexpected(std::string(ORDER_GONE_SENTENCE)));
  EXPECT_FALSE(core->hand_over_running.copy());
}

TEST_F(HandOver, KeepOpensTheRowsInTheTablesOrderAndEndsIdleWithTheListClosed) {
  reader->answer_open_document(row_at({50, 420}));
  std::vector<std::string> order;
  windows->when_double_clicked([&](ScreenPoint) {
    std::string name = order.empty() ? "Rechnung" : "Hotelvoucher";
    order.push_back(name);
    write_pdf(folder / (name + ".pdf"), agency_booking(name));
  });
  core->dock->with([](DockState& dock) { dock.open = true; });
  // Another spacing and markup still name the rows; the page's order does not count.
  ASSERT_TRUE(dock_keep(*core, {"<b>Hotelvoucher</b>", "Rechnung  ", "Reiseplan"}));
  EXPECT_TRUE(core->hand_over_running.copy());
  EXPECT_EQ(dock_keep(*core, {"Rechnung"}), (std::expected<void, std::string>()));  // one job at a time

  DockState dock = settled();
  EXPECT_EQ(dock.phase, DockPhase::idle);
  EXPECT_FALSE(dock.open);
  EXPECT_FALSE(dock.message);
  EXPECT_FALSE(dock.result);
  EXPECT_TRUE(std::ranges::none_of(listed(), &DockDocument::sent));
  auto asked = reader->open_requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], (FakeReader::OpenAsked{"4711", {{"Rechnung", "R-1", "Rechnung", "05.02.2025"}, 0},
                                             std::int64_t(BOOKING)}));
  EXPECT_EQ(asked[1].row.document.description, "Hotelvoucher");
  // Each click at the row, the pointer back where it was at once.
  EXPECT_EQ(windows->input(), (std::vector<std::string>{"move 50,420", "double-click 50,420", "move 5,5",
                                                        "move 50,420", "double-click 50,420", "move 5,5"}));
  auto files = core->booking.copy().files;
  ASSERT_EQ(files.size(), 2u);
  for (auto& f : files) EXPECT_EQ(f.state, BookingFileState::ready) << f.file_name;
  EXPECT_TRUE(logged("dock: 2 documents of a Vorgang kept for the trip"));
}

TEST_F(HandOver, SendHandsTheTripOverAndMarksItsRowsSent) {
  ASSERT_TRUE(dock_send(*core, {"Rechnung"}));
  EXPECT_EQ(core->dock->lock()->phase, DockPhase::sending);
  DockState dock = settled();
  EXPECT_EQ(dock.phase, DockPhase::idle);
  ASSERT_TRUE(dock.result) << dock.message.value_or("");
  EXPECT_EQ(dock.result->status, TransferStatus::created);
  EXPECT_TRUE(dock.result->trip);
  EXPECT_EQ(dock.result->documents, 1u);
  EXPECT_TRUE(dock.open);
  EXPECT_TRUE(listed()[0].sent);
  auto held = service.with_state([](ServiceState& s) { return s.bookings; });
  ASSERT_EQ(held.size(), 1u);
  EXPECT_FALSE(held[0].open);
  EXPECT_EQ(held[0].held, (std::vector<std::string>{"Rechnung.pdf"}));
  EXPECT_TRUE(core->booking.copy().files.empty());
  EXPECT_TRUE(logged("dock: 1 documents handed over as one trip (Created)"));

  // With a kept file waiting, an empty choice hands it over alone.
  next_pdf = "Hotelvoucher";
  ASSERT_TRUE(dock_keep(*core, {"Hotelvoucher"}));
  ASSERT_EQ(settled().phase, DockPhase::idle);
  ASSERT_TRUE(dock_send(*core, {}));
  dock = settled();
  ASSERT_TRUE(dock.result) << dock.message.value_or("");
  EXPECT_EQ(dock.result->documents, 1u);
}

TEST(TransferOutcome, AFileBesideTheResultIsNoFailure) {
  Booking booking;
  EXPECT_EQ(transfer_outcome(booking, 1), std::unexpected(std::string(HAND_OVER_FAILED_SENTENCE)));
  booking.last_result = BookingResult{TransferStatus::attached, "Angehängt.", std::nullopt, std::nullopt};
  // Dropped in the main window after the transfer had taken the trip.
  booking.files.push_back({"late", "Nachzügler.pdf", BookingFileState::ready});
  auto result = transfer_outcome(booking, 2);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, TransferStatus::attached);
  EXPECT_EQ(result->message, "Angehängt.");
  EXPECT_EQ(result->documents, 2u);
  booking.error = "Keine Verbindung.";
  EXPECT_EQ(transfer_outcome(booking, 2), std::unexpected(std::string("Keine Verbindung.")));
}

struct FailureCase {
  std::string name;
  HandOverMode mode;
  std::vector<std::string> chosen;
  std::function<void(HandOver&)> arrange;
  std::string sentence;
  bool clicked;  // the pointer went to the row (and must be back)
  // The transfer task saves the trip once more after the job has failed: the failure
  // must outlive that save.
  bool saved_later = false;
  // A refused file of the trip caused the failure: it goes when no file is refused.
  bool on_refused_file = false;
  // The transfer went through after the job had given up: the row reads sent.
  bool went_later = false;
};

class HandOverFailures : public HandOver, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HandOverFailures, EndWithTheirSentenceTheListOpenAndThePointerBack) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  ASSERT_TRUE(start_hand_over(*core, c.chosen, c.mode));
  DockState dock = settled();
  EXPECT_TRUE(failure_published(c.sentence));
  if (c.saved_later) {
    ASSERT_TRUE(eventually(
        [&] {
          auto saved = test->app->payloads("booking");
          return !saved.empty() && saved.back().find("\"sending\":false") != std::string::npos;
        },
        30s));
    std::lock_guard saving_done(core->booking_save_order);
    dock = core->dock->copy();
  }
  expect_failed(dock, c.sentence);
  EXPECT_TRUE(dock.open);
  EXPECT_FALSE(dock.result);
  EXPECT_FALSE(core->hand_over_running.copy());
  EXPECT_EQ(windows->pointer(), (ScreenPoint{5, 5}));
  if (c.clicked) {
    ASSERT_FALSE(windows->input().empty());
    EXPECT_EQ(windows->input().back(), "move 5,5");
  } else {
    EXPECT_TRUE(clicks().empty());
  }
  EXPECT_EQ(listed()[0].sent, c.went_later);
  std::string verb = c.mode == HandOverMode::send ? "handed over" : "kept";
  EXPECT_TRUE(logged(" documents of a Vorgang not " + verb));

  // The user removes the refused files: that ends only a failure one of them caused.
  core->booking.with([](Booking& b) {
    std::erase_if(b.files, [](const BookingFile& f) { return f.state == BookingFileState::refused; });
  });
  save_booking(*core);
  EXPECT_EQ(core->dock->lock()->phase, c.on_refused_file ? DockPhase::idle : DockPhase::failed);
}

void add_file(HandOver& t, BookingFile file) {
  t.core->booking.with([&](Booking& b) { b.files.push_back(std::move(file)); });
}

INSTANTIATE_TEST_SUITE_P(
    EachRow, HandOverFailures,
    ::testing::Values(
        FailureCase{"row_not_on_screen", HandOverMode::keep, {"Rechnung"},
                    [](HandOver& t) { t.reader->answer_open_document(std::unexpected(RowFailure::not_shown)); },
                    std::string(ROW_NOT_SHOWN_SENTENCE), false},
        FailureCase{"row_not_on_screen_beside_a_refused_file", HandOverMode::keep, {"Rechnung"},
                    [](HandOver& t) {
                      add_file(t, {"r0", "Alt.pdf", BookingFileState::refused});
                      t.reader->answer_open_document(std::unexpected(RowFailure::not_shown));
                    },
                    std::string(ROW_NOT_SHOWN_SENTENCE), false},
        FailureCase{"window_gone", HandOverMode::send, {"Rechnung"},
                    [](HandOver& t) { t.windows->set_rect(BOOKING, std::nullopt); }, std::string(ORDER_GONE_SENTENCE),
                    false},
        FailureCase{"pointer_not_moved", HandOverMode::keep, {"Rechnung"},
                    [](HandOver& t) { t.windows->refuse_moves(true); }, std::string(NOT_OPENED_SENTENCE), false},
        FailureCase{"clicks_not_sent", HandOverMode::keep, {"Rechnung"},
                    [](HandOver& t) { t.windows->send_events(3); }, std::string(NOT_OPENED_SENTENCE), true},
        FailureCase{"no_pdf", HandOverMode::send, {"Rechnung"}, [](HandOver& t) { t.next_pdf.reset(); },
                    std::string(NOT_OPENED_SENTENCE), true},
        FailureCase{"third_of_three_fails", HandOverMode::keep, {"Rechnung", "Hotelvoucher"},
                    [](HandOver& t) {
                      t.windows->when_double_clicked([&t](ScreenPoint) {
                        write_pdf(t.folder / "Rechnung.pdf", agency_booking("Rechnung"));
                        t.reader->answer_open_document(std::unexpected(RowFailure::not_shown));
                      });
                    },
                    std::string(ROW_NOT_SHOWN_SENTENCE), true},
        FailureCase{"adding_refused", HandOverMode::keep, {"Rechnung"},
                    [](HandOver& t) { t.core->booking.with([](Booking& b) { b.sending = true; }); },
                    std::string(SENDING_SENTENCE), true},
        // A file of the row's name still being checked proves nothing: the row is opened.
        FailureCase{"checks_late", HandOverMode::keep, {"Rechnung"},
                    [](HandOver& t) { add_file(t, {"stuck", "Rechnung.pdf", BookingFileState::checking}); },
                    std::string(CHECKS_LATE_SENTENCE), true},
        FailureCase{"refused_overridable", HandOverMode::send, {"Rechnung"},
                    [](HandOver& t) {
                      BookingFile f{"r1", "Foto.pdf.pdf", BookingFileState::refused};
                      f.overridable = true;
                      add_file(t, f);
                    },
                    "„Foto“ wurde nicht als Reiseunterlage erkannt. Gehört es zur Reise, wählen Sie „Trotzdem "
                    "mitnehmen“.",
                    true, false, true},
        FailureCase{"refused_with_message", HandOverMode::keep, {"Rechnung"},
                    [](HandOver& t) {
                      add_file(t, {"r2", "Lohn.pdf", BookingFileState::refused, "Das ist eine Gehaltsabrechnung."});
                    },
                    "„Lohn“: Das ist eine Gehaltsabrechnung.", true, false, true},
        FailureCase{"refused_without_message", HandOverMode::keep, {"Rechnung"},
                    [](HandOver& t) { add_file(t, {"r3", "Leer.pdf", BookingFileState::refused}); },
                    "„Leer“: Das ist keine Reiseunterlage.", true, false, true},
        // The row's document is in the trip already (refused): it is not opened again.
        FailureCase{"row_kept_already", HandOverMode::keep, {"Rechnung"},
                    [](HandOver& t) {
                      BookingFile f{"r4", "Rechnung.pdf", BookingFileState::refused};
                      f.row = row_of("4711", "Rechnung");
                      add_file(t, f);
                    },
                    "„Rechnung“: Das ist keine Reiseunterlage.", false, false, true},
        FailureCase{"transfer_start_refused", HandOverMode::send, {"Reiseplan"}, [](HandOver&) {},
                    "Bitte ziehen Sie zuerst die Unterlagen der Reise hierher.", false},
        FailureCase{"transfer_error", HandOverMode::send, {"Rechnung"},
                    [](HandOver& t) {
                      t.service.script("POST", api("/bookings/*/close"),
                                       Reply::error(404, "Die Buchung ist nicht mehr offen."));
                    },
                    "Die Buchung ist nicht mehr offen.", true, true},
        FailureCase{"transfer_too_long", HandOverMode::send, {"Rechnung"},
                    [](HandOver& t) {
                      // Opening the booking outlasts the dock's wait (9 s here), not the
                      // client's time limit, however loaded the machine.
                      t.core->api.request_timeout = std::chrono::minutes(1);
                      t.service.on_request([](const Request& request, const Reply&) {
                        if (request.method == "POST" && request.path.ends_with("/bookings"))
                          std::this_thread::sleep_for(12s);
                      });
                    },
                    std::string(HAND_OVER_FAILED_SENTENCE), true, true, false, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(HandOver, AnotherWindowUnderThePointIsActivatedOnceAndNeverClicked) {
  windows->cover(VIEWER, true);  // the viewer stays over the row
  ASSERT_TRUE(dock_keep(*core, {"Rechnung"}));
  expect_failed(settled(), NOT_OPENED_SENTENCE);
  EXPECT_EQ(windows->brought_to_front(), (std::vector<ForeignWindow>{BOOKING}));
  EXPECT_TRUE(windows->input().empty());  // not even the pointer moved

  // Once the booking window comes in front, the row is clicked.
  windows->cover(VIEWER, false);
  ASSERT_TRUE(dock_keep(*core, {"Rechnung"}));
  EXPECT_EQ(settled().phase, DockPhase::idle);
  EXPECT_EQ(clicks(), (std::vector<std::string>{"double-click " + ROW_POINT}));
}

struct MoveCase {
  std::string name;
  std::vector<std::string> chosen;
  std::function<void(HandOver&)> arrange;
  std::size_t asked;                // how often a row's point was asked for
  std::vector<std::string> clicks;  // none: the order is given up without a click
};

class HandOverMoves : public HandOver, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(HandOverMoves, ClicksOnlyWhereTheReadingJustTakenSaysTheRowIs) {
  const MoveCase& c = GetParam();
  c.arrange(*this);
  ASSERT_TRUE(dock_keep(*core, c.chosen));
  DockState dock = settled();
  EXPECT_EQ(reader->open_requests().size(), c.asked);
  EXPECT_EQ(clicks(), c.clicks);
  if (c.clicks.empty()) {
    expect_failed(dock, ORDER_GONE_SENTENCE);
    EXPECT_TRUE(windows->input().empty());  // the pointer never moved
  } else {
    EXPECT_EQ(dock.phase, DockPhase::idle) << dock.message.value_or("");
    EXPECT_EQ(windows->pointer(), (ScreenPoint{5, 5}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachMove, HandOverMoves,
    ::testing::Values(
        MoveCase{"moved_while_a_pdf_was_awaited", {"Rechnung", "Hotelvoucher"},
                 [](HandOver& t) {
                   t.windows->when_double_clicked([&t](ScreenPoint) {
                     bool first = !fs::exists(t.folder / "Rechnung.pdf");
                     std::string name = first ? "Rechnung" : "Hotelvoucher";
                     write_pdf(t.folder / (name + ".pdf"), agency_booking(name));
                     if (!first) return;
                     t.windows->set_rect(BOOKING, MOVED);
                     t.reader->answer_open_document(row_at({50, 444}, 150, 70));  // the next row, moved
                   });
                 },
                 2, {"double-click 50,420", "double-click 200,514"}},
        MoveCase{"moved_while_its_row_was_read", {"Rechnung"},
                 [](HandOver& t) {
                   t.reader->answer_open_document([&t, asked = 0](const DocumentRow&) mutable {
                     if (asked++ > 0) return RowAnswer(row_at({50, 420}, 150, 70));
                     t.windows->set_rect(BOOKING, MOVED);
                     return RowAnswer(row_at({50, 420}));
                   });
                 },
                 2, {"double-click 200,490"}},
        MoveCase{"moves_whenever_its_row_is_read", {"Rechnung"},
                 [](HandOver& t) {
                   t.reader->answer_open_document([&t](const DocumentRow&) {
                     ScreenRect r = *t.windows->window_rect(BOOKING);
                     t.windows->set_rect(BOOKING, ScreenRect{r.left + 10, r.top, r.right + 10, r.bottom});
                     return RowAnswer(row_at({50, 420}, r.left, r.top));
                   });
                 },
                 2, {}},
        MoveCase{"moved_as_the_reader_read_it", {"Rechnung"},
                 [](HandOver& t) { t.reader->answer_open_document(std::unexpected(RowFailure::moved)); }, 2, {}},
        MoveCase{"a_point_outside_the_table_read_with_it", {"Rechnung"},
                 [](HandOver& t) {
                   t.reader->answer_open_document(RowPoint{{50, 600}, {0, 0, 1000, 700}, {10, 276, 900, 240}});
                 },
                 2, {}}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

TEST_F(HandOver, NoClickGoesToAWindowThatMovedSinceItsPointWasMapped) {
  windows->set_rect(BOOKING, MOVED);
  RowClick click = RowClick::clicked;
  test->run([&]() -> Task<> {
    click = co_await double_click_row(*core->clock, *windows, BOOKING, ScreenRect{0, 0, 1000, 700}, {200, 490});
  }());
  EXPECT_EQ(click, RowClick::moved);
  EXPECT_TRUE(windows->input().empty());
}

TEST_F(HandOver, TheBookingWindowComesBackInFrontOfTheViewer) {
  windows->when_double_clicked([&](ScreenPoint) {
    write_pdf(folder / "Rechnung.pdf", agency_booking("Rechnung"));
    windows->set_foreground(VIEWER);
  });
  ASSERT_TRUE(dock_keep(*core, {"Rechnung"}));
  EXPECT_EQ(settled().phase, DockPhase::idle);
  EXPECT_EQ(windows->foreground(), BOOKING);
  EXPECT_NE(log.text().find("dock: myJACK back in front after the viewer"), std::string::npos);
}

TEST_F(HandOver, APdfWrittenBeforeTheOrderWasReadIsNotTakenOneWrittenSinceIs) {
  // Written an hour ago under the row's name: perhaps another customer's.
  write_pdf(folder / "Rechnung.pdf", agency_booking("alt"));
  set_modified_ms(folder / "Rechnung.pdf", core->clock->now_ms() - 3'600'000);
  ASSERT_TRUE(dock_keep(*core, {"Rechnung"}));
  EXPECT_EQ(settled().phase, DockPhase::idle);
  EXPECT_EQ(clicks().size(), 1u);

  // Written after the order was read: taken without opening it again.
  write_pdf(folder / "Hotelvoucher.pdf", agency_booking("Hotelvoucher"));
  ASSERT_TRUE(dock_keep(*core, {"Hotelvoucher"}));
  EXPECT_EQ(settled().phase, DockPhase::idle);
  EXPECT_EQ(clicks().size(), 1u);
  EXPECT_EQ(core->booking.copy().files.size(), 2u);
}

// Two rows of one description (a trip with two hotels): the program writes both PDFs
// under one name, one over the other.
class HandOverOfTwoVouchers : public HandOver {
 public:
  void SetUp() override {
    HandOver::SetUp();
    show(reading_of("4711", {"Rechnung", "Hotelvoucher", "Transfer", "Hotelvoucher"}));
    // Each voucher's row lies at its own point; its double-click writes its own PDF.
    reader->answer_open_document([](const DocumentRow& row) {
      std::int32_t y = row.document.description == "Hotelvoucher" ? (row.occurrence == 0 ? 444 : 492) : 420;
      return RowAnswer(row_at({50, y}));
    });
    windows->when_double_clicked([this](ScreenPoint at) {
      std::string bytes = versions[at.y == 492 ? 1 : 0];
      std::ofstream(folder / "Hotelvoucher.pdf", std::ios::binary | std::ios::trunc) << bytes;
    });
  }

  // Whether each voucher row of the order on screen reads kept.
  std::vector<bool> vouchers_kept() {
    auto view = dock_view_of(core->dock->copy(), core->booking.copy());
    std::vector<bool> kept;
    for (const auto& document : view.documents)
      if (document.description == "Hotelvoucher") kept.push_back(document.kept);
    return kept;
  }

  // The PDFs the program writes for the two rows, in the table's order.
  std::vector<std::string> versions{pdf_bytes(agency_booking("Hotelvoucher V-3")),
                                    pdf_bytes(agency_booking("Hotelvoucher V-7"))};
};

TEST_F(HandOverOfTwoVouchers, EachRowIsOpenedAtItsPlaceAndGoesWithItsOwnPdf) {
  // A voucher opened by hand since the order was read belongs to neither row.
  std::ofstream(folder / "Hotelvoucher.pdf", std::ios::binary) << versions[0];
  ASSERT_TRUE(dock_send(*core, {"Hotelvoucher"}));
  DockState dock = settled();
  ASSERT_TRUE(dock.result) << dock.message.value_or("");
  EXPECT_EQ(dock.result->documents, 2u);
  EXPECT_EQ(clicks(), (std::vector<std::string>{"double-click 50,444", "double-click 50,492"}));
  auto asked = reader->open_requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].row.occurrence, 0u);
  EXPECT_EQ(asked[1].row.occurrence, 1u);

  auto uploads = service.with_state([](ServiceState& s) { return s.documents; });
  std::vector<std::string> sent;
  for (const auto& upload : uploads) sent.push_back(upload.sha256);
  EXPECT_EQ(sent, (std::vector<std::string>{sha256_hex(versions[0]), sha256_hex(versions[1])}));
  auto held = service.with_state([](ServiceState& s) { return s.bookings; });
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].held, (std::vector<std::string>{"Hotelvoucher.pdf", "Hotelvoucher.pdf"}));
  EXPECT_TRUE(logged("dock: 2 documents handed over as one trip (Created)"));
}

TEST_F(HandOverOfTwoVouchers, RowsWhosePdfsCannotBeToldApartAreRefusedAndNothingGoes) {
  versions[1] = versions[0];  // the program wrote the first voucher again
  ASSERT_TRUE(dock_send(*core, {"Hotelvoucher"}));
  expect_failed(settled(), rows_not_apart_sentence("Hotelvoucher"));
  EXPECT_EQ(clicks().size(), 2u);
  EXPECT_TRUE(core->booking.copy().files.empty());
  EXPECT_TRUE(service.with_state([](ServiceState& s) { return s.documents.empty() && s.bookings.empty(); }));
}

TEST_F(HandOverOfTwoVouchers, AVoucherTakenAnywayIsTheVersionItsRowWrote) {
  versions[0] = pdf_bytes({"Sehr geehrte Damen und Herren,\nanbei Ihr Gutschein V-3."});
  ASSERT_TRUE(dock_keep(*core, {"Hotelvoucher"}));
  EXPECT_EQ(settled().phase, DockPhase::failed);  // on the first voucher, refused
  auto files = core->booking.copy().files;
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(files[0].state, BookingFileState::refused);
  ASSERT_TRUE(files[0].overridable);

  // The second voucher's PDF lies at the first one's place now: "Trotzdem mitnehmen"
  // takes the first one's own version all the same.
  ASSERT_TRUE(call(*test, "booking_take_anyway", {{"id", files[0].id}}).ok);
  ASSERT_TRUE(eventually([&] {
    auto now = core->booking.copy().files;
    return std::ranges::none_of(now, [](const BookingFile& f) { return f.state != BookingFileState::ready; });
  }));
  files = core->booking.copy().files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].sha256, sha256_hex(versions[0]));
  EXPECT_EQ(files[1].sha256, sha256_hex(versions[1]));
}

// The trip kept both vouchers; the user removed the first one in the main window, and
// the program may have been started again since. The first row reads not kept and is
// opened alone; the file left is still the second one's: the trip goes with both.
class HandOverOfARemovedVoucher : public HandOverOfTwoVouchers, public ::testing::WithParamInterface<bool> {};

TEST_P(HandOverOfARemovedVoucher, ItIsOpenedAgainWhileTheOtherStaysKept) {
  ASSERT_TRUE(dock_keep(*core, {"Hotelvoucher"}));
  ASSERT_EQ(settled().phase, DockPhase::idle);
  auto files = core->booking.copy().files;
  ASSERT_EQ(files.size(), 2u);
  ASSERT_TRUE(call(*test, "booking_remove", {{"id", files[0].id}}).ok);
  if (GetParam()) restart(reading_of("4711", {"Rechnung", "Hotelvoucher", "Transfer", "Hotelvoucher"}));
  EXPECT_EQ(vouchers_kept(), (std::vector<bool>{false, true}));

  ASSERT_TRUE(dock_send(*core, {"Hotelvoucher"}));
  DockState dock = settled();
  ASSERT_TRUE(dock.result) << dock.message.value_or("");
  EXPECT_EQ(dock.result->documents, 2u);
  EXPECT_EQ(clicks(), (std::vector<std::string>{"double-click 50,444", "double-click 50,492", "double-click 50,444"}));
  EXPECT_EQ(sent_keys(), (std::vector<std::string>{sha256_hex(versions[1]), sha256_hex(versions[0])}));
  auto view = dock_view_of(core->dock->copy(), core->booking.copy());
  EXPECT_TRUE(view.documents[1].sent && view.documents[3].sent);
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterARestart, HandOverOfARemovedVoucher, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "after_a_restart" : "in_one_run";
                         });

// A second hotel booked after the first voucher was kept: the new row is neither kept
// nor sent, and goes with its own PDF; a third one booked after the send did not go.
TEST_F(HandOverOfTwoVouchers, ASecondHotelBookedAfterTheFirstWasKeptGoesWithItsOwnPdf) {
  show(reading_of("4711", {"Rechnung", "Hotelvoucher", "Transfer"}));
  ASSERT_TRUE(dock_keep(*core, {"Hotelvoucher"}));
  ASSERT_EQ(settled().phase, DockPhase::idle);
  show(reading_of("4711", {"Rechnung", "Hotelvoucher", "Transfer", "Hotelvoucher"}));
  EXPECT_EQ(vouchers_kept(), (std::vector<bool>{true, false}));

  ASSERT_TRUE(dock_send(*core, {"Hotelvoucher"}));
  DockState dock = settled();
  ASSERT_TRUE(dock.result) << dock.message.value_or("");
  EXPECT_EQ(dock.result->documents, 2u);
  EXPECT_EQ(clicks(), (std::vector<std::string>{"double-click 50,444", "double-click 50,492"}));
  EXPECT_EQ(sent_keys(), (std::vector<std::string>{sha256_hex(versions[0]), sha256_hex(versions[1])}));

  show(reading_of("4711", {"Rechnung", "Hotelvoucher", "Transfer", "Hotelvoucher", "Hotelvoucher"}));
  auto view = dock_view_of(core->dock->copy(), core->booking.copy());
  EXPECT_EQ((std::vector<bool>{view.documents[1].sent, view.documents[3].sent, view.documents[4].sent}),
            (std::vector<bool>{true, true, false}));
}

// A file added by hand under the vouchers' name stands for neither: both rows are
// opened, and the second one's PDF, the very file added by hand, merges with it. Each
// voucher goes once.
TEST_F(HandOverOfTwoVouchers, AFileAddedByHandThatIsTheSecondRowsPdfGoesOnceAsThatRows) {
  fs::path by_hand = home.home / "Hotelvoucher.pdf";
  std::ofstream(by_hand, std::ios::binary) << versions[1];
  ASSERT_TRUE(call(*test, "booking_add", {{"paths", nlohmann::json::array({by_hand.string()})}}).ok);
  ASSERT_TRUE(eventually([&] { return core->booking.copy().files.at(0).state == BookingFileState::ready; }));
  EXPECT_EQ(vouchers_kept(), (std::vector<bool>{false, false}));

  ASSERT_TRUE(dock_send(*core, {"Hotelvoucher"}));
  DockState dock = settled();
  ASSERT_TRUE(dock.result) << dock.message.value_or("");
  EXPECT_EQ(clicks(), (std::vector<std::string>{"double-click 50,444", "double-click 50,492"}));
  EXPECT_EQ(dock.result->documents, 2u);
  std::vector<std::string> sent = sent_keys();
  std::ranges::sort(sent);
  std::vector<std::string> each{sha256_hex(versions[0]), sha256_hex(versions[1])};
  std::ranges::sort(each);
  EXPECT_EQ(sent, each);
}

// Two tickets of one description, "Flugticket", which the booking program writes as
// Flugticket.pdf, one over the other. A PDF written since the order was first read is
// taken for a row without opening it only when it cannot be another row's.
struct WrittenCase {
  std::string name;
  std::vector<std::string> handed_over;  // the order's tickets at the first hand-over
  bool opened_again;  // the user opened that ticket again by hand afterwards
};

class HandOverOfTickets : public HandOver, public ::testing::WithParamInterface<WrittenCase> {
 public:
  static DocumentsReading tickets(const std::vector<std::string>& numbers) {
    DocumentsReading r = reading_of("4712", {});
    for (const auto& number : numbers) r.documents.push_back({"Ticket", number, "Flugticket", "08.02.2025", false});
    return r;
  }
  // The PDF the program writes for a ticket, the same each time.
  const std::string& version(const std::string& number) {
    auto& bytes = versions[number];
    if (bytes.empty()) bytes = pdf_bytes(agency_booking("Flugticket " + number));
    return bytes;
  }
  void write(const std::string& number) {
    std::ofstream(folder / "Flugticket.pdf", std::ios::binary | std::ios::trunc) << version(number);
  }
  std::map<std::string, std::string> versions;
};

TEST_P(HandOverOfTickets, APdfWrittenForAnotherRowIsNeverTakenAsThisRowsOwn) {
  const WrittenCase& c = GetParam();
  // Each ticket's row lies at its own point; its double-click writes its own PDF.
  reader->answer_open_document(
      [](const DocumentRow& row) { return RowAnswer(row_at({50, row.document.number == "T-21" ? 444 : 492})); });
  windows->when_double_clicked([this](ScreenPoint at) { write(at.y == 444 ? "T-21" : "T-22"); });
  show(tickets(c.handed_over));
  ASSERT_TRUE(dock_send(*core, {"Flugticket"}));
  ASSERT_TRUE(settled().result);
  ASSERT_EQ(sent_keys().back(), sha256_hex(version("T-22")));  // the last PDF written
  if (c.opened_again) {
    write("T-22");
    set_modified_ms(folder / "Flugticket.pdf", file_time_ms(file_stamp_now_ns()) + 1000);
  }

  // T-22 is cancelled: the order shows T-21 alone, in the same window. T-21 is opened
  // and goes with its own PDF.
  show(tickets({"T-21"}));
  std::size_t clicked = clicks().size();
  ASSERT_TRUE(dock_send(*core, {"Flugticket"}));
  DockState dock = settled();
  ASSERT_TRUE(dock.result) << dock.message.value_or("");
  EXPECT_EQ(clicks().size(), clicked + 1);
  EXPECT_EQ(clicks().back(), "double-click 50,444");
  EXPECT_EQ(sent_keys().back(), sha256_hex(version("T-21")));
}

INSTANTIATE_TEST_SUITE_P(
    EachWay, HandOverOfTickets,
    ::testing::Values(WrittenCase{"both_shown_then_one_cancelled", {"T-21", "T-22"}, false},
                      WrittenCase{"one_replaced_by_another", {"T-22"}, false},
                      WrittenCase{"the_other_one_opened_again_by_hand", {"T-22"}, true}),
    [](const ::testing::TestParamInfo<WrittenCase>& info) { return info.param.name; });

// The booking program writes every order's "Rechnung" as Rechnung.pdf into one folder.
// The first order's is kept or handed over, the program perhaps started again with the
// trip; the second order's is its own document.
struct TwoOrdersCase {
  std::string name;
  HandOverMode mode;
  bool restart;
};

class HandOverOfTwoOrders : public HandOver, public ::testing::WithParamInterface<TwoOrdersCase> {};

TEST_P(HandOverOfTwoOrders, AFileKeptForOneOrderIsNotTheDocumentOfAnotherOfTheSameName) {
  const TwoOrdersCase& c = GetParam();
  bool send = c.mode == HandOverMode::send;
  ASSERT_TRUE(start_hand_over(*core, {"Rechnung"}, c.mode));
  ASSERT_EQ(settled().phase, DockPhase::idle);
  auto first = listed();
  EXPECT_EQ(first[0].kept, !send);
  EXPECT_EQ(first[0].sent, send);

  if (c.restart) {
    restart(reading_of("4712", {"Rechnung"}));
    // The row the file was kept for is stored with it.
    EXPECT_NE(read_file(core->data_dir / "booking.json").find("\"row\": {\n        \"auftrag\": \"4711\",\n"),
              std::string::npos);
  } else {
    show(reading_of("4712", {"Rechnung"}));
  }
  auto other = listed();
  EXPECT_FALSE(other[0].kept);
  EXPECT_FALSE(other[0].sent);

  // Its own row is opened, and the file written over the first one's is its document.
  windows->when_double_clicked([&](ScreenPoint) { write_pdf(folder / "Rechnung.pdf", agency_booking("R 4712")); });
  ASSERT_TRUE(start_hand_over(*core, {"Rechnung"}, c.mode));
  DockState dock = settled();
  EXPECT_EQ(dock.phase, DockPhase::idle) << dock.message.value_or("");
  EXPECT_EQ(clicks().size(), 2u);
  if (send) {
    EXPECT_EQ(service.with_state([](ServiceState& s) { return s.bookings.size(); }), 2u);
    EXPECT_TRUE(listed()[0].sent);
  } else {
    auto files = core->booking.copy().files;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0].sha256, files[1].sha256);
    // Each order's row is kept by its own file.
    EXPECT_TRUE(listed()[0].kept);
    show(reading_of("4711", {"Rechnung", "Hotelvoucher"}));
    EXPECT_TRUE(listed()[0].kept);
  }
}

INSTANTIATE_TEST_SUITE_P(KeepSendAndRestart, HandOverOfTwoOrders,
                         ::testing::Values(TwoOrdersCase{"keep", HandOverMode::keep, false},
                                           TwoOrdersCase{"send", HandOverMode::send, false},
                                           TwoOrdersCase{"keep_then_a_restart", HandOverMode::keep, true}),
                         [](const ::testing::TestParamInfo<TwoOrdersCase>& info) { return info.param.name; });

// The first order's invoice is kept, and the trip goes: from the dock on the second
// order, or from the main window. Both orders' invoices read sent for the rest of the run.
TEST_F(HandOver, AKeptRowReadsSentOnceItsDocumentWent) {
  ASSERT_TRUE(dock_keep(*core, {"Rechnung"}));
  ASSERT_EQ(settled().phase, DockPhase::idle);
  show(reading_of("4712", {"Rechnung"}));
  windows->when_double_clicked([&](ScreenPoint) { write_pdf(folder / "Rechnung.pdf", agency_booking("R 4712")); });
  ASSERT_TRUE(dock_send(*core, {"Rechnung"}));
  ASSERT_TRUE(settled().result);
  EXPECT_TRUE(listed()[0].sent);
  show(reading_of("4711", {"Rechnung", "Hotelvoucher"}));
  EXPECT_TRUE(listed()[0].sent);
  EXPECT_FALSE(listed()[1].sent);

  // The voucher kept, the trip sent from the main window.
  windows->when_double_clicked([&](ScreenPoint) { write_pdf(folder / "Hotelvoucher.pdf", agency_booking("V-3")); });
  ASSERT_TRUE(dock_keep(*core, {"Hotelvoucher"}));
  ASSERT_EQ(settled().phase, DockPhase::idle);
  ASSERT_TRUE(call(*test, "booking_confirm").ok);
  ASSERT_TRUE(eventually([&] { return service.with_state([](ServiceState& s) { return s.bookings.size(); }) == 2u; }));
  EXPECT_TRUE(eventually([&] { return listed()[1].sent; }));
}

// With the first order on screen the user opens its invoice in the booking program,
// files a copy and adds it by hand; the main window comes up (the dock reads no order).
// Then the second order is shown, perhaps after a restart. Nothing proves which
// order's invoice the copy is: it stands for no row, each order's invoice reads free,
// and the one handed over is opened and goes with its own PDF, unless that PDF is the
// very file of the trip, which does not go twice. Afterwards exactly the rows a file
// that went stands for read sent.
struct ByHandCase {
  std::string name;
  bool second_orders;       // the copy is the second order's invoice
  bool restart;             // the program started again before the second order was read
  std::string handed_over;  // the order whose invoice is ticked and handed over
  std::size_t documents;
};

// A copy of an order's invoice added by hand, beside orders 4711 and 4712.
class HandOverOfACopy : public HandOver {
 public:
  const std::string first_orders = pdf_bytes(agency_booking("R 4711"));
  const std::string second_orders = pdf_bytes(agency_booking("R 4712"));

  // Adds a copy of these bytes by hand and waits for its check, stored (a restart reads
  // booking.json; the check's save comes just after its outcome).
  void add_by_hand(const std::string& bytes) {
    fs::path by_hand = home.home / "Ablage" / "Rechnung.pdf";
    fs::create_directories(by_hand.parent_path());
    std::ofstream(by_hand, std::ios::binary) << bytes;
    ASSERT_TRUE(call(*test, "booking_add", {{"paths", nlohmann::json::array({by_hand.string()})}}).ok);
    ASSERT_TRUE(eventually([&] {
      auto saved = test->app->payloads("booking");
      return !saved.empty() && saved.back().find("\"state\":\"ready\"") != std::string::npos;
    }));
  }
  // Each order's "Rechnung" PDF, written under one name as the booking program does.
  void write_on_double_click(const std::string& bytes) {
    windows->when_double_clicked([this, bytes](ScreenPoint) {
      std::ofstream(folder / "Rechnung.pdf", std::ios::binary | std::ios::trunc) << bytes;
    });
  }
  void show_order(const std::string& auftrag) {
    show(auftrag == "4711" ? reading_of("4711", {"Rechnung", "Hotelvoucher"}) : reading_of("4712", {"Rechnung"}));
  }
  // Whether the order's invoice reads kept and sent, the order shown.
  std::vector<bool> invoice_marks(const std::string& auftrag) {
    show_order(auftrag);
    auto row = listed().at(0);
    return {row.kept, row.sent};
  }
};

class HandOverBesideAFileAddedByHand : public HandOverOfACopy, public ::testing::WithParamInterface<ByHandCase> {};

TEST_P(HandOverBesideAFileAddedByHand, ItStandsForNoRowUntilThePdfOfARowIsTheSame) {
  const ByHandCase& c = GetParam();
  core->dock->with([](DockState& dock) { dock.reading.reset(); });
  add_by_hand(c.second_orders ? second_orders : first_orders);
  if (c.restart) restart(reading_of("4712", {"Rechnung"}));
  EXPECT_EQ(invoice_marks("4712"), (std::vector<bool>{false, false}));
  EXPECT_EQ(invoice_marks("4711"), (std::vector<bool>{false, false}));
  EXPECT_FALSE(core->booking.copy().files.at(0).row);

  show_order(c.handed_over);
  write_on_double_click(c.handed_over == "4711" ? first_orders : second_orders);
  ASSERT_TRUE(dock_send(*core, {"Rechnung"}));
  DockState dock = settled();
  ASSERT_TRUE(dock.result) << dock.message.value_or("");
  EXPECT_EQ(clicks().size(), 1u);
  EXPECT_EQ(dock.result->documents, c.documents);
  EXPECT_EQ(sent_keys().size(), c.documents);
  std::string other = c.handed_over == "4711" ? "4712" : "4711";
  EXPECT_EQ(invoice_marks(c.handed_over), (std::vector<bool>{false, true}));
  EXPECT_EQ(invoice_marks(other), (std::vector<bool>{false, false}));
}

INSTANTIATE_TEST_SUITE_P(
    ItsOwnOrAnothersContent, HandOverBesideAFileAddedByHand,
    ::testing::Values(ByHandCase{"the_first_orders_beside_the_second_orders", false, false, "4712", 2},
                      ByHandCase{"the_first_orders_beside_the_second_orders_after_a_restart", false, true, "4712", 2},
                      ByHandCase{"the_second_orders_goes_once", true, false, "4712", 1},
                      ByHandCase{"the_first_orders_goes_once_from_its_own_order", false, false, "4711", 1}),
    [](const ::testing::TestParamInfo<ByHandCase>& info) { return info.param.name; });

// The other way round: a copy of the second order's invoice is added while the first
// order is on screen. When the dock takes the second order's PDF, the same bytes, the
// two merge: the file of the trip stands for the second order's invoice from then on,
// also after a restart, and the first order's reads free.
TEST_F(HandOverOfACopy, APdfTheDockTakesMergesWithTheCopyAndGivesItItsRow) {
  add_by_hand(second_orders);
  EXPECT_EQ(invoice_marks("4711"), (std::vector<bool>{false, false}));
  show_order("4712");
  write_on_double_click(second_orders);
  ASSERT_TRUE(dock_keep(*core, {"Rechnung"}));
  ASSERT_EQ(settled().phase, DockPhase::idle);
  EXPECT_EQ(clicks().size(), 1u);
  auto files = core->booking.copy().files;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].row, (RowMark{"4712", "Rechnung", "R-1", "Rechnung", "05.02.2025", 0}));
  EXPECT_EQ(invoice_marks("4712"), (std::vector<bool>{true, false}));
  EXPECT_EQ(invoice_marks("4711"), (std::vector<bool>{false, false}));
  restart(reading_of("4712", {"Rechnung"}));
  EXPECT_EQ(invoice_marks("4712"), (std::vector<bool>{true, false}));
  EXPECT_EQ(invoice_marks("4711"), (std::vector<bool>{false, false}));
}

TEST_F(HandOver, AFileKeptForAnotherOrderIsNotTakenUnopenedUntilItLeavesTheTrip) {
  ASSERT_TRUE(dock_keep(*core, {"Rechnung"}));
  ASSERT_EQ(settled().phase, DockPhase::idle);
  // The second order was read before the first one's file was written (a stamp as
  // old as the file's): that version of it still is not the second order's.
  show(reading_of("4712", {"Rechnung"}));
  core->dock->with([](DockState& dock) { dock.first_read->at_ns = 0; });
  windows->when_double_clicked([&](ScreenPoint) { write_pdf(folder / "Rechnung.pdf", agency_booking("R 4712")); });
  ASSERT_TRUE(dock_keep(*core, {"Rechnung"}));
  ASSERT_EQ(settled().phase, DockPhase::idle);
  EXPECT_EQ(clicks().size(), 2u);

  // The marks go with their files when these leave the trip; the second order's own
  // file is then taken unopened.
  core->booking.with([](Booking& b) { b.files.clear(); });
  save_booking(*core);
  ASSERT_TRUE(dock_keep(*core, {"Rechnung"}));
  ASSERT_EQ(settled().phase, DockPhase::idle);
  EXPECT_EQ(clicks().size(), 2u);
  auto files = core->booking.copy().files;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].row, row_of("4712", "Rechnung"));
}

TEST_F(HandOver, UnpairingStopsTheHandOverBeforeItsNextClickAndHidesTheDock) {
  core->booking.with([&](Booking& b) { b.went.push_back({row_of("4711", "Hotelvoucher"), "sha-went"}); });
  ASSERT_NE(core->dock_geometry->copy().display, DockDisplay::hidden);
  // "Verbindung trennen" while the first document's PDF is awaited.
  windows->when_double_clicked([&](ScreenPoint) {
    write_pdf(folder / "Rechnung.pdf", agency_booking("Rechnung"));
    forget_pairing(*core);
  });
  ASSERT_TRUE(dock_send(*core, {"Rechnung", "Hotelvoucher"}));
  DockState dock = settled();
  EXPECT_EQ(clicks().size(), 1u);
  EXPECT_EQ(windows->pointer(), (ScreenPoint{5, 5}));
  EXPECT_FALSE(dock.reading);
  EXPECT_TRUE(core->booking.copy().went.empty());
  EXPECT_TRUE(core->booking.copy().files.empty());
  EXPECT_EQ(core->dock_geometry->copy().display, DockDisplay::hidden);

  // Rounds keep it hidden and drop the stopped hand-over's list.
  test->app->run_posted();
  test->run(dock_round(core, windows.get()));
  test->app->run_posted();
  dock = core->dock->copy();
  EXPECT_FALSE(dock.reading);
  EXPECT_FALSE(dock.open);
  EXPECT_EQ(dock.phase, DockPhase::idle);
  EXPECT_FALSE(dock.message);
  std::vector<std::string> shown_or_hidden;
  for (auto& line : test->app->window_log())
    if (line.starts_with("place dock") || line.starts_with("hide dock")) shown_or_hidden.push_back(line);
  ASSERT_FALSE(shown_or_hidden.empty());
  EXPECT_EQ(shown_or_hidden.back(), "hide dock");
  EXPECT_EQ(core->dock_geometry->copy().display, DockDisplay::hidden);
}

// The size readings are 400 ms apart in real time here, four times the writer's pause.
class HandOverInRealTime : public HandOver {
  double clock_scale() const override { return 1.0; }
};

TEST_F(HandOverInRealTime, APdfWrittenInPiecesIsTakenOnceItsSizeIsStable) {
  std::string whole = pdf_bytes(agency_booking("Rechnung"));
  std::thread writer;
  windows->when_double_clicked([&](ScreenPoint) {
    writer = std::thread([&, path = folder / "Rechnung.pdf"] {
      std::ofstream out(path, std::ios::binary);
      for (std::size_t at = 0; at < whole.size(); at += whole.size() / 4 + 1) {
        out.write(whole.data() + at, std::streamsize(std::min(whole.size() - at, whole.size() / 4 + 1)));
        out.flush();
        std::this_thread::sleep_for(100ms);
      }
    });
  });
  ASSERT_TRUE(dock_keep(*core, {"Rechnung"}));
  DockState dock = settled();
  writer.join();
  EXPECT_EQ(dock.phase, DockPhase::idle) << dock.message.value_or("");
  auto files = core->booking.copy().files;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].state, BookingFileState::ready);
  EXPECT_EQ(file_info(booking_copy_path(core->data_dir, *files[0].sha256).value())->size, whole.size());
}

TEST(OpenedDocumentFile, OnlyPrivateFoldersAndTheUsersRegularFilesCount) {
  TemporaryHome home;
  std::vector<std::unique_ptr<Source>> sources;
  sources.push_back(std::make_unique<MyJackSource>());
  fs::path folder = home.home / ".jackplus" / "tmp";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  write_pdf(folder / "Rechnung.pdf", agency_booking());
  EXPECT_EQ(find_opened_document_file(sources, "Rechnung", std::nullopt), folder / "Rechnung.pdf");
  EXPECT_EQ(find_opened_document_file(sources, "rechnung", std::nullopt), std::nullopt);
  // The newest of two names for the document; an earliest time leaves older ones out.
  write_pdf(folder / "Rechnung.pdf.PDF", agency_booking("2"));
  set_modified_ms(folder / "Rechnung.pdf", file_time_ms(file_stamp_now_ns()) - 60'000);
  EXPECT_EQ(find_opened_document_file(sources, "Rechnung", std::nullopt), folder / "Rechnung.pdf.PDF");
  EXPECT_EQ(find_opened_document_file(sources, "Rechnung", file_stamp_now_ns() + 60'000'000'000), std::nullopt);

  // A link is not a file of the folder, and a folder others may write to is not trusted.
  fs::remove(folder / "Rechnung.pdf.PDF");
  fs::remove(folder / "Rechnung.pdf");
  write_pdf(home.tmp / "Hotel.pdf", agency_booking());
  fs::create_symlink(home.tmp / "Hotel.pdf", folder / "Hotel.pdf");
  EXPECT_EQ(find_opened_document_file(sources, "Hotel", std::nullopt), std::nullopt);
  write_pdf(folder / "Voucher.pdf", agency_booking());
  fs::permissions(folder, fs::perms::all);
  EXPECT_EQ(find_opened_document_file(sources, "Voucher", std::nullopt), std::nullopt);
  // The shared temporary folder itself never counts.
  write_pdf(home.tmp / "Voucher.pdf", agency_booking());
  EXPECT_EQ(find_opened_document_file(sources, "Voucher", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace brelvano::testing
