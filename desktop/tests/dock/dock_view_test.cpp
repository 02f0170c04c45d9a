// The dock page's model: which documents are pre-ticked, kept or already handed over,
// how the trip's files are named, the JSON the page gets, and the commands that read
// the view and open and close the list.
#include "dock/dock_view.hpp"

#include <gtest/gtest.h>

#include <map>

#include "app/core.hpp"
#include "commands/command_call.hpp"
#include "dock/document_names.hpp"
#include "support/test_support.hpp"

namespace brelvano::testing {
namespace {

// Builds an invoice row, kind "Rechnung", number "R-1", created 05.02.2025, with the given
// description; `selected` stands for a tick set in the booking program.
AuftragDocument document(std::string description, bool selected = false) {
  return {"Rechnung", "R-1", std::move(description), "05.02.2025", selected};
}

// Wraps the documents in a reading of order "4711" by default. The remaining geometry and numeric
// fields are fixed values shared by every case here.
DocumentsReading reading_of(std::vector<AuftragDocument> documents, std::string auftrag = "4711") {
  return {std::move(auftrag), std::move(documents), {10, 276, 900, 240}, Rect{442, 526, 150, 28}, 0x100, {0, 0, 1000, 700}};
}

// Every file made here is ready and gets id "id-" plus its name. Two files of one name therefore
// collide on id unless a test sets its own, as v7 and hand do below.
BookingFile file(std::string name, std::optional<std::string> source = std::nullopt) {
  BookingFile f;
  f.id = "id-" + name;
  f.file_name = std::move(name);
  f.source = std::move(source);
  f.state = BookingFileState::ready;
  return f;
}

// Each case passes through `same_document_name`, which drops HTML tags and runs of spaces from the
// description. It accepts a name ending in ".pdf" or ".PDF", optionally preceded by one more
// lower-case ".pdf", and compares the rest case-sensitively.
TEST(DockView, DocumentNamesMatchWithTheirPdfEndings) {
  struct Case {
    std::string description;
    std::string name;
    bool same;
  };
  for (const Case& c : std::vector<Case>{
           {"Rechnung", "Rechnung.pdf", true},
           {"Rechnung", "Rechnung.PDF", true},
           {"Rechnung", "Rechnung.pdf.pdf", true},
           {"Rechnung", "Rechnung.pdf.PDF", true},
           {"Rechnung", "Rechnung.Pdf", false},
           {"Rechnung", "Rechnung", false},
           {"Rechnung", "rechnung.pdf", false},  // letters match in case
           {"<html>Rechnung <b>Flug</b>  Palma</html>", "Rechnung Flug Palma.pdf", true},
           {"Rechnung Flug", "Rechnung  Flug.pdf", true},
           {"", ".pdf", true},
           {"Rechnung", "Rechnung.PDF.pdf", false},  // only a lower-case ".pdf" goes a second time
       })
    EXPECT_EQ(same_document_name(c.description, c.name), c.same) << c.description << " / " << c.name;

  // Surrounding spaces are trimmed, then ".PDF" and then ".pdf" are removed. A mixed-case ".Pdf"
  // stays, and a bare ".pdf" leaves the empty string, which is why the "" / ".pdf" case above
  // matches.
  EXPECT_EQ(strip_pdf_suffix("  Reiseplan.pdf.PDF "), "Reiseplan");
  EXPECT_EQ(strip_pdf_suffix("Reiseplan.Pdf"), "Reiseplan.Pdf");
  EXPECT_EQ(strip_pdf_suffix(".pdf"), "");
}

// No tick is given here, so these vouchers are chosen only where a test ticks them or the view
// picks them itself.
AuftragDocument voucher(std::string number) { return {"Voucher", std::move(number), "Hotelvoucher", "07.02.2025"}; }
// Carries the same kind, number, description and date as `voucher(number)`, so the mark fits that
// voucher's row in the order given (4711 unless stated).
RowMark voucher_row(std::string number, std::string auftrag = "4711") {
  return {std::move(auftrag), "Voucher", std::move(number), "Hotelvoucher", "07.02.2025"};
}
// The content hash that a row of `dock.taken` can prove a file by.
BookingFile with_key(BookingFile f, std::string sha256) {
  f.sha256 = std::move(sha256);
  return f;
}

// Binds the file to a row, which is what reads as taken by the dock for that row.
BookingFile kept_for(BookingFile f, RowMark row) {
  f.row = std::move(row);
  return f;
}

// Files that went are kept only as `row_proofs`, so a sent mark can rest only on what those proofs
// carry.
Booking trip_of(std::vector<BookingFile> files, std::vector<BookingFile> went = {}) {
  Booking booking;
  booking.files = std::move(files);
  booking.went = row_proofs(went);
  return booking;
}

TEST(DockView, ChosenFollowsTheTicksAndTheTrip) {
  struct Case {
    std::string what;
    std::vector<AuftragDocument> documents;
    std::vector<BookingFile> files;
    std::vector<bool> chosen;
  };
  // Identifies the same row `document("A")` produces in order 4711, so the kept case below hits
  // the first document.
  const RowMark first{"4711", "Rechnung", "R-1", "A", "05.02.2025"};
  // The cases cover several rules. A lone unticked document is chosen only while the trip has no
  // file, and with two rows only the booking program's tick chooses. A row proven kept is not
  // chosen even when ticked, and a file merely named like a ticked row changes nothing.
  for (const Case& c : std::vector<Case>{
           {"one document, nothing ticked, no files: it is meant", {document("Voucher")}, {}, {true}},
           {"one document with a file in the trip", {document("Voucher")}, {file("x.pdf")}, {false}},
           {"two documents, nothing ticked", {document("A"), document("B")}, {}, {false, false}},
           {"ticked in the booking program", {document("A", true), document("B")}, {}, {true, false}},
           {"a kept document is never chosen", {document("A", true), document("B")}, {kept_for(file("A.pdf"), first)},
            {false, false}},
           {"a file named like a ticked document keeps nothing", {document("A", true)}, {file("A.pdf")}, {true}},
       }) {
    // Only the reading is set; every other dock field keeps its default.
    DockState dock;
    dock.reading = reading_of(c.documents);
    DockView view = dock_view_of(dock, trip_of(c.files));
    // Fatal, so the loop below never reads past `c.chosen`.
    ASSERT_EQ(view.documents.size(), c.documents.size()) << c.what;
    for (std::size_t i = 0; i < c.documents.size(); ++i)
      EXPECT_EQ(view.documents[i].chosen, c.chosen[i]) << c.what << " #" << i;
  }
}

// An order with two hotels has two rows of one description, whose PDFs the booking
// program writes under one name. A row reads kept (or sent) only when a file of the
// trip (or one that went) is proven to be its document: the dock took it for that row,
// or its content is that of a PDF the dock took for the row. A name proves nothing.
TEST(DockView, KeptAndSentOnlyByProof) {
  struct Case {
    std::string what;
    std::vector<AuftragDocument> documents;
    std::vector<BookingFile> files;
    std::vector<bool> marked;
  };
  // The two vouchers' PDFs as the dock took them, and a file added in the main window.
  BookingFile v3 = with_key(file("Hotelvoucher.pdf", "/tmp/Hotelvoucher.pdf"), "sha-v3");
  // Same name and source as v3 but a different hash, so only its key or its row mark can tell the
  // two vouchers apart.
  BookingFile v7 = with_key(file("Hotelvoucher.pdf", "/tmp/Hotelvoucher.pdf"), "sha-v7");
  v7.id = "id-v7";
  // A file from another folder whose hash the dock never took, so nothing ties it to a row.
  BookingFile hand = with_key(file("Hotelvoucher.pdf", "/home/anna/Hotelvoucher.pdf"), "sha-hand");
  hand.id = "id-hand";
  // No hash yet and still being checked, so it can prove nothing.
  BookingFile checking = file("Hotelvoucher.pdf", "/home/anna/Hotelvoucher.pdf");
  checking.state = BookingFileState::checking;
  // `one` lacks the V-7 row, so a mark for V-7 then points at a row the reading does not show.
  const std::vector<AuftragDocument> one{document("Rechnung"), voucher("V-3")};
  const std::vector<AuftragDocument> two{document("Rechnung"), voucher("V-3"), voucher("V-7")};
  // In the last case v7 has no row mark; its hash "sha-v7" equals what `dock.taken` records for
  // V-7, so the third row is marked. A mark for order 4712 fails against the reading's 4711.
  for (const Case& c : std::vector<Case>{
           {"kept from the dock, a second hotel added since", two, {kept_for(v3, voucher_row("V-3"))},
            {false, true, false}},
           {"both kept, the first removed in the main window", two, {kept_for(v7, voucher_row("V-7"))},
            {false, false, true}},
           {"kept for a row that is gone", one, {kept_for(v7, voucher_row("V-7"))}, {false, false}},
           {"kept for the same row of another order", two, {kept_for(hand, voucher_row("V-3", "4712"))},
            {false, false, false}},
           {"added by hand, the order has one row of its name", one, {hand}, {false, false}},
           {"added by hand, two rows of its name", two, {hand}, {false, false, false}},
           {"added by hand and still being checked", two, {checking}, {false, false, false}},
           {"added by hand beside the one the dock kept", two, {hand, kept_for(v3, voucher_row("V-3"))},
            {false, true, false}},
           {"with the content the dock took for the second row", two, {v7}, {false, false, true}},
       }) {
    DockState dock;
    dock.reading = reading_of(c.documents);
    // Pairs each voucher row with the hash of the PDF the dock took for it, which gives the
    // content proof every case checks against.
    dock.taken = {{voucher_row("V-3"), "sha-v3"}, {voucher_row("V-7"), "sha-v7"}};
    // The same files are used once as the trip's files and once as files that went. Each view may
    // set only its own flag, never the other.
    DockView kept = dock_view_of(dock, trip_of(c.files));
    DockView sent = dock_view_of(dock, trip_of({}, c.files));
    ASSERT_EQ(kept.documents.size(), c.marked.size()) << c.what;
    for (std::size_t i = 0; i < c.marked.size(); ++i) {
      EXPECT_EQ(kept.documents[i].kept, c.marked[i]) << c.what << " #" << i;
      EXPECT_FALSE(kept.documents[i].sent) << c.what << " #" << i;
      EXPECT_EQ(sent.documents[i].sent, c.marked[i]) << c.what << " #" << i;
      EXPECT_FALSE(sent.documents[i].kept) << c.what << " #" << i;
    }
  }
}

TEST(DockView, ThePageGetsTheViewWithItsKeysInOrder) {
  DockState dock;
  dock.reading = reading_of({document("Voucher")});
  dock.open = true;
  dock.phase = DockPhase::failed;
  dock.message = "Das hat nicht geklappt.";
  // Serialized under "Reiseplan", stripped by the PDF-ending rule, while the id keeps the full
  // name.
  BookingFile kept = file("Reiseplan.pdf.PDF");
  kept.state = BookingFileState::refused;
  kept.message = "Das ist keine Reiseunterlage.";
  kept.overridable = true;
  // Keys appear in a fixed order: auftrag, documents, kept, open, phase, message, result. An unset
  // result or message becomes null.
  EXPECT_EQ(serialize_dock_view(dock_view_of(dock, trip_of({kept}))),
            R"({"auftrag":"4711","documents":[{"description":"Voucher","kind":"Rechnung","number":"R-1",)"
            R"("created":"05.02.2025","chosen":false,"sent":false,"kept":false}],"kept":[{"id":"id-Reiseplan.pdf.PDF",)"
            R"("name":"Reiseplan","state":"refused","message":"Das ist keine Reiseunterlage.","overridable":true}],)"
            R"("open":true,"phase":"failed","message":"Das hat nicht geklappt.","result":null})");

  DockState done;
  // A default state with only a result gives an empty auftrag, no rows, phase "idle" and false for
  // open. Trip fields left unset serialize as null.
  done.result = HandOverResult{TransferStatus::created, Trip{"trip-1", "Mallorca"}, std::nullopt, "Angelegt.", 2};
  EXPECT_EQ(serialize_dock_view(dock_view_of(done, Booking{})),
            R"({"auftrag":"","documents":[],"kept":[],"open":false,"phase":"idle","message":null,)"
            R"("result":{"status":"created","trip":{"id":"trip-1","title":"Mallorca","destination":null,)"
            R"("startDate":null,"accessCode":null,"hasEmail":null,"email":null},"draftId":null,)"
            R"("message":"Angelegt.","documents":2}})");
}

class DockCommands : public ::testing::Test {
 protected:
  TempDir dir;
  LogCapture log;
  TestCore t{dir / "data", 0.01};

