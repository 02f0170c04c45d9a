/*
 * Tests for the trip pipeline, driven through a paired test service. Files are added to a trip,
 * checked in the background until each is ready or refused, and stored in booking.json with a copy
 * of each accepted document. A confirmation then opens a booking on the service, uploads the ready
 * files, closes the booking and records the answer. The Trip fixture writes PDFs under dir/in, and
 * its helpers checked, sent and saved poll until the background work settles. Other tests cover a
 * garbled or unreadable booking.json, lost pairings, cut connections, refused service answers and
 * two saves running at once.
 */
#include "pipeline/booking_send.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/lists.hpp"
#include "pipeline/booking_add.hpp"
#include "pipeline/refusals.hpp"
#include "platform/file_info.hpp"
#include "service/service_fixture.hpp"

namespace brelvano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each string is the text of one page. A, B and C have different contents, so three_ready yields
// three ready documents with three separate copies.
const std::vector<std::string> PAGES_A{"Reisebestätigung\nVorgang 123456\nHotel Seeblick, Straße am Meer 4",
                                       "Hinflug Frankfurt – Palma"};
const std::vector<std::string> PAGES_B{"Reisebestätigung\nVorgang 654321\nFlug München – Heraklion"};
const std::vector<std::string> PAGES_C{"Buchungsbestätigung\nVorgang 777777\nHotel Kreta Sun, Flug am 3. Mai"};
// One page with no text. It is refused as unreadable but can be taken anyway, and it serves
// wherever a test needs a refused file.
const std::vector<std::string> SCAN{""};

// The fixture starts the service, pairs this computer, and gives each test an empty dir/in to
// write its documents into.
struct Trip : ServiceFixture {
  void SetUp() override {
    start(0.01);
    // Kept so a test can pair anew and replace it, as the closed-after-forgotten-pairing test
    // does.
    token = pair_with_service();
    fs::create_directories(dir / "in");
    // Checks, sends and server-side discards run on after what a test waits for.
    keep_at_end = true;
  }

  // Writes the pages as a PDF under dir/in and returns its path. A second call with the same name
  // writes over the first file.
  fs::path pdf(const std::string& name, const std::vector<std::string>& pages) {
    fs::path path = dir / "in" / name;
    write_pdf(path, pages);
    return path;
  }

  // A page without a word on it, as a scanner writes it (a scan's image makes the
  // file larger than the empty page alone; a comment after the end stands in for it).
  fs::path scan(const std::string& name) {
    fs::path path = pdf(name, SCAN);
    // The file is read back and rewritten with a trailing comment line, so the page itself is
    // unchanged. Its size grows by 2051 bytes: a newline, a percent sign, 2048 spaces and a final
    // newline.
    write_file(path, read_file(path) + "\n%" + std::string(2048, ' ') + "\n");
    return path;
  }

  // Reads through core->booking.copy() on every call, so each poll sees the trip as the background
  // jobs left it.
  Booking booking() { return core->booking.copy(); }

  // True once no file is still being checked, false if eventually gives up. An empty trip counts
  // as checked at once.
  bool checked() {
    return eventually([&] {
      auto files = booking().files;
      return std::none_of(files.begin(), files.end(),
                          [](const BookingFile& f) { return f.state == BookingFileState::checking; });
    });
  }

  // Also true at once when no send has begun, so it only means something after a confirm has set
  // sending.
  bool sent() {
    return eventually([&] { return !booking().sending; });
  }

  // The last save has gone out: the pages' last "booking" event shows the trip as it is
  // (a check saves just after it records its outcome).
  bool saved() {
    return eventually([&] {
      auto payloads = test->app->payloads("booking");
      // A missing or unparsable last payload counts as not yet saved, and the poll goes on.
      auto last = payloads.empty() ? std::nullopt : std::optional(rec::parse<BookingView>(payloads.back()));
      return last && *last && (*last)->files == booking().files;
    });
  }

  // Three travel documents, checked and ready.
  void three_ready() {
    // Waits for the checks and then requires every file to be ready. The file's name is streamed
    // into the failure message so a failing document is named.
    ASSERT_TRUE(add_booking_files(*core, {pdf("a.pdf", PAGES_A), pdf("b.pdf", PAGES_B), pdf("c.pdf", PAGES_C)}));
    ASSERT_TRUE(checked());
    for (const auto& file : booking().files) ASSERT_EQ(file.state, BookingFileState::ready) << file.file_name;
  }

  // Collects the fileName part of each document upload, in the order the service received them.
  std::vector<std::string> upload_names() {
    std::vector<std::string> names;
    for (const auto& request : service.requests("POST", api("/documents")))
      names.push_back(request.part("fileName")->data);
    return names;
  }

  std::string token;
};

