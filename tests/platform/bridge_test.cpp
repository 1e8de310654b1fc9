/*
 * Exercises the path a page message takes: JSON text arrives under a window label, is checked
 * against the operations granted to that label, and is then answered by a built-in operation such
 * as `app|name` or by the command handler the fixture installs. Each fixture test starts with the
 * windows control, ov-1 and ov-2. Results are judged by the reply, the fake application's ordered
 * entries, the events delivered to windows and the list of commands the handler ran. The argument
 * reader tests need no application and build an Invoke directly. Backend failures are planted with
 * app.fail before the call they should hit.
 */
#include "platform/bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_app.hpp"
#include "support/log.hpp"
#include "support/recording_log.hpp"

namespace dorvane_lib::platform {
namespace {

using fake::FakeApp;
using fake::PageReply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Grants two sets of operations: one to the label control, one to labels starting with ov- or qr-.
// Both `frobnicate` and `window|frobnicate` are granted although nothing implements them, so a
// call to either passes the permission check and fails only at lookup.
AppContext bridge_context() {
  const std::set<std::string> defaults = {
      "app|name",     "app|version",         "window|list",      "window|outer_position",
      "window|title", "window|is_maximized", "window|frobnicate"};
  const std::set<std::string> shared = {"window|show",         "window|hide",     "window|close",
                                        "window|set_position", "window|set_size", "window|set_always_on_top"};
  // Copies `defaults` on each call, so the extras of one grant never leak into the other.
  auto with = [&](std::initializer_list<std::string> extra) {
    auto operations = defaults;
    operations.insert(extra);
    operations.insert(shared.begin(), shared.end());
    return operations;
  };
  AppContext context;
  context.identity.product_name = "Dorvane";
  context.identity.version = "0.1.0";
  context.link_scope.domains = {"merovia.app"};
  // The overlay set lists neither `event|emit` nor `event|emit_to`. Its fourth member is what lets
  // an overlay send at all: target control, event overlay-moved, and a payload whose overlayId
  // belongs to the sending window.
  context.grants = {
      {"main-window",
       {"control"},
       with({"system_clock_format", "set_wake_lock", "frobnicate", "throws", "forgets", "log|write", "opener|open_url",
             "window|create", "window|toggle_maximize", "event|emit", "event|emit_to"})},
      {"overlay",
       {"ov-*", "qr-*"},
       with({"set_click_through", "window|start_resize_dragging"}),
       {{"control", "overlay-moved", "overlayId"}}},
  };
  return context;
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : app(bridge_context()) {
    control = app.add_window("control");
    overlay = app.add_window("ov-1");
    other_overlay = app.add_window("ov-2");
    // The return value says whether the command exists: false becomes a "not found" reply, true
    // means the handler took the call. Any name without a branch of its own is answered with its
    // own arguments, so a test can see exactly what reached the body.
    app.set_command_handler([this](App&, Invoke& call) {
      // Recorded before any branch, so `ran` also holds commands that go on to throw, stay
      // unanswered or turn out to be unknown.
      ran.push_back(call.command());
      if (call.command() == "frobnicate") return false;
      if (call.command() == "throws") throw std::runtime_error("exploded");
      // Claims the command but never resolves it, which leaves the bridge to produce the answer.
      if (call.command() == "forgets") return true;
      call.resolve(call.args());
      return true;
    });
    // Drops whatever setup recorded, because tests compare the complete list of entries.
    app.clear_entries();
  }

  // Sends a well-formed JSON value and expects an immediate reply. A missing reply is a non-fatal
  // failure here, since ASSERT macros cannot be used in a function that returns a value; the
  // default reply lets the test carry on to its own checks.
  PageReply send(std::string_view label, const Json& message) {
    auto reply = app.send_page_message(label, message.dump());
    EXPECT_TRUE(reply.has_value()) << message.dump();
    return reply.value_or(PageReply{});
  }
  // Wraps the command and arguments in the message shape the bridge expects. Without `args` an
  // empty object is sent, so tests for absent or null arguments must write the raw text
  // themselves.
  PageReply call(std::string_view label, std::string_view cmd, Json args = Json::object()) {
    return send(label, Json{{"cmd", cmd}, {"args", std::move(args)}});
  }

  FakeApp app;
  fake::FakeWindowPtr control, overlay, other_overlay;
  std::vector<std::string> ran;
};

TEST_F(BridgeTest, NativeCommandGetsArgumentsAndAnswer) {
  const auto reply = call("control", "set_wake_lock", {{"enabled", true}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, (Json{{"enabled", true}}));
  EXPECT_THAT(ran, ElementsAre("set_wake_lock"));
}

// The permission check comes before everything else: a refused command neither runs the handler
// nor leaves an entry. A name that no grant contains, such as keychain_clear, is reported as not
// allowed rather than not found.
TEST_F(BridgeTest, RefusedCallsNeverReachTheirBody) {
  struct Case {
    std::string_view label, cmd, error;
  };
  const Case cases[] = {
      {"ov-1", "system_clock_format", "system_clock_format not allowed on window ov-1"},
      {"ov-1", "log|write", "log|write not allowed on window ov-1"},
      {"control", "set_click_through", "set_click_through not allowed on window control"},
      {"control", "keychain_clear", "keychain_clear not allowed on window control"},
  };
  for (const auto& c : cases) {
    // These arguments would be valid for `log|write`, so its refusal can come only from the
    // missing grant.
    const auto reply = call(c.label, c.cmd, {{"level", 3}, {"message", "x"}});
    EXPECT_FALSE(reply.ok) << c.cmd;
    EXPECT_EQ(reply.value, c.error);
  }
  // This label matches no grant pattern, so even a harmless query such as `app|name` is refused.
  app.add_window("stranger");
  EXPECT_EQ(call("stranger", "app|name").value, "app|name not allowed on window stranger");
  EXPECT_THAT(ran, IsEmpty());
  EXPECT_THAT(app.entries(), IsEmpty());
}

// Both names are granted to control, so the calls get past the permission check. The first is
// turned down by the handler returning false, the second has a `window|` prefix but no such
// operation behind it.
TEST_F(BridgeTest, UnknownNamesAreNotFound) {
  EXPECT_EQ(call("control", "frobnicate").value, "command frobnicate not found");
  EXPECT_EQ(call("control", "window|frobnicate").value, "command window|frobnicate not found");
}

TEST_F(BridgeTest, MalformedMessagesAreRefused) {
  // The rows fail at successive stages: text that does not parse, JSON that is not an object, a
  // `cmd` that is missing or not a string, and `args` that is neither an object nor null.
  // set_wake_lock is granted to control, so only the shape of the message can cause the refusal.
  const std::string_view messages[] = {
      "not json",
      "",
      "[]",
      "\"cmd\"",
      "{}",
      R"({"cmd":3})",
      R"({"cmd":null})",
      R"({"cmd":"set_wake_lock","args":[1]})",
      R"({"cmd":"set_wake_lock","args":"enabled"})",
      R"({"cmd":"set_wake_lock")",
  };
  for (const auto message : messages) {
    // Goes around send(), which could only produce valid JSON.
    const auto reply = app.send_page_message("control", message);
    // Must be fatal, because the following lines dereference the reply.
    ASSERT_TRUE(reply.has_value()) << message;
    EXPECT_FALSE(reply->ok) << message;
    EXPECT_THAT(reply->value.get<std::string>(), StartsWith("invalid bridge message: ")) << message;
  }
  EXPECT_THAT(ran, IsEmpty());
}

TEST_F(BridgeTest, ArgsMayBeAbsentOrNull) {
  EXPECT_EQ(app.send_page_message("control", R"({"cmd":"app|name"})")->value, "Dorvane");
  EXPECT_EQ(app.send_page_message("control", R"({"cmd":"app|version","args":null})")->value, "0.1.0");
}

// A page waiting for a reply must get one even when the body fails to give it. An exception turns
// into an error carrying its text, and a body that returns true without answering turns into an
// error naming the command.
TEST_F(BridgeTest, BodyThatThrowsOrForgetsToAnswerStillAnswersOnce) {
  const auto thrown = call("control", "throws");
  EXPECT_FALSE(thrown.ok);
  EXPECT_THAT(thrown.value.get<std::string>(), HasSubstr("exploded"));
  const auto forgotten = call("control", "forgets");
  EXPECT_FALSE(forgotten.ok);
  EXPECT_THAT(forgotten.value.get<std::string>(), HasSubstr("forgets"));
}

// ---- Argument readers ------------------------------------------------------------------------

TEST(ArgumentReaders, ReadExactJsonTypesAndNameKeyAndCommand) {
  // Holds one key for each JSON type. The string "true" is there to show that text is not
  // converted to a boolean.
  Invoke call("set_wake_lock", nullptr,
              Json{{"on", true},
                   {"text", "true"},
                   {"three", 3},
                   {"half", 0.5},
                   {"nothing", nullptr},
                   {"list", Json::array({1})},
                   {"object", Json::object()}},
              nullptr);
  EXPECT_EQ(*read_bool_arg(call, "on"), true);
  EXPECT_EQ(*read_string_arg(call, "text"), "true");
  // An integer is accepted where a number is wanted and compares equal to 3.0; the reverse kind of
  // leniency, a number for a boolean, is refused below.
  EXPECT_EQ(*read_number_arg(call, "three"), 3.0);
  EXPECT_EQ(*read_number_arg(call, "half"), 0.5);
  // A key that is present with null counts as a value for read_value_arg, while an absent key is
  // an error, as the last check of this test shows.
  EXPECT_EQ(*read_value_arg(call, "nothing"), Json(nullptr));

  struct Case {
    std::string_view key, error;
  };
  // The texts are compared in full, since they state the key, the command and what was found.
  // Strings appear in double quotes and numbers in backticks, while null and arrays are named
  // without a value. An absent key has a different ending, with no type in it.
  const Case bool_cases[] = {
      {"text", "invalid args `text` for command `set_wake_lock`: invalid type: string \"true\", expected a boolean"},
      {"three", "invalid args `three` for command `set_wake_lock`: invalid type: integer `3`, expected a boolean"},
      {"half",
       "invalid args `half` for command `set_wake_lock`: invalid type: floating point `0.5`, expected a boolean"},
      {"nothing", "invalid args `nothing` for command `set_wake_lock`: invalid type: null, expected a boolean"},
      {"list", "invalid args `list` for command `set_wake_lock`: invalid type: array, expected a boolean"},
      {"absent", "invalid args `absent` for command `set_wake_lock`: missing required key absent"},
  };
  for (const auto& c : bool_cases) {
    const auto result = read_bool_arg(call, c.key);
    ASSERT_FALSE(result.ok()) << c.key;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(read_string_arg(call, "on").error(),
            "invalid args `on` for command `set_wake_lock`: invalid type: boolean `true`, expected a string");
  EXPECT_EQ(read_string_arg(call, "nothing").error(),
            "invalid args `nothing` for command `set_wake_lock`: invalid type: null, expected a string");
  EXPECT_EQ(read_number_arg(call, "text").error(),
            "invalid args `text` for command `set_wake_lock`: invalid type: string \"true\", expected a number");
  EXPECT_FALSE(read_value_arg(call, "absent").ok());
}

// Null and a missing key both read as nullopt, so a caller cannot tell them apart. A value of
// another type is still an error and is not treated as absent.
TEST(ArgumentReaders, OptionalStringAcceptsStringNullOrNoKey) {
  Invoke call("obs_unregister_topic", nullptr, Json{{"tabId", "t"}, {"overlayId", nullptr}, {"n", 1}}, nullptr);
  EXPECT_EQ(*read_optional_string_arg(call, "tabId"), std::optional<std::string>("t"));
  EXPECT_EQ(*read_optional_string_arg(call, "overlayId"), std::nullopt);
  EXPECT_EQ(*read_optional_string_arg(call, "absent"), std::nullopt);
  EXPECT_EQ(
      read_optional_string_arg(call, "n").error(),
      "invalid args `n` for command `obs_unregister_topic`: invalid type: integer `1`, expected a string or null");
}

// ---- Events ----------------------------------------------------------------------------------

TEST_F(BridgeTest, PagesMayNotEmitNativeOnlyEvents) {
  // The last name is the bare prefix, which is already enough to make an event native-only.
  for (const std::string_view event : {"quit-requested", "open-settings", "schedule-alarm",
                                       "dorvane://window-destroyed", "dorvane://window-created", "dorvane://"}) {
    EXPECT_TRUE(is_native_only_event(event));
    // control holds `event|emit`, so here it is the event name that causes the refusal.
    const auto all = call("control", "event|emit", {{"event", event}, {"payload", nullptr}});
    EXPECT_FALSE(all.ok) << event;
    const auto one = call("ov-1", "event|emit_to", {{"target", "control"}, {"event", event}});
    EXPECT_FALSE(one.ok) << event;
  }
  EXPECT_FALSE(is_native_only_event("quit-requested2"));
  EXPECT_FALSE(is_native_only_event("x-dorvane://window-destroyed"));
  EXPECT_THAT(app.entries(), IsEmpty());
  EXPECT_THAT(control->delivered_events(), IsEmpty());
  EXPECT_THAT(overlay->delivered_events(), IsEmpty());
}

// emit_to delivers to the named window alone, while emit reaches the others as well.
TEST_F(BridgeTest, EmitToReachesOnlyItsTarget) {
  const auto reply =
      call("control", "event|emit_to", {{"target", "ov-1"}, {"event", "overlay-config:1"}, {"payload", {{"x", 4}}}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, Json(nullptr));
  ASSERT_EQ(overlay->delivered_events().size(), 1u);
  EXPECT_EQ(overlay->delivered_events()[0].name, "overlay-config:1");
  EXPECT_EQ(overlay->delivered_events()[0].payload, (Json{{"x", 4}}));
  EXPECT_THAT(other_overlay->delivered_events(), IsEmpty());

  EXPECT_TRUE(call("control", "event|emit", {{"event", "hello"}}).ok);  // payload defaults to null
  // This window's first event is "hello", which again shows that the earlier emit_to passed it by.
  // at(0) throws when nothing was delivered, so the test fails instead of reading past the end.
  EXPECT_EQ(other_overlay->delivered_events().at(0).payload, Json(nullptr));
  EXPECT_EQ(call("control", "event|emit_to", {{"event", "x"}}).value,
            "invalid args `target` for command `event|emit_to`: missing required key target");
}

// An overlay window (its overlay id ends its label) reports its own move to the main window and
// can send nothing else: no other overlay's events, nothing to another window, nothing to all.
TEST_F(BridgeTest, OverlayWindowsSendOnlyTheirOwnMoveReportToTheMainWindow) {
  auto own = app.add_window("ov-s1-o1");
  auto sibling = app.add_window("ov-s1-o2");
  // Shares the overlay grant through qr-*, yet its label does not start with ov-, so it may not
  // report a move even with the matching id o1.
  app.add_window("qr-s1-o1");
  // The overlayId is compared with the end of the sender's label: ov-s1-o1 may send "o1", but the
  // same window sending "o2" is refused.
  const Json own_move = {{"overlayId", "o1"}, {"x", 4}, {"y", 5}};
  const Json sibling_move = {{"overlayId", "o2"}, {"x", 4}, {"y", 5}};
  auto to = [](std::string_view target, std::string_view event, const Json& payload) {
    return Json{{"target", target}, {"event", event}, {"payload", payload}};
  };
  struct Case {
    std::string_view label, cmd;
    Json args;
    bool ok;
  };
  // Only the first row is accepted. The others vary the sender, target, event, command or payload;
  // an overlayId that is a number, a payload without the key and a missing payload are refused
  // too.
  const Case cases[] = {
      {"ov-s1-o1", "event|emit_to", to("control", "overlay-moved", own_move), true},
      {"ov-s1-o1", "event|emit_to", to("control", "overlay-moved", sibling_move), false},
      {"ov-s1-o2", "event|emit_to", to("control", "overlay-moved", own_move), false},
      {"ov-s1-o1", "event|emit_to", to("ov-s1-o2", "overlay-moved", own_move), false},
      {"ov-s1-o1", "event|emit_to", to("ov-s1-o1", "overlay-moved", own_move), false},
      {"ov-s1-o1", "event|emit", Json{{"event", "overlay-moved"}, {"payload", own_move}}, false},
      {"ov-s1-o1", "event|emit_to", to("ov-s1-o2", "overlay-translation:o2", {{"translatedText", "injected"}}), false},
      {"ov-s1-o1", "event|emit_to", to("control", "overlay-translation:o1", own_move), false},
      {"ov-s1-o1", "event|emit_to", to("ov-s1-o1", "overlay-config:o1", own_move), false},
      {"ov-s1-o1", "event|emit_to", to("control", "overlay-moved", {{"overlayId", 1}, {"x", 4}}), false},
      {"ov-s1-o1", "event|emit_to", to("control", "overlay-moved", {{"x", 4}}), false},
      {"ov-s1-o1", "event|emit_to", Json{{"target", "control"}, {"event", "overlay-moved"}}, false},
      {"qr-s1-o1", "event|emit_to", to("control", "overlay-moved", own_move), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto reply = call(c.label, c.cmd, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.label;
    if (!c.ok) {
      // Even a faulty payload gets the ordinary "not allowed" text, so the reply does not reveal
      // which condition failed.
      EXPECT_EQ(reply.value, not_allowed_error(c.cmd, c.label));
    }
  }
  // Thirteen calls were made and one event arrived, so a refused call is not merely answered with
  // an error, it delivers nothing.
  ASSERT_EQ(control->delivered_events().size(), 1u);
  EXPECT_EQ(control->delivered_events()[0].name, "overlay-moved");
  EXPECT_EQ(control->delivered_events()[0].payload, own_move);
  EXPECT_THAT(own->delivered_events(), IsEmpty());
  EXPECT_THAT(sibling->delivered_events(), IsEmpty());
}

// ---- Log and links ---------------------------------------------------------------------------

TEST_F(BridgeTest, LogWriteMapsLevelAndLocation) {
  test_support::CapturedLog log;
  EXPECT_TRUE(call("control", "log|write", {{"level", 4}, {"message", "a"}, {"location", "src/app.ts:10:2"}}).ok);
  EXPECT_TRUE(call("control", "log|write", {{"level", 5}, {"message", "b"}}).ok);
  EXPECT_TRUE(call("control", "log|write", {{"level", 3}, {"message", "c"}, {"location", nullptr}}).ok);
  EXPECT_TRUE(call("control", "log|write", {{"level", 1}, {"message", "dropped"}}).ok);
  EXPECT_TRUE(call("control", "log|write", {{"level", 2}, {"message", "dropped"}}).ok);
  // Covers both sides of the range 1 to 5, a numeric string, a fraction and null. None of them is
  // rounded or converted, and the exact list of lines below shows that none was logged.
  for (const Json& level : {Json(0), Json(6), Json("3"), Json(3.5), Json(nullptr)}) {
    const auto reply = call("control", "log|write", {{"level", level}, {"message", "bad"}});
    EXPECT_FALSE(reply.ok) << level.dump();
    EXPECT_THAT(reply.value.get<std::string>(), StartsWith("invalid args `level` for command `log|write`: "));
  }
  // A location is appended after `webview::`. A missing location and a null one both leave plain
  // `webview`.
  EXPECT_THAT(log.lines(), ElementsAre("WARN webview::src/app.ts:10:2: a", "ERROR webview: b", "INFO webview: c"));
}

// The scope comes from bridge_context and contains merovia.app. The second address has a suitable
// host but is not https, the third has a foreign host, and neither leaves an entry.
TEST_F(BridgeTest, OpenUrlOnlyWithinTheLinkScope) {
  EXPECT_TRUE(call("control", "opener|open_url", {{"url", "https://app.merovia.app/report/1"}}).ok);
  const auto refused = call("control", "opener|open_url", {{"url", "http://app.merovia.app/"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(call("control", "opener|open_url", {{"url", "https://evil.example/"}}).ok);
  EXPECT_THAT(app.entries(), ElementsAre("open_url https://app.merovia.app/report/1"));
}

// ---- Windows ---------------------------------------------------------------------------------

TEST_F(BridgeTest, CreateWindowAnnouncesItToEveryWindow) {
  const auto reply = call("control", "window|create",
                          {{"options",
                            {{"label", "ov-9"},
                             {"url", "index.html?window=overlay&id=9"},
                             {"width", 300},
                             {"height", 200},
                             {"alwaysOnTop", true},
                             {"visible", false}}}});
  EXPECT_TRUE(reply.ok) << reply.value.dump();
  auto created = app.window("ov-9");
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->always_on_top());
  EXPECT_FALSE(created->visible());
  EXPECT_EQ(created->size().width, 300);
  // The order matters: the window is created first and announced afterwards, so a page that reacts
  // to the event can already find the label.
  EXPECT_THAT(app.entries(), ElementsAre("create_webview_window ov-9 index.html?window=overlay&id=9",
                                         R"(emit_all dorvane://window-created {"label":"ov-9"})"));
  EXPECT_EQ(overlay->delivered_events().at(0).name, "dorvane://window-created");
}

// Success in the reply means only that the request was accepted. A backend failure is reported to
// all windows as a window-error event with the label and the error text, so a page must listen for
// it rather than rely on the reply.
TEST_F(BridgeTest, CreateWindowReportsABackendFailureAsAnEvent) {
  app.fail("create_webview_window", "no display");
  // The label is the only option given; the call still reaches the backend, so url, size and flags
  // are optional.
  const auto reply = call("control", "window|create", {{"options", {{"label", "ov-9"}}}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(app.window("ov-9"), nullptr);
  EXPECT_EQ(app.entries().back(), R"(emit_all dorvane://window-error {"label":"ov-9","error":"no display"})");
}

TEST_F(BridgeTest, CreateWindowRefusesUsedLabelsAndForeignAddresses) {
  struct Case {
    Json options;
    std::string_view error_part;
  };
  // The rows cover labels in use, addresses outside the application, invalid labels and options of
  // the wrong type. Several addresses only look local: URL parsers drop tabs and leading spaces,
  // so "/\t/evil.example/" reads as "//evil.example/", and localhost before an @ is a user name,
  // not the host.
  const Case cases[] = {
      {{{"label", "ov-1"}}, "already exists"},
      {{{"label", "control"}, {"url", "index.html"}}, "already exists"},
      {{{"label", "x"}, {"url", "https://evil.example/"}}, "outside the application"},
      {{{"label", "x"}, {"url", "//evil.example/index.html"}}, "outside the application"},
      {{{"label", "x"}, {"url", "javascript:alert(1)"}}, "outside the application"},
      {{{"label", "x"}, {"url", " javascript:alert(1)"}}, "outside the application"},
      {{{"label", "x"}, {"url", "file:///etc/passwd"}}, "outside the application"},
      {{{"label", "x"}, {"url", "data:text/html,hi"}}, "outside the application"},
      {{{"label", "x"}, {"url", "dorvane://other/index.html"}}, "outside the application"},
      {{{"label", "x"}, {"url", "dorvane://localhost.evil.example/"}}, "outside the application"},
      {{{"label", "x"}, {"url", "dorvane://localhost:8080/"}}, "outside the application"},
      {{{"label", "x"}, {"url", "dorvane://localhost@evil.example/"}}, "outside the application"},
      {{{"label", "x"}, {"url", "/\t/evil.example/"}}, "outside the application"},
      {{{"label", "x"}, {"url", "\\\\evil.example\\x"}}, "outside the application"},
      {{{"label", ""}}, "must be non-empty"},
      {{{"label", "a b"}}, "must be non-empty"},
      {{{"url", "index.html"}}, "invalid args `options` for command `window|create`: missing required key label"},
      {{{"label", 3}},
       "invalid args `options` for command `window|create`: invalid type: integer `3`, expected a string for option "
       "`label`"},
      {{{"label", "x"}, {"width", "300"}}, "expected a number for option `width`"},
      {{{"label", "x"}, {"visible", 1}}, "expected a boolean for option `visible`"},
      {"ov-9", "invalid args `options` for command `window|create`: invalid type: string \"ov-9\", expected an object"},
  };
  for (const auto& c : cases) {
    const auto reply = call("control", "window|create", {{"options", c.options}});
    EXPECT_FALSE(reply.ok) << c.options.dump();
    EXPECT_THAT(reply.value.get<std::string>(), HasSubstr(std::string(c.error_part))) << c.options.dump();
  }
  // Leaving out `options` altogether is refused as well.
  EXPECT_FALSE(call("control", "window|create").ok);
  // Checks happen before creation, so a refused request leaves neither a window entry nor an
  // announcement.
  EXPECT_THAT(app.entries(), IsEmpty());
}

TEST_F(BridgeTest, CreateWindowAcceptsApplicationAddresses) {
  int n = 0;
  for (const std::string_view url : {"index.html?window=overlay&id=1", "/index.html", "tab/abc", "",
                                     "dorvane://localhost/index.html", "dorvane://localhost", "?window=qr"}) {
    // Each pass needs a fresh label, because a label already in use is refused.
    const auto label = "ov-new-" + std::to_string(n++);
    EXPECT_TRUE(call("control", "window|create", {{"options", {{"label", label}, {"url", url}}}}).ok) << url;
    EXPECT_NE(app.window(label), nullptr) << url;
  }
}

// Without a label the operation applies to the calling window. An overlay may also name itself
// explicitly, and control may name another window.
TEST_F(BridgeTest, WindowOperationsActOnTheCallerByDefault) {
  EXPECT_TRUE(call("ov-1", "window|set_position", {{"x", 10}, {"y", 20.5}}).ok);
  EXPECT_TRUE(call("ov-1", "window|start_resize_dragging", {{"direction", "SouthEast"}}).ok);
  EXPECT_TRUE(call("ov-1", "window|set_always_on_top", {{"value", true}, {"label", "ov-1"}}).ok);
  EXPECT_TRUE(call("control", "window|hide", {{"label", "ov-2"}}).ok);
  EXPECT_THAT(app.entries(), ElementsAre("ov-1.set_position 10 20.5", "ov-1.start_resize_dragging SouthEast",
                                         "ov-1.set_always_on_top true", "ov-2.hide"));
}

TEST_F(BridgeTest, OnlyTheMainWindowActsOnOtherWindows) {
  // ov-1 does hold `window|close`, so the grant check passes and the refusal comes from the
  // separate rule about naming another window. The error therefore gives both the target and the
  // caller.
  const auto reply = call("ov-1", "window|close", {{"label", "control"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "window|close of window control not allowed on window ov-1");
  // The rule covers queries too, not just operations that change a window.
  EXPECT_FALSE(call("ov-1", "window|outer_position", {{"label", "ov-2"}}).ok);
  // control may name any label, so the call gets as far as the lookup and fails there.
  EXPECT_EQ(call("control", "window|show", {{"label", "ghost"}}).value, "window ghost not found");
  EXPECT_THAT(app.entries(), IsEmpty());
}

TEST_F(BridgeTest, WindowQueriesAndFailures) {
  // With a scale of 2, the position set as 10, 20 is reported by outer_position as 20, 40: the
  // setter takes unscaled units and the query answers in scaled ones.
  overlay->set_scale(2);
  ASSERT_TRUE(call("ov-1", "window|set_position", {{"x", 10}, {"y", 20}}).ok);
  EXPECT_EQ(call("ov-1", "window|outer_position").value, (Json{{"x", 20.0}, {"y", 40.0}}));
  overlay->set_title("Overlay");
  EXPECT_EQ(call("control", "window|title", {{"label", "ov-1"}}).value, "Overlay");
  EXPECT_EQ(call("control", "window|list").value, (Json{"control", "ov-1", "ov-2"}));

  // Called twice to show that it switches according to the current state instead of always
  // maximizing.
  EXPECT_TRUE(call("control", "window|toggle_maximize").ok);
  EXPECT_TRUE(control->maximized());
  EXPECT_TRUE(call("control", "window|toggle_maximize").ok);
  EXPECT_FALSE(control->maximized());

  // Failures on a window are keyed by label and operation. The planted text becomes the reply's
  // value unchanged, for an action and for a query alike.
  app.fail("ov-1.hide", "boom");
  EXPECT_EQ(call("ov-1", "window|hide").value, "boom");
  app.fail("ov-1.outer_position", "gone");
  EXPECT_EQ(call("ov-1", "window|outer_position").value, "gone");

  EXPECT_EQ(call("ov-1", "window|start_resize_dragging", {{"direction", "Up"}}).value.get<std::string>(),
            "invalid args `direction` for command `window|start_resize_dragging`: unknown variant `Up`, expected "
            "one of East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West");
  // A size needs both sides; a lone width is not combined with the current height.
  EXPECT_EQ(call("ov-1", "window|set_size", {{"width", 3}}).value,
            "invalid args `height` for command `window|set_size`: missing required key height");
  EXPECT_EQ(call("ov-1", "window|show", {{"label", 7}}).value,
            "invalid args `label` for command `window|show`: invalid type: integer `7`, expected a string or null");
}

}  // namespace
}  // namespace dorvane_lib::platform
