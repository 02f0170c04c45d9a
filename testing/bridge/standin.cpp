#include "standin.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include <sys/stat.h>

#include "support/text.hpp"

namespace brelvano::bridge_standin {

namespace {

using nlohmann::json;

// Given to every node whose spec has no "states". Its "showing" word is what lets hit() descend
// into the node.
constexpr std::string_view DEFAULT_STATES = "enabled,visible,showing";

// The Call value is the name's position in BRIDGE_ENTRY_NAMES, so that array's order must match
// the Call enumerators. An unknown name gives nullopt, which read_fixture reports as an error.
std::optional<Call> call_named(std::string_view name) {
  for (std::size_t i = 0; i < BRIDGE_ENTRY_NAMES.size(); ++i)
    if (BRIDGE_ENTRY_NAMES[i] == name) return static_cast<Call>(i);
  return std::nullopt;
}

// A null or missing rect gives an empty Bounds{}. Any other shape throws, and the caller reports
// it as a bad fixture or bad change.
Bounds bounds_of(const json& value) {
  if (value.is_null()) return {};
  if (!value.is_array() || value.size() != 4) throw std::runtime_error("a rectangle is [x, y, width, height]");
  return {value[0].get<std::int32_t>(), value[1].get<std::int32_t>(), value[2].get<std::int32_t>(),
          value[3].get<std::int32_t>()};
}

// Matches whole comma-separated words only. For "enabled,visible,showing" it tests [0,7), [8,15)
// and [16,23); the last word has no comma, which is why the loop runs while at <= size. An empty
// list is tested as one empty word.
bool has_state(std::u16string_view states, std::u16string_view word) {
  std::size_t at = 0;
  while (at <= states.size()) {
    std::size_t comma = states.find(u',', at);
    if (comma == std::u16string_view::npos) comma = states.size();
    if (states.substr(at, comma - at) == word) return true;
    at = comma + 1;
  }
  return false;
}

// showing is cached from states here, so any later change of states must recompute it, as
// edit_node does.
std::shared_ptr<Node> make_node(std::string_view role, std::string_view name, Bounds rect,
                                std::string_view states = DEFAULT_STATES) {
  auto node = std::make_shared<Node>();
  node->role = utf8_to_utf16(role);
  node->name = utf8_to_utf16(name);
  node->states = utf8_to_utf16(states);
  node->showing = has_state(node->states, u"showing");
  node->rect = rect;
  return node;
}

// index_in_parent is the position the child takes, so children must be adopted in order. parent is
// only a weak link, read with lock() by StandIn::parent.
void adopt(const std::shared_ptr<Node>& parent, std::shared_ptr<Node> child) {
  child->parent = parent;
  child->index_in_parent = static_cast<std::int32_t>(parent->children.size());
  parent->children.push_back(std::move(child));
}

std::shared_ptr<Node> build_node(const json& spec);

// A table written compactly: a scroll pane whose first viewport holds the table with
// its cells in row-major order and whose second viewport holds the column header.
std::shared_ptr<Node> build_table(const json& spec) {
  // The row and header heights default to 20 here, so callers wanting other heights, such as the
  // booking layout's 24, must pass them.
  Bounds area = bounds_of(spec.at("rect"));
  auto header = spec.at("header").get<std::vector<std::string>>();
  const json& rows = spec.value("rows", json::array());
  std::int32_t row_height = spec.value("rowHeight", 20);
  std::int32_t header_height = spec.value("headerHeight", 20);
  // scroll is in pixels and moves the table up inside the body viewport. Rows scrolled above it
  // keep their rects and stay children, but hit() cannot reach them, because the viewport's rect
  // does not contain those points.
  std::int32_t scroll = spec.value("scroll", 0);
  auto cols = static_cast<std::int32_t>(header.size());

  std::vector<std::int32_t> widths;
  if (spec.contains("widths")) {
    widths = spec["widths"].get<std::vector<std::int32_t>>();
  } else {
    // Equal widths with the remainder to the last column: area width 905 over 3 columns gives 301,
    // 301 and 303.
    for (std::int32_t c = 0; c < cols; ++c)
      widths.push_back(c + 1 < cols ? area.width / cols : area.width - (area.width / cols) * (cols - 1));
  }
  if (static_cast<std::int32_t>(widths.size()) != cols) throw std::runtime_error("one width per column");
  // left[c] is column c's left edge and left.back() the right edge. The table's width is the sum
  // of the widths, which may differ from the area's.
  std::vector<std::int32_t> left{area.x};
  for (auto w : widths) left.push_back(left.back() + w);

  auto pane = make_node("scroll pane", "", area);
  auto body = make_node("viewport", "", {area.x, area.y + header_height, area.width, area.height - header_height});
  // Example: area.y 300, header 24 and scroll 72 put the table at y 252, so row 3 (252 + 72 = 324)
  // sits at the body's top line.
  std::int32_t top = area.y + header_height - scroll;
  auto table = make_node("table", spec.value("name", ""),
                         {area.x, top, left.back() - area.x, static_cast<std::int32_t>(rows.size()) * row_height},
                         spec.value("states", std::string(DEFAULT_STATES)));
  // Lets selection_count answer 0 instead of -1 and makes context_info report accessibleSelection.
  table->selectable = true;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const json& row = rows[r];
    if (!row.is_array() || static_cast<std::int32_t>(row.size()) != cols)
      throw std::runtime_error("a table row has one cell per header column");
    for (std::int32_t c = 0; c < cols; ++c) {
      Bounds rect{left[c], top + static_cast<std::int32_t>(r) * row_height, widths[c], row_height};
      const json& cell = row[c];
      // A boolean becomes a check box with "checked" added when true. A string becomes a label
      // named by its text; any other cell type throws in get<std::string>.
      if (cell.is_boolean()) {
        std::string states = std::string(DEFAULT_STATES) + (cell.get<bool>() ? ",checked" : "");
        adopt(table, make_node("check box", "", rect, states));
      } else {
        adopt(table, make_node("label", cell.get<std::string>(), rect));
      }
    }
  }
  // Unnamed labels with empty rects, appended after the cells, so childrenCount exceeds rows times
  // columns.
  for (int extra = spec.value("extraCells", 0); extra > 0; --extra) adopt(table, make_node("label", "", {}));
  // The body viewport becomes the pane's child 0; the header viewport, adopted below, becomes
  // child 1.
  adopt(body, table);
  adopt(pane, body);