// Builds one file's entry exactly as booking.json writes it: six spaces inside the object, message
// and sha256 as null when absent, and source, refusalId and sourceVersion left out when absent.
std::string file_json(const BookingFile& f) {
  auto text = [](const std::optional<std::string>& v) { return v ? rec::dump_compact(*v) : std::string("null"); };
  std::string out = "    {\n";
  out += "      \"id\": \"" + f.id + "\",\n";
  out += "      \"fileName\": " + rec::dump_compact(f.file_name) + ",\n";
  out += "      \"state\": \"" + std::string(rec::word(f.state)) + "\",\n";
  out += "      \"message\": " + text(f.message) + ",\n";
  out += "      \"sha256\": " + text(f.sha256) + ",\n";
  if (f.source) out += "      \"source\": " + rec::dump_compact(*f.source) + ",\n";
  // overridable is always written and carries no trailing comma, so each optional field after it
  // starts with a comma of its own.
  out += std::string("      \"overridable\": ") + (f.overridable ? "true" : "false");
  if (f.refusal_id) out += ",\n      \"refusalId\": \"" + *f.refusal_id + "\"";
  if (f.source_version)
    out += fmt::format(",\n      \"sourceVersion\": {{\n        \"writtenNs\": {},\n        \"size\": {}\n      }}",
                       f.source_version->written_ns, f.source_version->size);
  out += "\n    }";
  return out;
}

TEST_F(Trip, AddingThreeFilesChecksThemAndWritesBookingJsonByteForByte) {
  auto view = add_booking_files(*core, {pdf("a.pdf", PAGES_A), pdf("b.pdf", PAGES_B), scan("Scan.pdf")});
  ASSERT_TRUE(view);
  ASSERT_EQ(view->files.size(), 3u);
  ASSERT_TRUE(checked());
  // The first booking event is the add's own, sent before any check finishes, so every file in it
  // is still checking.
  auto first_event = rec::parse<BookingView>(test->app->payloads("booking").at(0));
  ASSERT_TRUE(first_event);
  for (const auto& f : first_event->files) EXPECT_EQ(f.state, BookingFileState::checking);

  Booking b = booking();
  EXPECT_EQ(b.files[0].state, BookingFileState::ready);
  EXPECT_EQ(b.files[1].state, BookingFileState::ready);
  // The scan has no readable text. It is refused with the portal sentence, yet it can be
  // overridden.
  EXPECT_EQ(b.files[2].state, BookingFileState::refused);
  EXPECT_EQ(b.files[2].message,
            "In dieser Datei steht kein lesbarer Text. Bitte legen Sie sie im Portal unter „Unterlagen ablegen“ ab.");
  EXPECT_TRUE(b.files[2].overridable);
  // A ready file's copy is named by its sha256 and lies under the data folder.
  EXPECT_TRUE(fs::exists(*booking_copy_path(core->data_dir, *b.files[0].sha256)));
  // Each file keeps the version of its source that was read, refused or not.
  for (const auto& f : b.files) {
    auto info = file_info(fs::path(*f.source));
    ASSERT_TRUE(info);
    EXPECT_EQ(f.source_version, info->version()) << f.file_name;
  }
  // The whole file is compared byte for byte: key order, two-space indent, and null for serverId
  // and error.
  std::string expected = "{\n  \"files\": [\n" + file_json(b.files[0]) + ",\n" + file_json(b.files[1]) + ",\n" +
                         file_json(b.files[2]) + "\n  ],\n  \"serverId\": null,\n  \"error\": null\n}";
  EXPECT_EQ(read_file(core->data_dir / "booking.json"), expected);
  // The last check's event goes out just after its save: the page ends on the stored state.
  auto last_event_files = [&] {
    auto last = rec::parse<BookingView>(test->app->payloads("booking").back());
    return last ? last->files : std::vector<BookingFile>{};
  };
  // eventually waits for the last check's event. The check after it confirms that nothing later
  // replaced that event with an older state.
  EXPECT_TRUE(eventually([&] { return last_event_files() == b.files; }));
  EXPECT_EQ(last_event_files(), b.files);
  EXPECT_EQ(core->state.lock()->skipped.front().reason, SkipReason::unreadable);
  // The refusal links to the newest skipped entry by id, and its reason is unreadable.
  EXPECT_EQ(b.files[2].refusal_id, core->state.lock()->skipped.front().id);

  // "Trotzdem mitnehmen": the scan is taken as it is.
  auto scan_version = b.files[2].source_version;
  // The take-anyway job expects its file to be checking, so the state is set by hand before
  // test->run executes the job directly.
  core->booking.with([](Booking& booking) { booking.files[2].state = BookingFileState::checking; });
  test->run(take_anyway_check_job(core, b.files[2].id, *b.files[2].source));
  b = booking();
  EXPECT_EQ(b.files[2].state, BookingFileState::ready);
  EXPECT_TRUE(b.files[2].sha256);
  EXPECT_FALSE(b.files[2].message);
  EXPECT_FALSE(b.files[2].refusal_id);
  EXPECT_EQ(b.files[2].source_version, scan_version) << "read from its copy, the file keeps its source's version";
  EXPECT_TRUE(core->state.lock()->skipped.empty()) << "the check taken anyway enters nothing, and its first one is taken out";
}

