// The stand-in bridge itself: what its fixtures expand to, how it hands out and
// takes back references, and the knobs the reader's tests rely on.
#include <gtest/gtest.h>

#include "standin.hpp"
#include "support/bridge_fixture.hpp"
#include "support/test_support.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

using namespace std::chrono_literals;
using bridge_standin::Call;
using bridge_standin::StandIn;
using bridge_standin::VirtualClock;
using nlohmann::json;
using testing::bridge_fixture;

struct Served {
  VirtualClock clock;
  std::shared_ptr<StandIn> standin;

  // The fixture goes through its JSON text, the same path a fixture file takes; a refused fixture
  // is recorded as a test failure that carries the parser's message.
  explicit Served(const json& fixture) {
    auto loaded = StandIn::parse(fixture.dump(), clock.time());
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    standin = *loaded;
  }

  // Each call asks for the frame context of the window anew and so hands out one more counted
  // reference. 1001 is the handle of the window in bridge_fixture, and the returned vm is dropped
  // because these tests pass vmID 7 directly.
  JavaObject root(WindowHandle window = 1001) {
    JavaVm vm = 0;
    JavaObject context = 0;
    EXPECT_EQ(standin->context_from_window(window, &vm, &context), 1);
    return context;
  }

  // Always asks with vmID 7, the VM the fixture's references are counted against, so a context
  // handed out under another vmID would be recorded as a misuse rather than read.
  AccessibleContextInfo info(JavaObject context) {
    AccessibleContextInfo out{};
    EXPECT_EQ(standin->context_info(7, context, &out), 1);
    return out;
  }
};

// The UTF-16 name is read up to its first zero character and turned into UTF-8 so it can be
// compared with plain string literals.
std::string name_of(const AccessibleContextInfo& info) {
  return utf16_to_utf8(std::u16string_view(info.name));
}

// Two requests for the same frame give two distinct handles, both counted against vmID 7, and a
// release drops the count by one. The second half makes four wrong calls and checks that each is
// refused or recorded, in the order made, with its own wording.
TEST(StandIn, EveryReferenceIsFreshAndCounted) {
  Served served(bridge_fixture());
  JavaObject a = served.root();
  JavaObject b = served.root();
  EXPECT_NE(a, b);
  EXPECT_EQ(served.standin->live_references(7), 2);
  served.standin->release(7, a);
  EXPECT_EQ(served.standin->live_references(7), 1);
  EXPECT_TRUE(served.standin->misuses().empty());

  AccessibleContextInfo info{};
  // a was released above, so reading it fails with 0 and is noted as use after release.
  EXPECT_EQ(served.standin->context_info(7, a, &info), 0);
  served.standin->release(7, a);
  // b is still live, but it is asked for under vmID 8 instead of the 7 it was handed out with.
  EXPECT_EQ(served.standin->context_info(8, b, &info), 0);
  // 99 was never handed out, so releasing it is noted as an unknown handle.
  served.standin->release(7, 99);
  auto misuses = served.standin->misuses();
  ASSERT_EQ(misuses.size(), 4u);
  EXPECT_NE(misuses[0].find("use after release"), std::string::npos);
  EXPECT_NE(misuses[1].find("double release"), std::string::npos);
  EXPECT_NE(misuses[2].find("used with vmID 8"), std::string::npos);
  EXPECT_NE(misuses[3].find("unknown handle"), std::string::npos);
}