  auto head_port = make_node("viewport", "", {area.x, area.y, area.width, header_height});
  auto head = make_node("table header", "", {area.x, area.y, left.back() - area.x, header_height});
  for (std::int32_t c = 0; c < cols; ++c)
    adopt(head, make_node("label", header[static_cast<std::size_t>(c)], {left[c], area.y, widths[c], header_height}));
  adopt(head_port, head);
  adopt(pane, head_port);
  return pane;
}

// A row of tabs: a page tab list with one page tab per name, side by side.
std::shared_ptr<Node> build_tabs(const json& spec) {
  Bounds area = bounds_of(spec.at("rect"));
  auto names = spec.at("names").get<std::vector<std::string>>();
  auto list = make_node("page tab list", "", area);
  // count is at least 1, so the division below is not by zero. Leftover pixels stay unassigned:
  // 425 / 3 gives three tabs of 141.
  auto count = static_cast<std::int32_t>(std::max<std::size_t>(names.size(), 1));
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::int32_t width = area.width / count;
    adopt(list, make_node("page tab", names[i], {area.x + static_cast<std::int32_t>(i) * width, area.y, width,
                                                area.height}));
  }
  return list;
}

// A "table" or "tabs" key takes precedence, and the spec's other keys are then ignored. Otherwise
// the node defaults to the panel role, and its children are built recursively in order.
std::shared_ptr<Node> build_node(const json& spec) {
  if (spec.contains("table")) return build_table(spec["table"]);
  if (spec.contains("tabs")) return build_tabs(spec["tabs"]);
  auto node = make_node(spec.value("role", "panel"), spec.value("name", ""), bounds_of(spec.value("rect", json())),
                        spec.value("states", std::string(DEFAULT_STATES)));
  node->selectable = spec.value("selectable", false);
  for (const json& child : spec.value("children", json::array())) adopt(node, build_node(child));
  return node;
}

// Changes one object in place, as a label's text changes in a running program: the
// object of a panel ("panel": index) or of the frame, reached by child indices.
void edit_node(Window& window, const json& edit) {
  // An out-of-range panel or path index throws out_of_range, which apply_locked reports as a bad
  // change. Keys applied before the throw stay applied.
  std::shared_ptr<Node> node = edit.contains("panel") ? window.panels.at(edit["panel"].get<std::size_t>()) : window.root;
  for (const json& index : edit.value("path", json::array())) node = node->children.at(index.get<std::size_t>());
  if (edit.contains("name")) node->name = utf8_to_utf16(edit["name"].get<std::string>());
  if (edit.contains("states")) {
    node->states = utf8_to_utf16(edit["states"].get<std::string>());
    node->showing = has_state(node->states, u"showing");
  }
  // Only this node's rect moves; its children keep theirs.
  if (edit.contains("rect")) node->rect = bounds_of(edit["rect"]);
}