TEST_F(Trip, AFileTakenAnywayLeavesTheRefusalListAndTheOthersStay) {
  // An entry from the Downloads folder, not from the trip. It must survive when a trip file is
  // taken anyway.
  auto folder_entry = new_skipped_item(SkipReason::paperwork, PaperworkKind::bank, "Downloads", "", FolderOrigin::downloads);
  add_skipped_item(*core, folder_entry);
  ASSERT_TRUE(add_booking_files(*core, {scan("Scan.pdf"), pdf("Brief.pdf", {"Sehr geehrte Damen und Herren,\nanbei die Unterlagen."})}));
  ASSERT_TRUE(checked());
  Booking b = booking();
  ASSERT_EQ(b.files[0].state, BookingFileState::refused);
  ASSERT_EQ(b.files[1].state, BookingFileState::refused);
  ASSERT_TRUE(b.files[0].overridable && b.files[1].overridable);
  std::deque<SkippedItem> listed = core->state.lock()->skipped;
  // Three entries: the folder entry plus one refusal each for the scan and the letter.
  ASSERT_EQ(listed.size(), 3u);
  // The entries the checks made, newest first, each known to its file also after a restart.
  ASSERT_TRUE(b.files[0].refusal_id && b.files[1].refusal_id);
  EXPECT_NE(b.files[0].refusal_id, b.files[1].refusal_id);
  // The refusal id is read back from booking.json too, so the link holds across a restart.
  EXPECT_EQ(load_booking(core->data_dir).files[0].refusal_id, b.files[0].refusal_id);

  core->booking.with([](Booking& booking) { booking.files[0].state = BookingFileState::checking; });
  test->run(take_anyway_check_job(core, b.files[0].id, *b.files[0].source));
  ASSERT_EQ(booking().files[0].state, BookingFileState::ready);
  std::deque<SkippedItem> left;
  // The expected list is the earlier one minus only the taken file's entry, in the same order.
  std::copy_if(listed.begin(), listed.end(), std::back_inserter(left),
               [&](const SkippedItem& entry) { return entry.id != *b.files[0].refusal_id; });
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(core->state.lock()->skipped, left);
  EXPECT_EQ(rec::parse<std::deque<SkippedItem>>(read_file(core->data_dir / "skipped.json")), left);
  // The pages take the list that is left, after the trip that shows the file ready.
  EXPECT_EQ(test->app->payloads("skipped").back(), rec::to_compact(left));
  EXPECT_EQ(booking().files[1].refusal_id, b.files[1].refusal_id);
}

// booking.json garbled at one file's row (a disk error, a hand edit, a later version's
// form): that file stands for no row, and the trip keeps its files. A booking.json that
// cannot be read at all is set aside, and the copies of the documents it held stay in
// the folder "booking" for good, also once the trip changes and after another start.
TEST_F(Trip, AGarbledRowCostsThatRowAndAnUnreadableTripLeavesItsCopies) {
  three_ready();
  ASSERT_TRUE(saved());  // no check's save comes after the file is garbled
  core->booking.with([](Booking& b) {
    // Both rows share the value "4711", and find locates the first, which belongs to files[0].
    b.files[0].row = RowMark{"4711", "Rechnung", "R-1", "Rechnung", "05.02.2025", 0};
    b.files[1].row = RowMark{"4711", "Voucher", "V-3", "Hotelvoucher", "07.02.2025", 0};
  });
  save_booking(*core);
  fs::path stored = core->data_dir / "booking.json";
  std::string text = read_file(stored);
  auto first_row = text.find("\"auftrag\": \"4711\"");
  ASSERT_NE(first_row, std::string::npos);
  // 17 is the length of the quoted key, colon, space and quoted "4711". The quotes around the
  // number are dropped, so the value becomes an integer where a string is expected.
  write_file(stored, text.replace(first_row, 17, "\"auftrag\": 4711"));

  Booking loaded = load_booking(core->data_dir);
  ASSERT_EQ(loaded.files.size(), 3u);
  EXPECT_FALSE(loaded.files[0].row);
  EXPECT_EQ(loaded.files[1].row, booking().files[1].row);
  // The log names the exact place of the bad value.
  EXPECT_NE(log.text().find("booking.json: a value left out, unreadable (invalid type: integer, expected a string "
                            "at files[0].row.auftrag)"),
            std::string::npos)
      << log.text();
  // A bad value inside one row does not set the whole file aside.
  EXPECT_FALSE(fs::exists(core->data_dir / "booking.json.bad"));

  std::vector<fs::path> copies;
  for (const auto& file : booking().files) copies.push_back(*booking_copy_path(core->data_dir, *file.sha256));
  // A truncated document cannot be parsed at all. Loading it empties the trip and renames the file
  // to booking.json.bad.
  write_file(stored, "{\"files\": [");
  *core->booking.lock() = load_booking(core->data_dir);
  EXPECT_TRUE(booking().files.empty());
  EXPECT_TRUE(fs::exists(core->data_dir / "booking.json.bad"));
  EXPECT_NE(log.text().find("the documents of the trip in booking.json.bad stay in " +
                            (core->data_dir / "booking").string() + " (3 copies"),
            std::string::npos)
      << log.text();
  // Same content as a.pdf, so it maps to the same copy. Clearing and saving the trip afterwards
  // must still not remove any copy named by the set-aside trip.
  ASSERT_TRUE(add_booking_files(*core, {pdf("d.pdf", PAGES_A)}));  // the same content as a.pdf
  ASSERT_TRUE(checked());
  core->booking.with([](Booking& b) { b.files.clear(); });
  save_booking(*core);
  *core->booking.lock() = load_booking(core->data_dir);
  save_booking(*core);
  for (const auto& copy : copies) EXPECT_TRUE(fs::exists(copy)) << copy;
}