// A compact table in the fixture, a header plus rows of cell texts, is expanded into a panel
// holding a scroll pane. The pane's first child is a viewport with the table, its second a header
// viewport, and each cell becomes a child of the table.
TEST(StandIn, CompactTablesExpandToPaneViewportsAndCells) {
  Served served(bridge_fixture());
  JavaObject root = served.root();
  JavaObject documents_panel = 0;
  // The documents table's cell of row 2, column 4 lies at (660, 470).
  ASSERT_EQ(served.standin->context_at(7, root, 660, 470, &documents_panel), 1);
  auto cell = served.info(documents_panel);
  EXPECT_EQ(name_of(cell), "07.02.2025");
  // Cells are numbered row by row over the seven columns: row 2, column 4 gives 2 * 7 + 4 = 18.
  EXPECT_EQ(cell.indexInParent, 2 * 7 + 4);
  EXPECT_EQ(utf16_to_utf8(cell.role_en_US), "label");

  JavaObject table = served.standin->parent(7, documents_panel);
  auto table_info = served.info(table);
  // 21 children: three rows of seven cells.
  EXPECT_EQ(table_info.childrenCount, 3 * 7);
  EXPECT_EQ(table_info.accessibleSelection, 1);
  EXPECT_GE(served.standin->selection_count(7, table), 0);
  // Column 0 of the documents table is expanded into check boxes, and a ticked cell carries
  // "checked" among its states.
  JavaObject check_box = served.standin->child(7, table, 0);
  auto box = served.info(check_box);
  EXPECT_EQ(utf16_to_utf8(box.role_en_US), "check box");
  EXPECT_NE(utf16_to_utf8(box.states_en_US).find("checked"), std::string::npos);
  JavaObject viewport = served.standin->parent(7, table);
  JavaObject pane = served.standin->parent(7, viewport);
  EXPECT_EQ(utf16_to_utf8(served.info(pane).role_en_US), "scroll pane");
  JavaObject panel = served.standin->parent(7, pane);
  EXPECT_EQ(name_of(served.info(panel)), "Dokumente");
  // The content panel's chain ends below the frame.
  EXPECT_EQ(served.standin->parent(7, panel), 0);
  // The pane's child 1 is the header viewport, while the table sits under the other viewport
  // reached above.
  JavaObject header_port = served.standin->child(7, pane, 1);
  JavaObject header = served.standin->child(7, header_port, 0);
  EXPECT_EQ(served.standin->selection_count(7, header), -1);
  EXPECT_EQ(name_of(served.info(served.standin->child(7, header, 3))), "Beschreibung");

  // Outside every panel the frame's own tree answers.
  JavaObject label = 0;
  // (20, 85) lies outside both panels, so the hit test falls back to the frame's tree and lands on
  // the order label.
  ASSERT_EQ(served.standin->context_at(7, root, 20, 85, &label), 1);
  EXPECT_EQ(name_of(served.info(label)), "Auftrag: 4711");
  JavaObject tab = 0;
  // A tab in the frame's top row answers with the role "page tab".
  ASSERT_EQ(served.standin->context_at(7, root, 250, 55, &tab), 1);
  EXPECT_EQ(name_of(served.info(tab)), "Auftrag: 4712");
  EXPECT_EQ(utf16_to_utf8(served.info(tab).role_en_US), "page tab");
}

// Wires one of each fixture knob and checks how each one counts. The delay skips one isJavaWindow
// call, then costs 4 s of virtual time once, and the failure makes the first
// getAccessibleContextFromHWND return 0. The hang covers vmID -2 from 1 s up to 2 s. The first
// change applies once five calls are made, the second once 3 s have passed.
TEST(StandIn, DelaysFailuresHangsAndChanges) {
  json fixture = bridge_fixture();
  fixture["delays"] = json::array({{{"call", "isJavaWindow"}, {"ms", 4000}, {"skip", 1}, {"count", 1}}});
  fixture["failures"] = json::array({{{"call", "getAccessibleContextFromHWND"}, {"count", 1}}});
  fixture["hangs"] = json::array({{{"vmID", -2}, {"fromMs", 1000}, {"toMs", 2000}}});
  fixture["changes"] = json::array({{{"afterCalls", 5}, {"window", 1001}, {"title", "Buchhaltung"}},
                                    {{"atMs", 3000}, {"window", 1001}, {"disabled", true}}});
  Served served(fixture);
  auto start = served.clock.now();
  EXPECT_EQ(served.standin->is_java_window(1001), 1);
  // The first call is the skipped one, so no time passes.
  EXPECT_EQ(served.clock.now(), start);
  EXPECT_EQ(served.standin->is_java_window(1001), 1);
  EXPECT_EQ(served.clock.now(), start + 4s);
  // The delay's count of 1 is used up, so the third call is free again.
  EXPECT_EQ(served.standin->is_java_window(1001), 1);
  EXPECT_EQ(served.clock.now(), start + 4s);

  JavaVm vm = 0;
  JavaObject context = 0;
  EXPECT_EQ(served.standin->context_from_window(1001, &vm, &context), 0);
  // title() leaves the call count alone. After the next call the count stands at five (three
  // isJavaWindow, two getAccessibleContextFromHWND), which is the point where the title change
  // applies.
  EXPECT_EQ(utf16_to_utf8(served.standin->title(1001)), "myJACK 7.4 - Auftrag");
  EXPECT_EQ(served.standin->context_from_window(1001, &vm, &context), 1);
  EXPECT_EQ(served.standin->calls(), 5u);
  EXPECT_EQ(served.standin->calls(Call::is_java_window), 3u);
  // Five calls made: what comes next sees the change.
  EXPECT_EQ(utf16_to_utf8(served.standin->title(1001)), "Buchhaltung");
  EXPECT_TRUE(served.standin->is_disabled(1001));  // 4 s passed

  // A vmID is hung as the sign-extended handle.
  Served hanging(fixture);
  // ~1 sets every bit but the lowest, which is -2 sign-extended to the handle's width.
  WindowHandle minus_two = ~WindowHandle{1};
  EXPECT_FALSE(hanging.standin->is_hung(minus_two));
  hanging.clock.advance(1s);
  EXPECT_TRUE(hanging.standin->is_hung(minus_two));
  // The same -2 zero-extended from 32 bits does not match.
  EXPECT_FALSE(hanging.standin->is_hung(0xFFFFFFFEu));
  hanging.clock.advance(1s);
  // At 2000 ms the hang is over, so its end is exclusive.
  EXPECT_FALSE(hanging.standin->is_hung(minus_two));
}