  // Picks from the app's recorded events only those named "dock", the pushes the page receives.
  std::vector<RecordedEvent> dock_events() {
    std::vector<RecordedEvent> found;
    for (auto& event : t.app->events())
      if (event.name == "dock") found.push_back(event);
    return found;
  }
};

TEST_F(DockCommands, OpenWorksOnlyWithAReadingAndNoHandOverRunning) {
  // No reading yet, so the call answers null and leaves the dock shut, with no event and no log
  // line.
  EXPECT_EQ(call(t, "dock_open").value(), "null");
  EXPECT_FALSE(t.core->dock->lock()->open);  // nothing read yet
  EXPECT_TRUE(dock_events().empty());
  EXPECT_EQ(log.text().find("dock: list opened"), std::string::npos);

  // While a hand-over is collecting or sending, a reading alone is not enough to open the list.
  for (DockPhase busy : {DockPhase::collecting, DockPhase::sending}) {
    t.core->dock->with([&](DockState& dock) {
      dock.reading = reading_of({document("Voucher")});
      dock.phase = busy;
    });
    EXPECT_EQ(call(t, "dock_open").value(), "null");
    EXPECT_FALSE(t.core->dock->lock()->open);
  }

  // A failed hand-over does not keep the list shut: it opens on the stop message.
  t.core->dock->with([](DockState& dock) {
    dock.phase = DockPhase::failed;
    dock.message = "Das hat nicht geklappt.";
    // Set so the test can see that opening clears it.
    dock.fitted_height = 200;
  });
  EXPECT_EQ(call(t, "dock_open").value(), "null");
  // Copied so the fields are read without holding the dock's lock.
  auto dock = t.core->dock->copy();
  EXPECT_TRUE(dock.open);
  EXPECT_FALSE(dock.fitted_height);  // measured again by the page
  // Exactly one push to the page, sent to the "dock" window.
  ASSERT_EQ(dock_events().size(), 1u);
  EXPECT_EQ(dock_events()[0].window, "dock");
  EXPECT_NE(dock_events()[0].payload.find(R"("open":true,"phase":"failed")"), std::string::npos);
  EXPECT_NE(log.text().find("[brelvano_connect_lib::dock][INFO] dock: list opened"), std::string::npos);
  EXPECT_EQ(t.app->posted_count(), 1u);  // the placement, for the UI thread
}

TEST_F(DockCommands, CloseClearsTheChoiceAndTheResultAndMarksItsTripSeen) {
  // Closing a dock that is already shut is a no-op.
  EXPECT_EQ(call(t, "dock_close").value(), "null");
  EXPECT_TRUE(dock_events().empty());
  EXPECT_FALSE(t.core->dock_wake.pending());  // closed already: no event, no wake-up

  // The result below refers to this same trip, "trip-9", so closing must also take it off
  // `new_trips`.
  ActivityItem trip_item{"a1", "2025-03-14T09:26:53Z", "x.pdf", TransferStatus::created, "ok", Trip{"trip-9", "Rom"}};
  t.core->new_trips.with([&](auto& trips) { trips.push_back(trip_item); });
  t.core->dock->with([](DockState& dock) {
    dock.reading = reading_of({document("Voucher")});
    dock.open = true;
    dock.phase = DockPhase::failed;
    dock.message = "Das hat nicht geklappt.";
    dock.fitted_height = 150;
    dock.result = HandOverResult{TransferStatus::created, Trip{"trip-9", "Rom"}, std::nullopt, "ok", 1};
  });
  // Closing resets the list to idle: the open flag, result, fitted height and message are cleared.
  // The reading stays, the trip is marked seen, the wake-up is raised and the page gets one event.
  EXPECT_EQ(call(t, "dock_close").value(), "null");
  auto dock = t.core->dock->copy();
  EXPECT_FALSE(dock.open);
  EXPECT_FALSE(dock.result);
  EXPECT_FALSE(dock.fitted_height);
  EXPECT_EQ(dock.phase, DockPhase::idle);
  EXPECT_FALSE(dock.message);
  EXPECT_TRUE(dock.reading);  // the order stays
  EXPECT_TRUE(t.core->new_trips.lock()->empty());
  EXPECT_TRUE(t.core->dock_wake.pending());
  ASSERT_EQ(dock_events().size(), 1u);
  EXPECT_NE(dock_events()[0].payload.find(R"("open":false,"phase":"idle","message":null,"result":null)"),
            std::string::npos);
}

TEST_F(DockCommands, ViewAnswersTheCurrentViewAndChangesNothing) {
  t.core->dock->with([](DockState& dock) { dock.reading = reading_of({document("Voucher")}); });
  auto answer = call(t, "dock_view");
  // The answer equals the serialized `build_dock_view` of the core, with no event and no posted
  // task, so reading the view has no side effects.
  EXPECT_EQ(answer.value(), serialize_dock_view(build_dock_view(*t.core)));
  EXPECT_NE(answer.json.find(R"("auftrag":"4711")"), std::string::npos);
  EXPECT_TRUE(dock_events().empty());
  EXPECT_EQ(t.app->posted_count(), 0u);
}

}  // namespace
}  // namespace brelvano::testing