TEST_F(Trip, EveryValueOfARowThatCannotBeReadCostsOnlyThatRow) {
  three_ready();
  ASSERT_TRUE(saved());
  core->booking.with([](Booking& b) {
    b.files[0].row = RowMark{"4711", "Rechnung", "R-1", "Rechnung", "05.02.2025", 0};
    b.files[1].row = RowMark{"4711", "Voucher", "V-3", "Hotelvoucher", "07.02.2025", 0};
  });
  save_booking(*core);
  fs::path stored = core->data_dir / "booking.json";
  const std::string text = read_file(stored);
  struct Garbled {
    std::string what, from, to, why;
  };
  // Each case damages one spot of the stored text. Only files[0] may lose its row or its other
  // sources, while the file count and files[1] stay.
  for (const Garbled& c : std::vector<Garbled>{
           {"a number out of range", "\"occurrence\": 0", "\"occurrence\": 1e400",
            "number out of range at files[0].row.occurrence"},
           {"the row written twice", "\"row\": {", "\"row\": {\"auftrag\": \"4712\", \"description\": \"X\"}, \"row\": {",
            "duplicate field at files[0].row"},
           {"a key of the row written twice", "\"auftrag\": \"4711\"", "\"auftrag\": \"4711\", \"auftrag\": \"4712\"",
            "duplicate field `auftrag` at files[0].row"},
           // What the earlier row noted goes with it, whatever is built where it was.
           {"the row written twice, the first with a key twice", "\"row\": {",
            "\"row\": {\"auftrag\": \"4712\", \"auftrag\": \"4713\"}, \"row\": {", "duplicate field at files[0].row"},
           {"another place's version out of range", "\"row\": {",
            "\"otherSources\": [{\"path\": \"/x.pdf\", \"version\": {\"writtenNs\": 1e400, \"size\": 1}}], \"row\": {",
            "number out of range at files[0].otherSources[0].version.writtenNs"},
       }) {
    // Each case starts from the untouched text, so the damage never adds up across cases.
    std::string garbled = text;
    auto at = garbled.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    write_file(stored, garbled.replace(at, c.from.size(), c.to));
    Booking loaded = load_booking(core->data_dir);
    ASSERT_EQ(loaded.files.size(), 3u) << c.what;
    // Only the otherSources case keeps files[0]'s row, because its bad value lies outside the row.
    EXPECT_EQ(loaded.files[0].row.has_value(), c.what.starts_with("another")) << c.what;
    // other_sources is empty in every case, so a bad entry in it drops that list as a whole.
    EXPECT_FALSE(loaded.files[0].other_sources) << c.what;
    EXPECT_EQ(loaded.files[1].row, booking().files[1].row) << c.what;
    EXPECT_FALSE(fs::exists(core->data_dir / "booking.json.bad")) << c.what;
    EXPECT_NE(log.text().find("booking.json: a value left out, unreadable (" + c.why + ")"), std::string::npos)
        << c.what << "\n" << log.text();
  }
}