// Detached nodes stay alive while a handle holds them, but resolve returns null for them. Handles
// into a replaced tree therefore stop working without a misuse.
void detach(const std::shared_ptr<Node>& node) {
  node->detached = true;
  for (const auto& child : node->children) detach(child);
}

// The deepest showing object under the point, clipped by every parent.
std::shared_ptr<Node> hit(const std::shared_ptr<Node>& node, std::int32_t x, std::int32_t y) {
  // A detached or hidden node hides its whole subtree, and a point outside a node is never
  // searched in its children. Children are tried last-first, so the last adopted wins where
  // siblings overlap.
  if (node->detached || !node->showing || !node->rect.contains(x, y)) return nullptr;
  for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
    if (auto found = hit(*it, x, y)) return found;
  return node;
}

// Truncates to units - 1 code units and always terminates; units must be at least 1.
void copy_text(char16_t* out, std::size_t units, std::u16string_view text) {
  std::size_t n = std::min(text.size(), units - 1);
  std::memcpy(out, text.data(), n * sizeof(char16_t));
  out[n] = u'\0';
}

// A file that cannot be opened gives an empty string, which the JSON parse then rejects.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::mutex installed_mutex;
std::shared_ptr<StandIn> installed;

}  // namespace

// Passing time advances the virtual clock instead of sleeping, so delays take no wall time. The
// lambdas capture this, so the clock must outlive the returned Time.
Time VirtualClock::time() {
  return {[this] { return now(); }, [this](Duration d) { advance(d); }};
}

// now() is the origin plus real elapsed time divided by scale, and pass() sleeps d times scale.
// With scale 0.1, 100 ms of real time reads as 1 s, and a 1 s delay sleeps 100 ms.
Time scaled_time(double scale) {
  auto origin = std::chrono::steady_clock::now();
  return {[origin, scale] {
            auto real = std::chrono::steady_clock::now() - origin;
            return origin + std::chrono::duration_cast<Duration>(
                                std::chrono::duration<double, Duration::period>(static_cast<double>(real.count()) / scale));
          },
          [scale](Duration d) {
            std::this_thread::sleep_for(std::chrono::duration_cast<Duration>(
                std::chrono::duration<double, Duration::period>(static_cast<double>(d.count()) * scale)));
          }};
}

namespace {

// Only "handle" is required, and vmID defaults to 1. The frame node takes the title as its name
// and the window rect as its own. "tree" entries become the frame's children, while panels are
// separate roots that only context_at searches.
Window window_from(const json& spec) {
  Window window;
  window.handle = spec.at("handle").get<WindowHandle>();
  window.vm = spec.value("vmID", 1);
  window.class_name = utf8_to_utf16(spec.value("class", "SunAwtFrame"));
  window.title = utf8_to_utf16(spec.value("title", ""));
  window.rect = bounds_of(spec.value("rect", json()));
  window.java = spec.value("java", true);
  window.disabled = spec.value("disabled", false);
  window.modal_blocker = spec.value("modalBlocker", std::uint64_t{0});
  window.root = make_node("frame", spec.value("title", ""), window.rect);
  for (const json& child : spec.value("tree", json::array())) adopt(window.root, build_node(child));
  for (const json& panel : spec.value("panels", json::array())) window.panels.push_back(build_node(panel));
  return window;
}

// The shared library's fixture file, when it asks to be read again after each change
// of its file (the stand-in booking program rewrites it as its window changes).
struct WatchedFixture {
  // Guards path and version, which Windows_run sets and follow_fixture_file reads.
  std::mutex mutex;
  // Empty means the fixture is not followed.
  std::filesystem::path path;
  std::optional<std::tuple<ino_t, std::int64_t, off_t>> version;  // inode, change time in ns, size
};

WatchedFixture watched_fixture;

// A change of inode, modification time (st_mtim) or size counts as a new version, so a file
// replaced by rename is seen even if its time and size match. A missing file gives nullopt, which
// follow_fixture_file treats as unchanged.
std::optional<std::tuple<ino_t, std::int64_t, off_t>> file_version(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::tuple{info.st_ino, std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec, info.st_size};
}

// Before each call of the shared library: a fixture file that changed since it was
// read is read again, as a change of its windows.
void follow_fixture_file() {
  // The lock is held through the reload, so two concurrent calls never both apply the same file
  // change.
  std::lock_guard lock(watched_fixture.mutex);
  if (watched_fixture.path.empty()) return;
  auto version = file_version(watched_fixture.path);
  if (!version || version == watched_fixture.version) return;
  auto fixture = json::parse(read_text(watched_fixture.path), nullptr, false);
  if (!fixture.is_object()) return;  // caught while written: the next call reads it
  // The version is stored before reload, so content that reload rejects is not retried until the
  // file changes again.
  watched_fixture.version = version;
  if (auto s = current()) (void)s->reload(fixture);
}

}  // namespace

