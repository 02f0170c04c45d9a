// The dock page's model: which documents are pre-ticked, kept or already handed over,
// how the trip's files are named, the JSON the page gets, and the commands that read
// the view and open and close the list.
#include "dock/dock_view.hpp"

#include <gtest/gtest.h>

#include "app/core.hpp"
#include "commands/command_call.hpp"
#include "support/test_support.hpp"

namespace brelvano::testing {
namespace {

AuftragDocument document(std::string description, bool selected = false) {
  return {"Rechnung", "R-1", std::move(description), "05.02.2025", selected};
}

DocumentsReading reading_of(std::vector<AuftragDocument> documents, std::string auftrag = "4711") {
  return {std::move(auftrag), std::move(documents), {10, 276, 900, 240}, Rect{442, 526, 150, 28}, 0x100, {0, 0, 1000, 700}};
}

BookingFile file(std::string name, std::optional<std::string> source = std::nullopt) {
  BookingFile f;
  f.id = "id-" + name;
  f.file_name = std::move(name);
  f.source = std::move(source);
  f.state = BookingFileState::ready;
  return f;
}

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

  EXPECT_EQ(strip_pdf_suffix("  Reiseplan.pdf.PDF "), "Reiseplan");
  EXPECT_EQ(strip_pdf_suffix("Reiseplan.Pdf"), "Reiseplan.Pdf");
  EXPECT_EQ(strip_pdf_suffix(".pdf"), "");
}

TEST(DockView, AFileIsMatchedByTheLastPartOfItsSourceElseByItsName) {
  std::vector<BookingFile> files{file("anders.pdf", "C:\\Bewotec\\tmp\\Hotelvoucher.pdf"),
                                 file("Reiseplan.pdf", "/home/anna/Downloads/x.pdf"), file("Rechnung.pdf")};
  EXPECT_TRUE(match_document_file("Hotelvoucher", files));
  EXPECT_FALSE(match_document_file("anders", files));  // its source names it otherwise
  EXPECT_FALSE(match_document_file("Reiseplan", files));
  EXPECT_TRUE(match_document_file("Rechnung", files));
}

TEST(DockView, ChosenKeptAndSentFollowTheTripAndTheHandOvers) {
  struct Case {
    std::string what;
    std::vector<AuftragDocument> documents;
    std::vector<BookingFile> files;
    std::vector<bool> chosen;
    std::vector<bool> kept;
  };
  for (const Case& c : std::vector<Case>{
           {"one document, nothing ticked, no files: it is meant", {document("Voucher")}, {}, {true}, {false}},
           {"one document with a file in the trip", {document("Voucher")}, {file("x.pdf")}, {false}, {false}},
           {"two documents, nothing ticked", {document("A"), document("B")}, {}, {false, false}, {false, false}},
           {"ticked in the booking program", {document("A", true), document("B")}, {}, {true, false}, {false, false}},
           {"a kept document is never chosen", {document("A", true), document("B")}, {file("A.pdf")},
            {false, false}, {true, false}},
           {"the one document is kept", {document("A")}, {file("A.PDF")}, {false}, {true}},
       }) {
    DockState dock;
    dock.reading = reading_of(c.documents);
    DockView view = dock_view_of(dock, c.files);
    ASSERT_EQ(view.documents.size(), c.documents.size()) << c.what;
    for (std::size_t i = 0; i < c.documents.size(); ++i) {
      EXPECT_EQ(view.documents[i].chosen, c.chosen[i]) << c.what << " #" << i;
      EXPECT_EQ(view.documents[i].kept, c.kept[i]) << c.what << " #" << i;
    }
  }

  DockState dock;
  dock.reading = reading_of({document("<b>Rechnung</b>"), document("Voucher")}, "4712");
  dock.handed_over = {{"4712", "Rechnung"}, {"4711", "Voucher"}};
  DockView view = dock_view_of(dock, {});
  EXPECT_TRUE(view.documents[0].sent);    // by its plain description
  EXPECT_FALSE(view.documents[1].sent);   // handed over from another order
}

TEST(DockView, ThePageGetsTheViewWithItsKeysInOrder) {
  DockState dock;
  dock.reading = reading_of({document("Voucher")});
  dock.open = true;
  dock.phase = DockPhase::failed;
  dock.message = "Das hat nicht geklappt.";
  BookingFile kept = file("Reiseplan.pdf.PDF");
  kept.state = BookingFileState::refused;
  kept.message = "Das ist keine Reiseunterlage.";
  kept.overridable = true;
  EXPECT_EQ(serialize_dock_view(dock_view_of(dock, {kept})),
            R"({"auftrag":"4711","documents":[{"description":"Voucher","kind":"Rechnung","number":"R-1",)"
            R"("created":"05.02.2025","chosen":false,"sent":false,"kept":false}],"kept":[{"id":"id-Reiseplan.pdf.PDF",)"
            R"("name":"Reiseplan","state":"refused","message":"Das ist keine Reiseunterlage.","overridable":true}],)"
            R"("open":true,"phase":"failed","message":"Das hat nicht geklappt.","result":null})");

  DockState done;
  done.result = HandOverResult{TransferStatus::created, Trip{"trip-1", "Mallorca"}, std::nullopt, "Angelegt.", 2};
  EXPECT_EQ(serialize_dock_view(dock_view_of(done, {})),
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

  std::vector<RecordedEvent> dock_events() {
    std::vector<RecordedEvent> found;
    for (auto& event : t.app->events())
      if (event.name == "dock") found.push_back(event);
    return found;
  }
};

TEST_F(DockCommands, OpenWorksOnlyWithAReadingAndNoHandOverRunning) {
  EXPECT_EQ(call(t, "dock_open").value(), "null");
  EXPECT_FALSE(t.core->dock.lock()->open);  // nothing read yet
  EXPECT_TRUE(dock_events().empty());
  EXPECT_EQ(log.text().find("dock: list opened"), std::string::npos);

  for (DockPhase busy : {DockPhase::collecting, DockPhase::sending}) {
    t.core->dock.with([&](DockState& dock) {
      dock.reading = reading_of({document("Voucher")});
      dock.phase = busy;
    });
    EXPECT_EQ(call(t, "dock_open").value(), "null");
    EXPECT_FALSE(t.core->dock.lock()->open);
  }

  // A failed hand-over does not keep the list shut: it opens on the stop message.
  t.core->dock.with([](DockState& dock) {
    dock.phase = DockPhase::failed;
    dock.message = "Das hat nicht geklappt.";
    dock.fitted_height = 200;
  });
  EXPECT_EQ(call(t, "dock_open").value(), "null");
  auto dock = t.core->dock.copy();
  EXPECT_TRUE(dock.open);
  EXPECT_FALSE(dock.fitted_height);  // measured again by the page
  ASSERT_EQ(dock_events().size(), 1u);
  EXPECT_EQ(dock_events()[0].window, "dock");
  EXPECT_NE(dock_events()[0].payload.find(R"("open":true,"phase":"failed")"), std::string::npos);
  EXPECT_NE(log.text().find("[brelvano_connect_lib::dock][INFO] dock: list opened"), std::string::npos);
  EXPECT_EQ(t.app->posted_count(), 1u);  // the placement, for the UI thread
}

TEST_F(DockCommands, CloseClearsTheChoiceAndTheResultAndMarksItsTripSeen) {
  EXPECT_EQ(call(t, "dock_close").value(), "null");
  EXPECT_TRUE(dock_events().empty());
  EXPECT_FALSE(t.core->dock_wake.pending());  // closed already: no event, no wake-up

  ActivityItem trip_item{"a1", "2025-03-14T09:26:53Z", "x.pdf", TransferStatus::created, "ok", Trip{"trip-9", "Rom"}};
  t.core->new_trips.with([&](auto& trips) { trips.push_back(trip_item); });
  t.core->dock.with([](DockState& dock) {
    dock.reading = reading_of({document("Voucher")});
    dock.open = true;
    dock.phase = DockPhase::failed;
    dock.message = "Das hat nicht geklappt.";
    dock.fitted_height = 150;
    dock.result = HandOverResult{TransferStatus::created, Trip{"trip-9", "Rom"}, std::nullopt, "ok", 1};
  });
  EXPECT_EQ(call(t, "dock_close").value(), "null");
  auto dock = t.core->dock.copy();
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
  t.core->dock.with([](DockState& dock) { dock.reading = reading_of({document("Voucher")}); });
  auto answer = call(t, "dock_view");
  EXPECT_EQ(answer.value(), serialize_dock_view(build_dock_view(*t.core)));
  EXPECT_NE(answer.json.find(R"("auftrag":"4711")"), std::string::npos);
  EXPECT_TRUE(dock_events().empty());
  EXPECT_EQ(t.app->posted_count(), 0u);
}

}  // namespace
}  // namespace brelvano::testing