// An unreadable booking.json is set aside, and the new one that names its copies is
// written at once. When that new one is never written (the program killed right after
// the set-aside, the write failing on a full disk), the next start still keeps them.
TEST_F(Trip, ASetAsideTripsCopiesOutliveAKillOrAFailedWriteRightAfter) {
  fs::path data = core->data_dir;
  fs::path stored = data / "booking.json";
  // Two ways the new booking.json can go unwritten after the set-aside. Each run starts from an
  // empty trip and no booking.json.bad.
  for (std::string what : {"killed right after the set-aside", "the new booking.json not written"}) {
    core->booking.with([](Booking& b) { b = Booking{}; });
    save_booking(*core);
    // Removes the previous run's set-aside file. std::filesystem::remove simply returns false when
    // it is absent.
    fs::remove(data / "booking.json.bad");
    three_ready();
    ASSERT_TRUE(saved());
    std::vector<fs::path> copies;
    for (const auto& file : booking().files) copies.push_back(*booking_copy_path(data, *file.sha256));
    write_file(stored, "{\"files\": [");
    if (what.starts_with("killed")) {
      // Stands for a kill: only the rename has happened, and no new booking.json exists.
      fs::rename(stored, data / "booking.json.bad");
    } else {
      // A directory at the temporary path makes the save fail, so the set-aside happens but the
      // new file is not written.
      fs::create_directory(data / "booking.json.tmp");  // in the way of the write
      *core->booking.lock() = load_booking(data);
      save_booking(*core);
      for (const auto& copy : copies) EXPECT_TRUE(fs::exists(copy)) << what << ": " << copy;
      fs::remove(data / "booking.json.tmp");
      // The set-aside happened and the failed write left no booking.json behind.
      ASSERT_FALSE(fs::exists(stored)) << what;
    }

    // The next start, and a file added by hand.
    *core->booking.lock() = load_booking(data);
    // A refused scan, added only so a new check and save run over the trip loaded from the
    // set-aside state.
    ASSERT_TRUE(add_booking_files(*core, {pdf("x.pdf", SCAN)}));
    ASSERT_TRUE(checked());
    ASSERT_TRUE(saved());
    for (const auto& copy : copies) EXPECT_TRUE(fs::exists(copy)) << what << ": " << copy;
    // The three copies are still listed as set aside in the newly written booking.json.
    ASSERT_EQ(load_booking(data).set_aside_copies.value_or(std::vector<std::string>{}).size(), 3u) << what;
  }
}

TEST_F(Trip, ASendingWhosePairingIsGoneEndsAndTellsThePages) {
  core->booking.with([](Booking& booking) {
    for (std::string id : {"1", "2", "3"})
      booking.files.push_back({.id = id, .file_name = id + ".pdf", .state = BookingFileState::ready, .sha256 = id});
    booking.sending = true;
  });
  test->credentials->entries.clear();
  set_device_token(*core, std::nullopt);
  // Counts the events so far, so the test can require at least one new event from the send job.
  auto events = test->app->payloads("booking").size();
  test->run(send_booking_job(core));
  EXPECT_FALSE(booking().sending);
  ASSERT_GT(test->app->payloads("booking").size(), events);
  auto last = rec::parse<BookingView>(test->app->payloads("booking").back());
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->sending);
  EXPECT_EQ(last->files.size(), 3u) << "the files wait for a new pairing";
  // No booking was opened on the service without a pairing.
  EXPECT_TRUE(service.requests("POST", api("/bookings")).empty());
}