// origin_ is the zero from which atMs changes and hang intervals are measured.
StandIn::StandIn(Time time) : time_(std::move(time)), origin_(time_.now()) {}

// Only unparsable text is rejected here. A non-object document makes value() throw inside
// read_fixture, which reports it as a bad fixture.
std::expected<std::shared_ptr<StandIn>, std::string> StandIn::parse(std::string_view text, Time time) {
  auto fixture = json::parse(text, nullptr, false);
  if (fixture.is_discarded()) return std::unexpected("the fixture is not JSON");
  std::shared_ptr<StandIn> standin(new StandIn(std::move(time)));
  if (auto read = standin->read_fixture(fixture); !read) return std::unexpected(read.error());
  return standin;
}

std::expected<std::shared_ptr<StandIn>, std::string> StandIn::load(const std::filesystem::path& fixture, Time time) {
  return parse(read_text(fixture), std::move(time));
}

// Unparsable or non-object text gives 1.0, real time.
double StandIn::fixture_scale(std::string_view text) {
  auto fixture = json::parse(text, nullptr, false);
  if (!fixture.is_object()) return 1.0;
  return fixture.value("scale", 1.0);
}

std::expected<void, std::string> StandIn::read_fixture(const json& fixture) {
  try {
    for (const json& spec : fixture.value("windows", json::array())) windows_.push_back(window_from(spec));
    // When "foreground" is absent, the foreground is the first window, or 0 when there is none.
    foreground_ = fixture.contains("foreground") ? fixture["foreground"].get<WindowHandle>()
                  : windows_.empty()              ? 0
                                                  : windows_.front().handle;
    // A missing "call" or "*" matches every call kind. "vmID" limits the rule to calls made with
    // that vm, and an unknown call name throws.
    auto rules = [](const json& list, std::vector<Rule>& out) {
      for (const json& spec : list) {
        Rule rule;
        std::string name = spec.value("call", "*");
        rule.any_call = name == "*";
        if (!rule.any_call) {
          auto call = call_named(name);
          if (!call) throw std::runtime_error("no bridge call " + name);
          rule.call = *call;
        }
        if (spec.contains("vmID")) rule.vm = spec["vmID"].get<JavaVm>();
        rule.skip = spec.value("skip", std::uint64_t{0});
        if (spec.contains("count")) rule.count = spec["count"].get<std::uint64_t>();
        rule.delay = std::chrono::milliseconds(spec.value("ms", std::int64_t{0}));
        out.push_back(rule);
      }
    };
    rules(fixture.value("delays", json::array()), delays_);
    rules(fixture.value("failures", json::array()), failures_);
    // A hang names a window or a vmID. toMs is required; fromMs defaults to 0.
    for (const json& spec : fixture.value("hangs", json::array())) {
      Hang hang;
      // A vmID is tested as a handle, sign-extended.
      hang.handle = spec.contains("vmID") ? static_cast<WindowHandle>(static_cast<std::int64_t>(spec["vmID"].get<JavaVm>()))
                                          : spec.at("window").get<WindowHandle>();
      hang.from = std::chrono::milliseconds(spec.value("fromMs", std::int64_t{0}));
      hang.to = std::chrono::milliseconds(spec.at("toMs").get<std::int64_t>());
      hangs_.push_back(hang);
    }
    // The whole spec is kept and applied later by apply_locked, so its other keys follow
    // apply_locked's format.
    for (const json& spec : fixture.value("changes", json::array())) {
      TimedChange change;
      if (spec.contains("afterCalls")) change.after_calls = spec["afterCalls"].get<std::uint64_t>();
      if (spec.contains("atMs")) change.at = std::chrono::milliseconds(spec["atMs"].get<std::int64_t>());
      if (!change.after_calls && !change.at) throw std::runtime_error("a change needs afterCalls or atMs");
      change.what = spec;
      changes_.push_back(std::move(change));
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string("bad fixture: ") + e.what());
  }
  return {};
}

