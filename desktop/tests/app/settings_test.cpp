/*
 * Checks how Settings is written to and read from settings.json through rec::parse and
 * rec::to_pretty. Saving a freshly loaded store writes every field with its default, in a fixed
 * order with two-space indents. Reading takes an object with any subset of keys, or an array that
 * fills fields in declaration order. It skips unknown keys and rejects duplicate keys, null where
 * an object is required, and numbers beyond 64 bits.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include "app/store.hpp"
#include "support/test_support.hpp"

namespace brelvano {
namespace {

TEST(Settings, DefaultsAreWrittenWhole) {
  testing::TempDir dir;
  auto store = load_store(dir.path());
  save_settings(store);
  EXPECT_EQ(testing::read_file(dir / "settings.json"), R"({
  "agency": null,
  "device": null,
  "paused": false,
  "notifications": true,
  "autostart": false,
  "onboarded": null,
  "watchFolders": [],
  "optionalFolders": [],
  "markers": {
    "booking": [],
    "agency": [],
    "travel": [],
    "nonTravel": []
  },
  "maxFileBytes": 15728640,
  "lastTransferAt": null,
  "lastDiagnosticsAt": null,
  "stats": {
    "pdfSeen": 0,
    "recognized": 0,
    "unrecognized": 0,
    "sent": 0,
    "failed": 0,
    "windowLooked": 0,
    "windowRead": 0,
    "containersSent": 0
  },
  "folderStats": {},
  "resumeHidden": false,
  "installingUpdate": null,
  "failedUpdate": null,
  "windowAuftrag": true,
  "bridgeChange": null,
  "bridgeRestart": false,
  "autoImport": true,
  "pausedAt": null,
  "intakeFailedSince": null,
  "outage": false
})");
}

TEST(Settings, ReadingRules) {
  struct Case {
    const char* json;
    bool ok;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value, so one more fails. Duplicate keys
  // fail at any depth. An object with an id but no name fails for device, as an empty object does
  // for agency, while ["Sonne"] fills agency's fields by position. [null,null,true] sets agency,
  // device and paused in that order.
  const Case cases[] = {
      {"{}", true},
      {"[]", true},
      {R"({"unknown":{"deep":[1,{"x":null}]},"paused":true})", true},
      {R"({"paused":true,"paused":false})", false},
      {R"({"device":{"name":"a","name":"b"}})", false},
      {R"({"bridgeChange":{"appended":true,"appended":true}})", false},
      {R"({"markers":null})", false},
      {R"({"stats":null})", false},
      {R"({"folderStats":null})", false},
      {R"({"folderStats":[]})", false},
      {R"({"maxFileBytes":18446744073709551615})", true},
      {R"({"maxFileBytes":18446744073709551616})", false},
      {R"({"onboarded":null,"agency":null,"device":null,"bridgeChange":null,"lastTransferAt":null})", true},
      {R"({"device":{"id":"7"}})", false},
      {R"({"agency":{}})", false},
      {R"({"agency":["Sonne"]})", true},
      {R"({"markers":{"booking":null}})", false},
      {R"([null,null,true])", true},
  };
  for (const auto& c : cases) EXPECT_EQ(rec::parse<Settings>(c.json).has_value(), c.ok) << c.json;

  auto three = rec::parse<Settings>(R"([{"name":"Sonne"},{"name":"PC"},true])");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->agency->name, "Sonne");
  EXPECT_EQ(three->device->name, "PC");
  // A field absent from the nested array stays empty, and fields after the array's end keep their
  // defaults, such as notifications.
  EXPECT_FALSE(three->device->id);
  EXPECT_TRUE(three->paused);
  EXPECT_TRUE(three->notifications);

  auto change = rec::parse<Settings>(R"({"bridgeChange":{}})");
  ASSERT_TRUE(change && change->bridge_change);
  // An empty object gives all four flags false; [true] sets only the first one, created_file, the
  // order describe_change prints.
  EXPECT_EQ(*change->bridge_change, Change{});
  EXPECT_EQ(rec::parse<Settings>(R"({"bridgeChange":[true]})")->bridge_change, (Change{true, false, false, false}));
  EXPECT_EQ(rec::parse<Settings>(R"({"onboarded":false})")->onboarded, false);
  // A file of an older program has no intakeFailedSince: nothing to look back for.
  EXPECT_FALSE(rec::parse<Settings>(R"({"pausedAt":"2025-03-14T09:26:53Z"})")->intake_failed_since);
  // Nor an outage on record.
  EXPECT_FALSE(rec::parse<Settings>(R"({"pausedAt":"2025-03-14T09:26:53Z"})")->outage);
  EXPECT_TRUE(rec::parse<Settings>(R"({"outage":true})")->outage);
  EXPECT_EQ(rec::parse<Settings>(R"({"intakeFailedSince":"2025-03-14T09:26:53Z"})")->intake_failed_since,
            "2025-03-14T09:26:53Z");
  // An absent onboarded stays without a value, which is not the same as false.
  EXPECT_FALSE(rec::parse<Settings>(R"({})")->onboarded.has_value());
}

TEST(Settings, UnknownKeysAreDroppedAndFoldersSortByBytes) {
  // Keys sort by their bytes, so an uppercase letter comes before any lowercase one: "/B", "/a",
  // "/b". The "/a" array fills FolderStats by position, and "x" is dropped on writing.
  auto settings = rec::parse<Settings>(R"({"x":1,"folderStats":{"/b":{"seen":1},"/B":{"sent":2},"/a":[1,2,3]}})");
  ASSERT_TRUE(settings);
  auto text = rec::to_pretty(*settings);
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
  EXPECT_LT(text.find("\"/B\""), text.find("\"/a\""));
  EXPECT_LT(text.find("\"/a\""), text.find("\"/b\""));
  EXPECT_EQ(settings->folder_stats.at("/a"), (FolderStats{1, 2, 3}));
}

TEST(Settings, ChangeDebugText) {
  EXPECT_EQ(describe_change({true, true, false, true}),
            "Change { created_file: true, added_line: true, appended: false, added_magnifier: true }");
}

}  // namespace
}  // namespace brelvano