TEST_F(Trip, TwoSavesAtOnceEndOnTheNewerView) {
  core->booking.with([](Booking& booking) { booking.files.push_back({.id = "f1", .file_name = "a.pdf"}); });
  // The first save is held just before its event goes out while a second save runs.
  std::atomic<bool> first_held{false};
  test->app->watch_emits([&](std::string_view event) {
    // exchange returns the earlier value, so only the first booking event is held, for 300 ms.
    if (event != "booking" || first_held.exchange(true)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  std::thread first([&] { save_booking(*core); });
  // Waits until the first save is inside its emit, so the second save runs while the first is
  // held.
  ASSERT_TRUE(eventually([&] { return first_held.load(); }));
  core->booking.with([](Booking& booking) { booking.files.push_back({.id = "f2", .file_name = "b.pdf"}); });
  save_booking(*core);
  first.join();
  auto last = rec::parse<BookingView>(test->app->payloads("booking").back());
  ASSERT_TRUE(last);
  // The held older save must not emit after the newer one. The last event still shows both files.
  EXPECT_EQ(last->files.size(), 2u) << "an older view was shown last";
}

TEST_F(Trip, TechnicalRefusals) {
  // Sets the limit to 3 MB, which the big.pdf refusal sentence quotes.
  core->state.lock()->settings.max_file_bytes = 3 * 1048576;
  std::string header_late(2000, 'x');
  // Header at offset 1020 ends at byte 1025, and the file is refused as not a PDF. fits.pdf's
  // header at 1019 ends at byte 1024 and passes this test.
  header_late.replace(1020, 5, "%PDF-");
  std::string header_last(2000, 'x');
  header_last.replace(1019, 5, "%PDF-");
  write_file(dir / "in" / "late.pdf", header_late);
  // 900 bytes with a valid header at the start is still refused as not a PDF.
  write_file(dir / "in" / "small.pdf", "%PDF-" + std::string(895, 'x'));
  // 5 + 3·1048576 − 4 gives one byte over the 3 MB limit.
  write_file(dir / "in" / "big.pdf", "%PDF-" + std::string(3 * 1048576 - 4, 'x'));
  write_file(dir / "in" / "fits.pdf", header_last);
  fs::create_directories(dir / "in" / "Ordner.pdf");
  // Same pages as a.pdf, which is ready elsewhere, so this refusal comes from the file's name.
  write_pdf(dir / "in" / "OP-Liste.pdf", PAGES_A);
  struct Case {
    std::string name;
    std::string sentence;
  };
  // Files keep the order in which they were added, so cases[i] describes files[i].
  const Case cases[] = {
      {"missing.pdf", "Die Datei wurde nicht gefunden."},
      {"Ordner.pdf", "Das ist keine PDF-Datei."},
      {"small.pdf", "Das ist keine PDF-Datei."},
      {"late.pdf", "Das ist keine PDF-Datei."},
      {"big.pdf", "Die Datei ist zu groß. Erlaubt sind höchstens 3 MB."},
      {"OP-Liste.pdf",
       "Das ist eine Liste aus dem Buchungsprogramm, keine Reiseunterlage. Sie wurde nicht übertragen."},
      {"fits.pdf", "Der Text dieser Datei ließ sich nicht lesen. Bitte legen Sie sie im Portal unter „Unterlagen "
                   "ablegen“ ab."},
  };
  std::vector<fs::path> paths;
  for (const auto& c : cases) paths.push_back(dir / "in" / c.name);
  ASSERT_TRUE(add_booking_files(*core, paths));
  ASSERT_TRUE(checked());
  auto files = booking().files;
  ASSERT_EQ(files.size(), std::size(cases));
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].state, BookingFileState::refused) << cases[i].name;
    EXPECT_EQ(files[i].message, cases[i].sentence) << cases[i].name;
    // Only the unreadable-text refusal may be taken anyway. Every technical refusal is final.
    EXPECT_EQ(files[i].overridable, cases[i].name == "fits.pdf") << cases[i].name;
  }
  // After every check finishes, the in-progress count is back to zero and both check slots are
  // free.
  EXPECT_EQ(core->in_progress.load(), 0u);
  EXPECT_EQ(core->check_slots.available(), 2u);
}

TEST_F(Trip, AddingIsRefusedWholeAndTheSameDocumentStaysOnce) {
  fs::path a = pdf("a.pdf", PAGES_A);
  // Missing files still take a place in the trip as refused entries. 29 plus the next two makes
  // 31, one over the limit.
  std::vector<fs::path> many(29, dir / "in" / "missing.pdf");
  ASSERT_TRUE(add_booking_files(*core, many));
  // The add that would pass 30 is refused as a whole, so none of its files are added.
  EXPECT_EQ(add_booking_files(*core, {a, a}).error(), "Eine Reise nimmt höchstens 30 Dateien auf.");
  ASSERT_TRUE(checked());
  core->booking.with([](Booking& b) { booking_clear(b); });
  ASSERT_TRUE(add_booking_files(*core, {a, a}));
  ASSERT_TRUE(checked());
  // The same document given twice is added only once.
  ASSERT_EQ(booking().files.size(), 1u);
  EXPECT_EQ(booking().files[0].state, BookingFileState::ready);

  core->booking.with([](Booking& b) { b.sending = true; });
  // Adding is refused while a send runs.
  EXPECT_EQ(add_booking_files(*core, {a}).error(), SENDING_SENTENCE);
  core->booking.with([](Booking& b) { b.sending = false; });
  test->credentials->entries.clear();
  set_device_token(*core, std::nullopt);
  // An empty list still gets the pairing sentence, so the pairing is checked before the files are.
  EXPECT_EQ(add_booking_files(*core, {}).error(), NOT_PAIRED_SENTENCE);
}