// Only windows and the foreground are reread; rules, hangs and pending changes stay as they are. A
// listed handle that matches an open window keeps its Window and frame node, so frame handles stay
// valid. window_of skips closed windows, so a listed handle whose earlier window is closed is
// added as a new entry.
std::expected<void, std::string> StandIn::reload(const json& fixture) {
  std::lock_guard lock(mutex_);
  try {
    std::vector<WindowHandle> listed;
    for (const json& spec : fixture.value("windows", json::array())) {
      Window fresh = window_from(spec);
      listed.push_back(fresh.handle);
      Window* window = window_of(fresh.handle);
      if (!window) {
        windows_.push_back(std::move(fresh));
        continue;
      }
      // The frame stays the same object; everything in it is new.
      window->title = fresh.title;
      window->class_name = fresh.class_name;
      // The root rect must follow the window rect, because hit testing of the frame uses the
      // root's rect.
      window->rect = window->root->rect = fresh.rect;
      window->root->name = fresh.root->name;
      window->java = fresh.java;
      window->disabled = fresh.disabled;
      window->modal_blocker = fresh.modal_blocker;
      for (const auto& child : window->root->children) detach(child);
      window->root->children.clear();
      // adopt re-parents each new child to the kept root and renumbers its index_in_parent.
      for (const auto& child : fresh.root->children) adopt(window->root, child);
      for (const auto& panel : window->panels) detach(panel);
      window->panels = std::move(fresh.panels);
    }
    // Windows absent from the new list are marked closed rather than removed; window_of and
    // top_windows then skip them.
    for (auto& window : windows_)
      if (std::ranges::find(listed, window.handle) == listed.end()) window.closed = true;
    if (fixture.contains("foreground")) foreground_ = fixture["foreground"].get<WindowHandle>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("bad fixture: ") + e.what());
  }
  return {};
}

std::expected<void, std::string> StandIn::apply(const json& change) {
  std::lock_guard lock(mutex_);
  return apply_locked(change);
}

// The change becomes due once calls_ reaches calls and has no time condition.
void StandIn::change_after_calls(std::uint64_t calls, json change) {
  std::lock_guard lock(mutex_);
  changes_.push_back({calls, std::nullopt, std::move(change), false});
}

// Runs with mutex_ held. "foreground" applies even without "window". The window is searched among
// all windows, closed ones included, so "closed": false can reopen one. "edit" is applied last, so
// its path may refer to nodes just built from "tree" or "panels".
std::expected<void, std::string> StandIn::apply_locked(const json& change) {
  try {
    if (change.contains("foreground")) foreground_ = change["foreground"].get<WindowHandle>();
    if (!change.contains("window")) return {};
    auto handle = change["window"].get<WindowHandle>();
    auto found = std::ranges::find_if(windows_, [&](const Window& w) { return w.handle == handle; });
    if (found == windows_.end()) return std::unexpected("no such window");
    Window* window = &*found;
    if (change.contains("title")) window->title = utf8_to_utf16(change["title"].get<std::string>());
    if (change.contains("disabled")) window->disabled = change["disabled"].get<bool>();
    if (change.contains("modalBlocker")) window->modal_blocker = change["modalBlocker"].get<std::uint64_t>();
    if (change.contains("java")) window->java = change["java"].get<bool>();
    if (change.contains("closed")) window->closed = change["closed"].get<bool>();
    if (change.contains("tree")) {
      // The frame stays the same object; what it holds is new.
      for (const auto& child : window->root->children) detach(child);
      window->root->children.clear();
      for (const json& child : change["tree"]) adopt(window->root, build_node(child));
    }
    if (change.contains("panels")) {
      for (const auto& panel : window->panels) detach(panel);
      window->panels.clear();
      for (const json& panel : change["panels"]) window->panels.push_back(build_node(panel));
    }
    for (const json& panel : change.value("addPanels", json::array())) window->panels.push_back(build_node(panel));
    if (change.contains("edit")) edit_node(*window, change["edit"]);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("bad change: ") + e.what());
  }
  return {};
}

// Changes apply in list order, each at most once. Because enter counts the call after this,
// afterCalls 3 applies at the start of the fourth bridge call, which already sees it. A change
// that fails is recorded as a misuse and not retried.
void StandIn::apply_due_changes() {
  Duration since = time_.now() - origin_;
  for (auto& change : changes_) {
    if (change.done) continue;
    if ((change.after_calls && calls_ >= *change.after_calls) || (change.at && since >= *change.at)) {
      change.done = true;
      if (auto applied = apply_locked(change.what); !applied) misuse(applied.error());
    }
  }
}

// The counting and rule matching happen under the lock. The delay is spent after the lock is
// released, so other threads keep calling during it. A false return makes the caller fail.
bool StandIn::enter(Call kind, std::optional<JavaVm> vm) {
  Duration delay{};
  bool fail = false;
  {
    std::lock_guard lock(mutex_);
    apply_due_changes();
    ++calls_;
    ++calls_by_kind_[static_cast<std::size_t>(kind)];
    // seen only counts calls that match the rule. The rule is active for seen in (skip, skip +
    // count], or for every call after skip when there is no count. With skip 2 and count 1, only
    // the third matching call is hit.
    auto active = [&](Rule& rule) {
      if (!rule.any_call && rule.call != kind) return false;
      if (rule.vm && (!vm || *vm != *rule.vm)) return false;
      ++rule.seen;
      return rule.seen > rule.skip && (!rule.count || rule.seen <= rule.skip + *rule.count);
    };
    // Delays from every matching rule add up.
    for (auto& rule : delays_)
      if (active(rule)) delay += rule.delay;
    // The loop goes on after a match so that every matching failure rule still counts the call.
    for (auto& rule : failures_)
      if (active(rule)) fail = true;
  }
  if (delay > Duration::zero()) time_.pass(delay);
  return !fail;
}