TEST(StandIn, BadFixturesAreRefused) {
  for (std::string text : {"{", R"({"windows":[{"vmID":1}]})",
                           R"({"windows":[{"handle":1,"panels":[{"table":{"rect":[0,0,10,10],"header":["a"],"rows":[["a","b"]]}}]}]})",
                           R"({"delays":[{"call":"getEverything","ms":1}]})", R"({"changes":[{"window":1}]})"}) {
    VirtualClock clock;
    EXPECT_FALSE(StandIn::parse(text, clock.time())) << text;
  }
}

TEST(StandIn, TheSharedLibraryServesTheFixtureOfItsEnvironment) {
  testing::TempDir dir;
  auto library = dir / "bridge.so";
  std::filesystem::copy_file(BRELVANO_BRIDGE_LIBRARY, library);
  json fixture = bridge_fixture();
  fixture["scale"] = 0.001;
  testing::write_file(dir / "fixture.json", fixture.dump());
  testing::ScopedEnv env(bridge_standin::FIXTURE_VARIABLE, (dir / "fixture.json").string());

  auto calls = load_bridge_library(library);
  ASSERT_TRUE(calls);
  EXPECT_EQ(bridge_standin::library_standin(library), nullptr);
  calls->Windows_run();
  auto standin = bridge_standin::library_standin(library);
  ASSERT_TRUE(standin);
  EXPECT_EQ(calls->isJavaWindow(1001), 1);
  JavaVm vm = 0;
  JavaObject root = 0;
  ASSERT_EQ(calls->getAccessibleContextFromHWND(1001, &vm, &root), 1);
  // The vm reported through the entry point is the fixture's vmID 7.
  EXPECT_EQ(vm, 7);
  EXPECT_EQ(standin->live_references(7), 1);
  calls->releaseJavaObject(vm, root);
  EXPECT_EQ(standin->live_references(7), 0);
  // Windows_run, isJavaWindow, getAccessibleContextFromHWND and releaseJavaObject make four calls
  // through the library.
  EXPECT_EQ(standin->calls(), 4u);

  // Not a bridge: a library without the entry points.
  EXPECT_FALSE(load_bridge_library(dir / "missing.so"));
  // A file that exists but is not a shared library is refused like a missing one.
  testing::write_file(dir / "empty.so", "not a library");
  EXPECT_FALSE(load_bridge_library(dir / "empty.so"));
}

// The stand-in booking program rewrites its fixture (by rename) as its window changes;
// with "reload" the library takes each new file as a change of the windows.
TEST(StandIn, TheSharedLibraryReadsAFixtureAgainWhenItsFileChanged) {
  testing::TempDir dir;
  auto library = dir / "bridge.so";
  std::filesystem::copy_file(BRELVANO_BRIDGE_LIBRARY, library);
  json fixture = bridge_fixture();
  fixture["scale"] = 0.001;
  fixture["reload"] = true;
  // The new text is written beside the fixture and renamed over it, so the file is replaced whole
  // in one step.
  auto write = [&](const json& content) {
    testing::write_file(dir / "fixture.json.tmp", content.dump());
    std::filesystem::rename(dir / "fixture.json.tmp", dir / "fixture.json");
  };
  write(fixture);
  testing::ScopedEnv env(bridge_standin::FIXTURE_VARIABLE, (dir / "fixture.json").string());
  auto calls = load_bridge_library(library);
  ASSERT_TRUE(calls);
  calls->Windows_run();
  JavaVm vm = 0;
  JavaObject root = 0;
  ASSERT_EQ(calls->getAccessibleContextFromHWND(1001, &vm, &root), 1);
  // A child taken under the first fixture, kept to show that a reload drops it.
  JavaObject first_child = calls->getAccessibleChildFromContext(vm, root, 0);
  ASSERT_NE(first_child, 0);

  fixture["windows"][0]["title"] = "myJACK 7.4 - Auftrag 4712";
  // The title and rect of the same window change; the frame handle taken before stays valid and
  // reports them.
  fixture["windows"][0]["rect"] = json::array({40, 30, 1200, 900});
  write(fixture);
  AccessibleContextInfo info{};
  ASSERT_EQ(calls->getAccessibleContextInfo(vm, root, &info), 1);  // the frame stays the same object
  EXPECT_EQ(name_of(info), "myJACK 7.4 - Auftrag 4712");
  EXPECT_EQ(info.x, 40);
  EXPECT_EQ(info.y, 30);
  EXPECT_EQ(calls->getAccessibleContextInfo(vm, first_child, &info), 0);  // what it held is new
  // A child asked for anew is served from the reloaded tree.
  EXPECT_NE(calls->getAccessibleChildFromContext(vm, root, 0), 0);

  // A window no longer listed is gone.
  fixture["windows"] = json::array();
  write(fixture);
  EXPECT_EQ(calls->isJavaWindow(1001), 0);
}

}  // namespace
}  // namespace brelvano