TEST_F(Trip, ConfirmOpensUploadsClosesAndRecordsTheAnswer) {
  three_ready();
  // The trip is stored empty before the first activity entry of the close goes out.
  std::vector<std::string> stored_at_activity;
  test->app->watch_emits([&](std::string_view event) {
    // Records booking.json each time an activity event goes out, to show what was stored at that
    // moment.
    if (event == "activity") stored_at_activity.push_back(read_file(core->data_dir / "booking.json"));
  });
  auto view = confirm_booking(*core);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->sending);
  ASSERT_TRUE(sent());

  auto opened = service.requests("POST", api("/bookings"));
  ASSERT_EQ(opened.size(), 1u);
  // Opening the booking announces how many files will follow.
  EXPECT_EQ(opened[0].body, R"({"files":3})");
  auto uploads = service.requests("POST", api("/documents"));
  ASSERT_EQ(uploads.size(), 3u);
  std::string id = service.with_state([](ServiceState& s) { return s.bookings.at(0).id; });
  for (const auto& upload : uploads) {
    // Each upload names the opened booking and marks itself as manual.
    EXPECT_EQ(upload.part("booking")->data, id);
    EXPECT_EQ(upload.part("source")->data, "manual");
  }
  EXPECT_EQ(upload_names(), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
  EXPECT_EQ(service.requests("POST", api("/bookings/*/close")).size(), 1u);

  {
    auto state = core->state.lock();
    ASSERT_GE(state->activity.size(), 3u);
    EXPECT_EQ(state->activity[0].file_name, "a.pdf");
    EXPECT_EQ(state->activity[1].file_name, "b.pdf");
    EXPECT_EQ(state->activity[2].file_name, "c.pdf");
    EXPECT_EQ(state->activity[0].status, TransferStatus::attached);
    // The sent count and last transfer time are updated with the activity entries.
    EXPECT_EQ(state->settings.stats.sent, 3u);
    EXPECT_TRUE(state->settings.last_transfer_at);
  }
  EXPECT_EQ(read_file(core->data_dir / "booking.json"), "{\n  \"files\": [],\n  \"serverId\": null,\n  \"error\": null\n}");
  ASSERT_FALSE(stored_at_activity.empty());
  // The first activity event already saw the emptied trip on disk.
  EXPECT_EQ(stored_at_activity[0], read_file(core->data_dir / "booking.json"));
  Booking b = booking();
  ASSERT_TRUE(b.last_result);
  // The trip is emptied but keeps the service's answer. A new trip is queued for the pages.
  EXPECT_EQ(b.last_result->status, TransferStatus::created);
  EXPECT_TRUE(b.last_result->trip);
  EXPECT_EQ(core->new_trips.lock()->size(), 1u);
  // The copies of the sent documents are removed in the background, so the test waits for the
  // folder to empty.
  EXPECT_TRUE(eventually([&] { return fs::is_empty(core->data_dir / "booking"); }));
}

TEST_F(Trip, ATripClosedAfterThePairingWasForgottenIsNotRecorded) {
  three_ready();
  // The service holds the close's answer until the computer is paired anew.
  auto held = std::make_shared<std::promise<void>>();
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  // The hook runs on the service's request handling and blocks the close until the promise is set,
  // so the pairing can be replaced in between.
  service.on_request([held = held->get_future().share(), arrived](const Request& request, const Reply&) {
    if (!request.path.ends_with("/close")) return;
    *arrived = true;
    held.wait();
  });
  ASSERT_TRUE(confirm_booking(*core));
  ASSERT_TRUE(eventually([&] { return arrived->load(); }));
  // The pairing is forgotten and renewed while the close is still held, and the events so far are
  // cleared before the answer is released.
  forget_pairing(*core);
  token = pair_with_service();
  test->app->clear_events();
  held->set_value();
  ASSERT_TRUE(sent());
  service.on_request(nullptr);

  Booking b = booking();
  EXPECT_TRUE(b.files.empty());
  EXPECT_FALSE(b.last_result) << "the dock would show the other agency's trip";
  auto state = core->state.lock();
  EXPECT_TRUE(state->activity.empty());
  EXPECT_EQ(state->settings.stats.sent, 0u);
  EXPECT_FALSE(state->settings.last_transfer_at);
  EXPECT_TRUE(test->app->payloads("activity").empty());
  EXPECT_TRUE(test->app->payloads("new-trip").empty());
  EXPECT_TRUE(test->notifier->shown().empty());
}

TEST_F(Trip, ACutConnectionKeepsTheBookingAndTheNextConfirmSendsTheRest) {
  three_ready();
  std::atomic<int> uploads{0};
  service.on_request([&](const Request& request, const Reply&) {
    // The first upload goes through, and every request after it finds the service unreachable.
    if (request.path == api("/documents") && ++uploads == 1) service.set_unreachable(true);
  });
  ASSERT_TRUE(confirm_booking(*core));
  ASSERT_TRUE(sent());
  Booking b = booking();
  EXPECT_TRUE(b.server_id);
  EXPECT_EQ(b.error, OFFLINE_SENTENCE);
  // Files already uploaded stay sent, and the rest stay ready for the next confirm.
  EXPECT_EQ(b.files[0].state, BookingFileState::sent);
  EXPECT_EQ(b.files[1].state, BookingFileState::ready);
  EXPECT_EQ(b.files[2].state, BookingFileState::ready);
  EXPECT_FALSE(core->online.load());

  service.on_request(nullptr);
  service.set_unreachable(false);
  service.clear_log();
  ASSERT_TRUE(confirm_booking(*core));
  ASSERT_TRUE(sent());
  // The kept server_id is used again, so no new booking is opened and only the two remaining files
  // are uploaded.
  EXPECT_TRUE(service.requests("POST", api("/bookings")).empty()) << "the open booking is used again";
  EXPECT_EQ(upload_names(), (std::vector<std::string>{"b.pdf", "c.pdf"}));
  EXPECT_EQ(service.requests("POST", api("/bookings/*/close")).size(), 1u);
  EXPECT_TRUE(booking().files.empty());
}