// Callers hold mutex_, which also guards misuses_.
void StandIn::misuse(std::string text) { misuses_.push_back(std::move(text)); }

Window* StandIn::window_of(WindowHandle handle) {
  for (auto& window : windows_)
    if (window.handle == handle && !window.closed) return &window;
  return nullptr;
}

Window* StandIn::window_of_root(const Node* root) {
  for (auto& window : windows_)
    if (window.root.get() == root && !window.closed) return &window;
  return nullptr;
}

// Handles only grow and are never reused, so a released number can be told apart from one never
// handed out. live_ counts open handles per vmID.
JavaObject StandIn::hand_out(JavaVm vm, std::shared_ptr<Node> node) {
  JavaObject handle = next_handle_++;
  refs_.emplace(handle, Ref{vm, std::move(node)});
  ++live_[vm];
  return handle;
}

// A missing or wrong-vm handle is recorded as a misuse. A detached node returns null silently,
// because replacing a tree is normal program behaviour. Returning null makes every caller answer
// with failure.
std::shared_ptr<Node> StandIn::resolve(JavaVm vm, JavaObject handle, std::string_view call) {
  auto found = refs_.find(handle);
  if (found == refs_.end()) {
    bool released = handle >= 0x1000 && handle < next_handle_;
    misuse(std::string(call) + (released ? ": use after release of " : ": unknown handle ") + std::to_string(handle));
    return nullptr;
  }
  if (found->second.vm != vm) {
    misuse(std::string(call) + ": handle " + std::to_string(handle) + " used with vmID " + std::to_string(vm));
    return nullptr;
  }
  if (found->second.node->detached) return nullptr;
  return found->second.node;
}

// Only counts the call and applies delays; a failure rule has no visible effect here.
void StandIn::windows_run() { enter(Call::windows_run, std::nullopt); }

// The vm is looked up first so vm-specific rules can match, and the lock is released before enter,
// which takes mutex_ itself and may sleep. The window is then looked up again, because changes
// applied in enter may have closed it or changed its java flag.
BridgeBool StandIn::is_java_window(WindowHandle handle) {
  std::optional<JavaVm> vm;
  {
    std::lock_guard lock(mutex_);
    if (Window* window = window_of(handle)) vm = window->vm;
  }
  if (!enter(Call::is_java_window, vm)) return 0;
  std::lock_guard lock(mutex_);
  Window* window = window_of(handle);
  return window && window->java ? 1 : 0;
}

// The handle given out is the frame node's, under the window's own vm. The outputs are written
// only on success.
BridgeBool StandIn::context_from_window(WindowHandle handle, JavaVm* vm, JavaObject* context) {
  std::optional<JavaVm> window_vm;
  {
    std::lock_guard lock(mutex_);
    if (Window* window = window_of(handle)) window_vm = window->vm;
  }
  if (!enter(Call::context_from_window, window_vm)) return 0;
  std::lock_guard lock(mutex_);
  Window* window = window_of(handle);
  if (!window || !window->java) return 0;
  *vm = window->vm;
  *context = hand_out(window->vm, window->root);
  return 1;
}

// Role and states are copied into both their plain and en_US fields. childrenCount includes any
// extraCells.
BridgeBool StandIn::context_info(JavaVm vm, JavaObject context, AccessibleContextInfo* info) {
  if (!enter(Call::context_info, vm)) return 0;
  std::lock_guard lock(mutex_);
  auto node = resolve(vm, context, "getAccessibleContextInfo");
  if (!node) return 0;
  copy_text(info->name, BRIDGE_TEXT_UNITS, node->name);
  copy_text(info->role, BRIDGE_SHORT_TEXT_UNITS, node->role);
  copy_text(info->role_en_US, BRIDGE_SHORT_TEXT_UNITS, node->role);
  copy_text(info->states, BRIDGE_SHORT_TEXT_UNITS, node->states);
  copy_text(info->states_en_US, BRIDGE_SHORT_TEXT_UNITS, node->states);
  info->indexInParent = node->index_in_parent;
  info->childrenCount = static_cast<std::int32_t>(node->children.size());
  info->x = node->rect.x;
  info->y = node->rect.y;
  info->width = node->rect.width;
  info->height = node->rect.height;
  info->accessibleComponent = 1;
  info->accessibleSelection = node->selectable ? 1 : 0;
  return 1;
}

