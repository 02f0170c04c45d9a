/*
 * Tests the pure checks behind the shell's page interface without any window. They cover which
 * URLs map to asset keys, which window labels and pages may send commands, which page messages
 * become requests, and how answers are written as JSON.
 */
#include "shell/page_interface.hpp"

#include <gtest/gtest.h>

namespace brelvano {
namespace {

// Only the exact app origin yields a key. The bare root maps to /index.html, and query and
// fragment are dropped. An origin without a path, a longer host, other schemes and empty input
// yield none.
TEST(PageInterface, AssetKeysOnlyForTheAppOrigin) {
  EXPECT_EQ(asset_key("brelvano-app://app/index.html"), "/index.html");
  EXPECT_EQ(asset_key("brelvano-app://app/"), "/index.html");
  EXPECT_EQ(asset_key("brelvano-app://app/js/core.js?x=1#y"), "/js/core.js");
  for (std::string_view url : {"brelvano-app://other/index.html", "brelvano-app://app", "brelvano-app://appx/index.html",
                               "http://app/index.html", "file:///index.html", "about:blank", ""})
    EXPECT_FALSE(asset_key(url)) << url;
}

// Labels are compared case by case, so Main is refused, and the page must also be on the app
// origin.
TEST(PageInterface, CommandsOnlyFromMainAndDockOnAppPages) {
  EXPECT_TRUE(accepts_commands("main", "brelvano-app://app/index.html"));
  EXPECT_TRUE(accepts_commands("dock", "brelvano-app://app/dock.html"));
  EXPECT_FALSE(accepts_commands("other", "brelvano-app://app/index.html"));
  EXPECT_FALSE(accepts_commands("Main", "brelvano-app://app/index.html"));
  EXPECT_FALSE(accepts_commands("main", "https://example.com/"));
}

// invoke needs a string command. Missing args become an empty object, but args that are not an
// object refuse the message. close and version pass alone. Any other op, and any text that is not
// a JSON object with op, comes back as a string instead of a request.
TEST(PageInterface, OnlyTheShellOperationsPass) {
  auto invoke = parse_page_message(R"({"op":"invoke","command":"get_state"})");
  ASSERT_TRUE(std::holds_alternative<PageRequest>(invoke));
  auto& request = std::get<InvokeRequest>(std::get<PageRequest>(invoke));
  EXPECT_EQ(request.command, "get_state");
  EXPECT_EQ(request.args, nlohmann::json::object());
  EXPECT_TRUE(std::holds_alternative<PageRequest>(parse_page_message(R"({"op":"close"})")));
  EXPECT_TRUE(std::holds_alternative<PageRequest>(parse_page_message(R"({"op":"version"})")));
  for (std::string_view text : {R"({"op":"plugin:dialog|open"})", R"({"op":"invoke"})",
                                R"({"op":"invoke","command":1})", R"({"op":"invoke","command":"x","args":[1]})",
                                R"(["invoke"])", "not json", R"({"command":"get_state"})"})
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_page_message(text))) << text;
}

// answer_json embeds the value text as given. Quotes in a refusal are escaped so the result
// parses, and invalid UTF-8 in a command name is replaced with U+FFFD.
TEST(PageInterface, AnswersAreJsonValues) {
  EXPECT_EQ(answer_json("null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(nlohmann::json::parse(refusal_json("Der Satz \"x\".")),
            (nlohmann::json{{"ok", false}, {"error", "Der Satz \"x\"."}}));
  // A name that is no UTF-8 still gives a JSON answer.
  EXPECT_EQ(nlohmann::json::parse(unknown_command_json("get_\xff")),
            (nlohmann::json{{"ok", false}, {"error", "unknown command get_\uFFFD"}}));
}

}  // namespace
}  // namespace brelvano