TEST_F(Trip, ALostBookingGoesBackToReadyAndIsThrownAwayOnTheService) {
  three_ready();
  // A 404 on close means the booking is gone. Its message becomes the trip's error.
  service.script("POST", api("/bookings/*/close"), Reply::error(404, "Die Buchung ist nicht mehr offen."));
  ASSERT_TRUE(confirm_booking(*core));
  ASSERT_TRUE(sent());
  Booking b = booking();
  EXPECT_FALSE(b.server_id);
  EXPECT_EQ(b.error, "Die Buchung ist nicht mehr offen.");
  for (const auto& f : b.files) EXPECT_EQ(f.state, BookingFileState::ready);
  std::string old_id = service.with_state([](ServiceState& s) { return s.bookings.at(0).id; });
  // The old booking is deleted in the background. wait_for_requests allows up to 20 s for it.
  ASSERT_TRUE(service.wait_for_requests("DELETE", api("/bookings/*"), 1, 20s));
  EXPECT_EQ(service.requests("DELETE", api("/bookings/*")).at(0).path, api("/bookings/" + old_id));

  // The next confirmation opens a new booking counting every file.
  ASSERT_TRUE(confirm_booking(*core));
  ASSERT_TRUE(sent());
  // The new booking counts all three files, because every one went back to ready.
  EXPECT_EQ(service.requests("POST", api("/bookings")).back().body, R"({"files":3})");
  EXPECT_TRUE(booking().files.empty());
}

TEST_F(Trip, ABookingIdThatCannotStandInAPathIsAnUnexpectedAnswer) {
  three_ready();
  // An id containing path parts is not used to build any request.
  service.script("POST", api("/bookings"), Reply::json(200, R"({"id":"../../trips/x"})"));
  ASSERT_TRUE(confirm_booking(*core));
  ASSERT_TRUE(sent());
  Booking b = booking();
  EXPECT_FALSE(b.server_id);
  EXPECT_EQ(b.error, UNEXPECTED_SENTENCE);
  EXPECT_TRUE(service.requests("POST", api("/documents")).empty());

  // One read back from booking.json is not sent on either.
  core->booking.with([](Booking& booking) { booking.server_id = "a/b"; });
  ASSERT_TRUE(confirm_booking(*core));
  ASSERT_TRUE(sent());
  EXPECT_EQ(booking().error, UNEXPECTED_SENTENCE);
  EXPECT_TRUE(service.requests("POST", api("/documents")).empty());
  ASSERT_TRUE(discard_booking(*core));
  // Gives any background delete time to arrive before checking that none was sent.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(service.requests("DELETE", api("/bookings/*")).empty());
}

TEST_F(Trip, ConfirmAndDiscardRefusals) {
  // An empty trip cannot be confirmed.
  EXPECT_EQ(confirm_booking(*core).error(), "Bitte ziehen Sie zuerst die Unterlagen der Reise hierher.");
  core->booking.with([](Booking& b) {
    b.files.push_back({"1", "a.pdf", BookingFileState::checking, std::nullopt, std::nullopt, std::nullopt, false});
  });
  EXPECT_EQ(confirm_booking(*core).error(), "Bitte warten Sie, bis alle Dateien geprüft sind.");
  core->booking.with([](Booking& b) { b.sending = true; });
  EXPECT_EQ(confirm_booking(*core).error(), SENDING_SENTENCE);
  // Discarding is refused while a send runs, just as confirming is.
  EXPECT_EQ(discard_booking(*core).error(), SENDING_SENTENCE);
  core->booking.with([](Booking& b) { b.sending = false; });

  // Without a server id the service is not told.
  auto view = discard_booking(*core);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->files.empty());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(service.requests("DELETE", api("/bookings/*")).empty());

  set_device_token(*core, std::nullopt);
  EXPECT_EQ(confirm_booking(*core).error(), NOT_PAIRED_SENTENCE);
}

TEST_F(Trip, DiscardingAnOpenBookingThrowsItAwayOnTheService) {
  three_ready();
  // A 503 on close leaves the booking open, so server_id stays set.
  service.script("POST", api("/bookings/*/close"), Reply::error(503, std::nullopt));
  ASSERT_TRUE(confirm_booking(*core));
  ASSERT_TRUE(sent());
  auto id = booking().server_id;
  ASSERT_TRUE(id);
  ASSERT_TRUE(discard_booking(*core));
  ASSERT_TRUE(service.wait_for_requests("DELETE", api("/bookings/*"), 1, 20s));
  EXPECT_EQ(service.requests("DELETE", api("/bookings/*")).at(0).path, api("/bookings/" + *id));
  // Discarding forgets the server id and empties the trip once the delete has been sent.
  EXPECT_FALSE(booking().server_id);
  EXPECT_TRUE(booking().files.empty());
}

}  // namespace
}  // namespace brelvano::testing