// An index out of range answers 0 without recording a misuse.
JavaObject StandIn::child(JavaVm vm, JavaObject context, std::int32_t index) {
  if (!enter(Call::child, vm)) return 0;
  std::lock_guard lock(mutex_);
  auto node = resolve(vm, context, "getAccessibleChildFromContext");
  if (!node || index < 0 || static_cast<std::size_t>(index) >= node->children.size()) return 0;
  return hand_out(vm, node->children[static_cast<std::size_t>(index)]);
}

void StandIn::release(JavaVm vm, JavaObject object) {
  // A failure rule drops the release entirely, so the reference stays live.
  if (!enter(Call::release, vm)) return;
  std::lock_guard lock(mutex_);
  auto found = refs_.find(object);
  if (found == refs_.end()) {
    bool released = object >= 0x1000 && object < next_handle_;
    misuse(std::string(released ? "releaseJavaObject: double release of " : "releaseJavaObject: unknown handle ") +
           std::to_string(object));
    return;
  }
  if (found->second.vm != vm) {
    misuse("releaseJavaObject: handle " + std::to_string(object) + " released with vmID " + std::to_string(vm));
    return;
  }
  // releases_ keeps only the last RELEASES_KEPT pairs, while release_count_ counts every release.
  --live_[vm];
  refs_.erase(found);
  releases_.emplace_back(vm, object);
  ++release_count_;
  if (releases_.size() > RELEASES_KEPT) releases_.pop_front();
}

// When the parent is a window's frame, its panels are searched first, the last panel first, and
// then the frame's own tree. Panels are not children of the frame, so a search from any other node
// never reaches them. The found node is handed out under the caller's vm.
BridgeBool StandIn::context_at(JavaVm vm, JavaObject parent_handle, std::int32_t x, std::int32_t y,
                               JavaObject* context) {
  if (!enter(Call::context_at, vm)) return 0;
  std::lock_guard lock(mutex_);
  auto parent_node = resolve(vm, parent_handle, "getAccessibleContextAt");
  if (!parent_node) return 0;
  std::shared_ptr<Node> found;
  if (Window* window = window_of_root(parent_node.get())) {
    for (auto it = window->panels.rbegin(); it != window->panels.rend() && !found; ++it) found = hit(*it, x, y);
  }
  if (!found) found = hit(parent_node, x, y);
  if (!found) return 0;
  *context = hand_out(vm, std::move(found));
  return 1;
}

JavaObject StandIn::parent(JavaVm vm, JavaObject context) {
  if (!enter(Call::parent, vm)) return 0;
  std::lock_guard lock(mutex_);
  auto node = resolve(vm, context, "getAccessibleParentFromContext");
  if (!node) return 0;
  // Frame and panel roots have no parent and answer 0, as does a parent that was detached.
  auto up = node->parent.lock();
  if (!up || up->detached) return 0;
  return hand_out(vm, std::move(up));
}

// Answers -1 on failure or for a node that is not selectable, and otherwise 0; no selection is
// modelled.
std::int32_t StandIn::selection_count(JavaVm vm, JavaObject context) {
  if (!enter(Call::selection_count, vm)) return -1;
  std::lock_guard lock(mutex_);
  auto node = resolve(vm, context, "getAccessibleSelectionCountFromContext");
  if (!node || !node->selectable) return -1;
  return 0;
}

// The window queries apply due changes but are not counted as calls, so afterCalls counts only
// bridge calls.
std::vector<WindowHandle> StandIn::top_windows() {
  std::lock_guard lock(mutex_);
  apply_due_changes();
  std::vector<WindowHandle> handles;
  for (const auto& window : windows_)
    if (!window.closed) handles.push_back(window.handle);
  return handles;
}

std::u16string StandIn::class_name(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  apply_due_changes();
  Window* window = window_of(handle);
  return window ? window->class_name : std::u16string();
}

std::u16string StandIn::title(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  apply_due_changes();
  Window* window = window_of(handle);
  return window ? window->title : std::u16string();
}

// A hang depends only on time, over [from, to), and on the handle; it holds even when no window
// has that handle.
bool StandIn::is_hung(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  apply_due_changes();
  Duration since = time_.now() - origin_;
  for (const auto& hang : hangs_)
    if (hang.handle == handle && since >= hang.from && since < hang.to) return true;
  return false;
}

bool StandIn::is_disabled(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  apply_due_changes();
  Window* window = window_of(handle);
  return window && window->disabled;
}

// Only SunAwtModalBlockerProp has a value; every other name answers 0.
std::uint64_t StandIn::property(WindowHandle handle, std::string_view name) {
  std::lock_guard lock(mutex_);
  apply_due_changes();
  Window* window = window_of(handle);
  return window && name == "SunAwtModalBlockerProp" ? window->modal_blocker : 0;
}

WindowHandle StandIn::foreground() {
  std::lock_guard lock(mutex_);
  apply_due_changes();
  return foreground_;
}

std::uint64_t StandIn::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::uint64_t StandIn::calls(Call kind) const {
  std::lock_guard lock(mutex_);
  return calls_by_kind_[static_cast<std::size_t>(kind)];
}

// This counts all open handles; the per-vm overload below reads the live_ counter kept by hand_out
// and release.
std::int64_t StandIn::live_references() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(refs_.size());
}

std::int64_t StandIn::live_references(JavaVm vm) const {
  std::lock_guard lock(mutex_);
  auto found = live_.find(vm);
  return found == live_.end() ? 0 : found->second;
}

std::vector<std::string> StandIn::misuses() const {
  std::lock_guard lock(mutex_);
  return misuses_;
}

std::vector<std::pair<JavaVm, JavaObject>> StandIn::releases() const {
  std::lock_guard lock(mutex_);
  return {releases_.begin(), releases_.end()};
}

std::uint64_t StandIn::release_count() const {
  std::lock_guard lock(mutex_);
  return release_count_;
}

void install(std::shared_ptr<StandIn> standin) {
  std::lock_guard lock(installed_mutex);
  installed = std::move(standin);
}

std::shared_ptr<StandIn> current() {
  std::lock_guard lock(installed_mutex);
  return installed;
}

BridgeEntryPoints entry_points() {
  BridgeEntryPoints calls;
  calls.Windows_run = [] {
    // The shared library serves the fixture its environment names.
    if (const char* fixture = std::getenv(FIXTURE_VARIABLE)) {
      auto version = file_version(fixture);
      std::string text = read_text(fixture);
      auto loaded = StandIn::parse(text, scaled_time(StandIn::fixture_scale(text)));
      install(loaded ? *loaded : nullptr);
      auto parsed = json::parse(text, nullptr, false);
      std::lock_guard lock(watched_fixture.mutex);
      // Only a fixture with "reload": true is watched; any other clears the path and stops
      // following.
      bool follow = parsed.is_object() && parsed.value("reload", false);
      watched_fixture.path = follow ? std::filesystem::path(fixture) : std::filesystem::path();
      watched_fixture.version = version;
    }
    if (auto s = current()) s->windows_run();
  };
  calls.isJavaWindow = [](WindowHandle window) -> BridgeBool {
    follow_fixture_file();
    auto s = current();
    return s ? s->is_java_window(window) : 0;
  };
  calls.getAccessibleContextFromHWND = [](WindowHandle window, JavaVm* vm, JavaObject* context) -> BridgeBool {
    follow_fixture_file();
    auto s = current();
    return s ? s->context_from_window(window, vm, context) : 0;
  };
  calls.getAccessibleContextInfo = [](JavaVm vm, JavaObject context, AccessibleContextInfo* info) -> BridgeBool {
    follow_fixture_file();
    auto s = current();
    return s ? s->context_info(vm, context, info) : 0;
  };
  calls.getAccessibleChildFromContext = [](JavaVm vm, JavaObject context, std::int32_t index) -> JavaObject {
    follow_fixture_file();
    auto s = current();
    return s ? s->child(vm, context, index) : 0;
  };
  calls.releaseJavaObject = [](JavaVm vm, JavaObject object) {
    follow_fixture_file();
    if (auto s = current()) s->release(vm, object);
  };
  calls.getAccessibleContextAt = [](JavaVm vm, JavaObject parent, std::int32_t x, std::int32_t y,
                                    JavaObject* context) -> BridgeBool {
    follow_fixture_file();
    auto s = current();
    return s ? s->context_at(vm, parent, x, y, context) : 0;
  };
  calls.getAccessibleParentFromContext = [](JavaVm vm, JavaObject context) -> JavaObject {
    follow_fixture_file();
    auto s = current();
    return s ? s->parent(vm, context) : 0;
  };
  calls.getAccessibleSelectionCountFromContext = [](JavaVm vm, JavaObject context) -> std::int32_t {
    follow_fixture_file();
    auto s = current();
    // -1 matches the failure value of StandIn::selection_count.
    return s ? s->selection_count(vm, context) : -1;
  };
  return calls;
}

}  // namespace brelvano::bridge_standin
