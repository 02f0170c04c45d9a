// The probe run in process in a temporary home, on a fast clock, with the stand-in
// bridge library as the booking program's bridge (found under APPDATA like a Java
// runtime's) and the stand-in's window functions for its reader; once as the built
// program too.
#include "window_auftrag/probe.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <future>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "support/bridge_fixture.hpp"
#include "support/watched_home.hpp"
#include "window_auftrag/probe_line.hpp"
#include "window_auftrag/probe_report.hpp"
#include "window_auftrag/probe_soak.hpp"

namespace brelvano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The container of the fixture, as the report and the soak write it.
const std::string CONTAINER_JSON =
    R"({"shownAuftrag":"4711","rows":[{"auftrag":"4711","startDate":"2025-03-05","endDate":"2025-03-12"},)"
    R"({"auftrag":"4712","startDate":null,"endDate":null}],"sameCustomer":true})";
const std::string SWITCHED_ON =
    "bridge: switched on Change { created_file: true, added_line: true, appended: false, added_magnifier: true }, "
    "restart myJACK";

std::string started_line() { return fmt::format("probe {} started", APP_VERSION); }

// The lines of the output file without their time, each time checked on the way.
std::vector<std::string> probe_lines(const fs::path& out) {
  // Each line starts with a time of exactly twelve characters, "HH:MM:SS.mmm", followed by one
  // space; that is why the text is taken from position 13 on. For example, "09:05:03.042 soak:
  // done" gives "soak: done".
  static const std::regex time(R"(\d\d:\d\d:\d\d\.\d\d\d )");
  std::vector<std::string> lines;
  // A missing output file counts as no lines rather than an error, so polls that run before the
  // probe has created its file simply see nothing yet.
  std::istringstream in(fs::exists(out) ? read_file(out) : std::string());
  for (std::string line; std::getline(in, line);) {
    // match_continuous pins the time to the start of the line. EXPECT rather than ASSERT keeps
    // collecting the remaining lines after a bad one.
    EXPECT_TRUE(std::regex_search(line, time, std::regex_constants::match_continuous)) << line;
    lines.push_back(line.substr(13));
  }
  return lines;
}

// regex_match must cover the whole line, so patterns passed here describe complete lines. For
// example, "notes.*" counts only lines that begin with "notes".
std::size_t count_matching(const std::vector<std::string>& lines, const std::string& pattern) {
  std::regex re(pattern);
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, re); }));
}

// Each test gets a fresh temporary home. The members are initialised in declaration order, so home
// must stay first: out and the transfer folders are built from its paths.
struct Probe : ::testing::Test {
  TemporaryHome home;
  // Held in an optional so it can be built in the constructor body, once home exists, with the
  // scale the test chose.
  std::optional<StandInLibrary> bridge;
  fs::path out = home.root / "probe.txt";
  // The booking program's transfer folders that are not the temp folder itself.
  fs::path appdata_transfer = home.root / "appdata/Bewotec/tmp";
  fs::path tmp_transfer = home.tmp / "Bewotec/myjack";
  fs::path jackplus_transfer = home.home / ".jackplus/tmp";
  // Handed to run_probe by every in-process test. Tests change its fields, such as paths,
  // start_notifier or window_system, before the run starts.
  ProbeServices services;
  // Stays empty until install_bridge runs. Tests that never install the bridge expect "library:
  // None" instead of library_line().
  fs::path library;

  // The same scale goes to the bridge library and to the probe's clock so both run on one time
  // base. The subclasses pick 0.1 and 0.5.
  explicit Probe(double scale = 0.25) {
    bridge.emplace(home.root.path(), scale);
    services.clock = std::make_shared<Clock>(scale);
    // An empty proc folder means the probe finds no running process of the booking program.
    services.proc_root = home.root / "proc";  // no process runs
    fs::create_directories(services.proc_root);
    services.wrapper_places = {home.root / "share/java-atk-wrapper.jar", home.root / "jvm"};
    // The shared wrapper jar only has to exist. Removing it, as the test at 114 does, is what
    // keeps the bridge from being switched on.
    write_file(services.wrapper_places.shared_jar, "PK");
  }

  // Installs the library into a runtime-named folder and routes the probe's window reading through
  // that library's window functions. Without this call window_system keeps whatever ProbeServices
  // starts with.
  void install_bridge() {
    library = bridge->install("jre-17.0.10");
    services.window_system = StandInLibrary::windows(library);
  }

  // Written with a leading tab and in the Some("...") form, the same form that gives "\tlibrary:
  // None" when nothing is found.
  std::string library_line() const { return "\tlibrary: Some(\"" + library.string() + "\")"; }
};

// The first run writes seven lines: start, bridge, library, the soak header, the first read, the
// counts and "soak: done". The second run appends seven more.
TEST_F(Probe, TheSoakReadsTheContainerAndASecondRunAppends) {
  install_bridge();
  EXPECT_EQ(run_probe(out, {"--soak", "3"}, services), 0);
  auto lines = probe_lines(out);
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], started_line());
  EXPECT_EQ(lines[1], SWITCHED_ON);
  EXPECT_EQ(lines[2], library_line());
  // With no --pace given, the looks are 0 ms apart.
  EXPECT_EQ(lines[3], "soak: 3 looks, 0 ms apart");
  EXPECT_EQ(lines[4], "soak: first read " + CONTAINER_JSON);
  // All three looks read the container, so the counts hold only "read": 3.
  EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(soak: 3 looks in \d+ s, pointed \d+ times, \{"read": 3\})")))
      << lines[5];
  EXPECT_EQ(lines[6], "soak: done");
  // stat checks the permission bits, masked to rwx for owner, group and others.
  struct stat info {};
  ASSERT_EQ(::stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "it names orders and documents";

  EXPECT_EQ(run_probe(out, {"--pace", "0", "--soak", "+1"}, services), 0);
  lines = probe_lines(out);
  ASSERT_EQ(lines.size(), 14u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[7], started_line());
  // The bridge settings from the first run are still in the home, so the second run does not
  // switch again.
  EXPECT_EQ(lines[8], "bridge: on already");
  EXPECT_EQ(lines[10], "soak: 1 looks, 0 ms apart");
  EXPECT_EQ(lines[13], "soak: done");
}

TEST_F(Probe, WithoutTheBridgeTheSoakCountsNoReaderAndTheSettingsFileStaysAway) {
  fs::remove(services.wrapper_places.shared_jar);
  // The count lines below show a running total after every 1000 looks plus a final one: at 1000,
  // 2000 and 2500.
  EXPECT_EQ(run_probe(out, {"--soak", "2500"}, services), 0);
  auto lines = probe_lines(out);
  ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
  // Without the jar nothing is switched on, and the settings file in the home is never created.
  EXPECT_EQ(lines[1], "bridge: not switched on (" + std::string(NO_WRAPPER) + ")");
  EXPECT_FALSE(fs::exists(home.home / ".accessibility.properties"));
  EXPECT_EQ(lines[2], "\tlibrary: None");
  EXPECT_EQ(lines[3], "soak: 2500 looks, 0 ms apart");
  // There is no "first read" line because no look ever reached a reader. That gives 8 lines:
  // start, bridge, library, header, three counts and done.
  for (auto [at, looks] : {std::pair(4, 1000), std::pair(5, 2000), std::pair(6, 2500)})
    EXPECT_TRUE(std::regex_match(
        lines[at], std::regex(fmt::format(R"(soak: {0} looks in \d+ s, pointed \d+ times, \{{"no reader": {0}\}})", looks))))
        << lines[at];
  EXPECT_EQ(lines[7], "soak: done");
}

TEST_F(Probe, ASoakWaitsItsPaceAfterEveryLookAndZeroLooksReadNothing) {
  // Zero looks write only the header and "soak: done", for five lines in all.
  EXPECT_EQ(run_probe(out, {"--soak", "0", "--pace", "250"}, services), 0);
  auto lines = probe_lines(out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "soak: 0 looks, 250 ms apart");
  EXPECT_EQ(lines[4], "soak: done");

  // The elapsed real time is converted into program time by the shared clock before it is
  // compared.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_probe(out, {"--soak", "2", "--pace", "4000"}, services), 0);
  // Two paces after the start's two seconds: ten seconds of program time.
  EXPECT_GE(services.clock->program(std::chrono::steady_clock::now() - started), 10s);
  EXPECT_EQ(probe_lines(out).back(), "soak: done");
}

TEST(ProbeOptions, SoakAndPaceAreTakenOnlyAsWholeArgumentsWithValidNumbers) {
  using Args = std::vector<std::string>;
  // 2^64 − 1 is the largest soak count accepted. One more, 18446744073709551616, overflows and is
  // rejected.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // A default ProbeOptions means no soak. A pace without a soak gives the default. A bad or
  // missing pace keeps the soak with pace 0. When an option repeats, the first value wins, so the
  // last case gives {1, 3}. One leading '+' and leading zeros are accepted, but spaces, empty text
  // and "--soak=5" are not.
  const std::vector<std::pair<Args, ProbeOptions>> cases = {
      {{}, {}},
      {{"--soak", "500", "--pace", "250"}, {500, 250}},
      {{"--pace", "250", "--soak", "500"}, {500, 250}},
      {{"--soak", "abc"}, {}},
      {{"--soak", "-3"}, {}},
      {{"--soak", "18446744073709551616"}, {}},
      {{"--soak", "18446744073709551615"}, {max, 0}},
      {{"--soak"}, {}},
      {{"--soak", "+7"}, {7, 0}},
      {{"--soak", "007"}, {7, 0}},
      {{"--soak", "+"}, {}},
      {{"--soak", "++7"}, {}},
      {{"--soak", " 7"}, {}},
      {{"--soak", "7 "}, {}},
      {{"--soak", ""}, {}},
      {{"--soak", "5", "--pace", "x"}, {5, 0}},
      {{"--soak", "5", "--pace"}, {5, 0}},
      {{"--soak", "--pace", "100"}, {}},
      {{"5"}, {}},
      {{"--soak=5"}, {}},
      {{"--SOAK", "5"}, {}},
      {{"--pace", "100"}, {}},
      {{"x", "--soak", "1", "--soak", "2", "--pace", "3", "--pace", "4"}, {1, 3}},
  };
  // The failing argument list is printed so a single case can be found among the 24.
  for (const auto& [args, options] : cases)
    EXPECT_EQ(parse_probe_options(args), options) << ::testing::PrintToString(args);
}

TEST(ProbeLines, TimesAndTextsOfTheReport) {
  std::tm midnight{};
  // The milliseconds are padded to three digits: 42 ms gives ".042".
  EXPECT_EQ(probe_time_text(midnight, 500ms), "00:00:00.500");
  std::tm morning{};
  morning.tm_hour = 9;
  morning.tm_min = 5;
  morning.tm_sec = 3;
  EXPECT_EQ(probe_time_text(morning, 42ms), "09:05:03.042");

  EXPECT_EQ(container_text(std::nullopt), "container: no reader");
  // A failure is written by the name of its enumerator, while a missing reader gives "no reader".
  EXPECT_EQ(container_text(ContainerAnswer(std::unexpected(ContainerFailure::not_in_container))),
            "container: NotInContainer");
  EXPECT_EQ(documents_text(std::nullopt), "documents: no reader");
  EXPECT_EQ(documents_text(DocumentsAnswer(std::unexpected(DocumentsFailure::changed))), "documents: Changed");
  // The negative x and the quotes in the description check that the JSON carries signs and escapes
  // through unchanged.
  DocumentsReading reading{"4711", {{"Rechnung", "R-1", "Rechnung \"Palma\"", "05.02.2025", true}},
                           Rect{-8, 20, 300, 100}, std::nullopt, 1001, Rect{0, 0, 1200, 900}};
  EXPECT_EQ(documents_text(reading),
            R"(documents={"auftrag":"4711","documents":[{"kind":"Rechnung","number":"R-1",)"
            R"("description":"Rechnung \"Palma\"","created":"05.02.2025","selected":true}],)"
            R"("area":{"x":-8,"y":20,"width":300,"height":100},"slot":null,"frame":1001,)"
            R"("window":{"x":0,"y":0,"width":1200,"height":900}})");
  reading.documents.clear();
  reading.slot = Rect{10, 708, 580, 24};
  // An empty document list is still written as [] before "area", and a set slot becomes an object
  // in place of null.
  EXPECT_NE(documents_text(reading).find(R"("documents":[],"area")"), std::string::npos);
  EXPECT_NE(documents_text(reading).find(R"("slot":{"x":10,"y":708,"width":580,"height":24})"), std::string::npos);

  EXPECT_EQ(document_at_text("Rechnung \"Palma\"\\\t\n", Point{312, -540}),
            R"(document_at "Rechnung \"Palma\"\\\t\n" = Some((312, -540)))");
  EXPECT_EQ(document_at_text("Hotelvoucher\x7f\u200b", std::nullopt), R"(document_at "Hotelvoucher\u{7f}\u{200b}" = None)");
  // Keys come out sorted in byte order, so "Changed" and "NoAnswer" precede the lower-case keys.
  // An empty map gives "{}".
  EXPECT_EQ(soak_counts_text({{"read", 994}, {"no reader", 2}, {"NoAnswer", 3}, {"Changed", 1}}),
            R"({"Changed": 1, "NoAnswer": 3, "no reader": 2, "read": 994})");
  EXPECT_EQ(soak_counts_text({}), "{}");
}

TEST_F(Probe, AFolderWatchThatCannotStartEndsTheProbeWithItsLine) {
  // The replaced notifier factory fails at once with a fixed error text.
  services.start_notifier = [](NotifierHandler) -> std::expected<std::unique_ptr<FolderNotifier>, std::string> {
    return std::unexpected(std::string("Too many open files"));
  };
  // "--soak x" is not a valid option, so the probe goes on to watching and reaches the failing
  // notifier. It writes start, bridge, library and the error, then returns 1.
  EXPECT_EQ(run_probe(out, {"--soak", "x"}, services), 1);
  auto lines = probe_lines(out);
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[3], "no watcher (Too many open files)");
}

// The watch without a reader, paths put straight into its channel.
struct ProbeWithoutReader : Probe {
  // On this scale the 10-second window below passes quickly in real time.
  ProbeWithoutReader() : Probe(0.1) {}
};

TEST_F(ProbeWithoutReader, EveryPdfPathGetsOneLineWithin10SecondsAndNoneElse) {
  // Setting paths makes the probe take file events from this channel. The test keeps its own
  // pointer to send into it.
  auto paths = services.paths = std::make_shared<Channel<fs::path>>();
  // Runs on its own thread so the test can feed paths and poll the file. probe.get() below joins
  // it before the fixture goes away.
  auto probe = std::async(std::launch::async, [&] { return run_probe(out, {}, services); });
  auto wait_for_lines = [&](std::size_t n) {
    return eventually([&] { return probe_lines(out).size() >= n; });
  };
  // Of these seven paths, only the names ending in ".pdf" in any case and with a stem count. The
  // repeated Rechnung.PDF is written once, so the nine start-to-documents lines plus two file
  // lines make eleven.
  for (const char* path : {"/x/Rechnung.PDF", "/x/Rechnung.PDF", "/x/Rechnung.pdf.part", "/x/ohne-endung",
                           "/x/.pdf", "/x/Belege.pdf", "/x/notes.txt"})
    paths->send(path);
  // Start lines, folders, reachability, container, documents, two files.
  ASSERT_TRUE(wait_for_lines(11));
  // Taken after the lines appeared, so the ten seconds start after the first Rechnung.PDF was
  // handled.
  auto seen = services.clock->steady_now();  // after the paths were handled
  ASSERT_TRUE(eventually([&] { return services.clock->steady_now() - seen >= 10s; }));
  // The same path sent after ten seconds is written again, which brings the total to the twelfth
  // line.
  paths->send("/x/Rechnung.PDF");
  ASSERT_TRUE(wait_for_lines(12));
  // Closing the channel ends the watch, and run_probe returns 0.
  paths->close();
  EXPECT_EQ(probe.get(), 0);

  auto lines = probe_lines(out);
  ASSERT_EQ(lines.size(), 12u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[2], "\tlibrary: None");
  // This test creates none of the transfer folders, so all three are not watched.
  EXPECT_EQ(lines[3], "folder " + appdata_transfer.string() + ": not watched (No such file or directory)");
  EXPECT_EQ(lines[4], "folder " + tmp_transfer.string() + ": not watched (No such file or directory)");
  EXPECT_EQ(lines[5], "folder " + jackplus_transfer.string() + ": not watched (No such file or directory)");
  EXPECT_EQ(lines[6], "myJACK window reachable: false");
  // The measured milliseconds vary from run to run, so only their form is checked.
  EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(container: no reader \(\d+ ms\))"))) << lines[7];
  EXPECT_TRUE(std::regex_match(lines[8], std::regex(R"(documents: no reader \(\d+ ms\))"))) << lines[8];
  std::vector<std::string> files(lines.begin() + 9, lines.end());
  // The file lines are sorted so the comparison does not depend on the order in which they were
  // written.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Belege.pdf: app=- raw=no reader", "Rechnung.PDF: app=- raw=no reader",
                                             "Rechnung.PDF: app=- raw=no reader"}));
}

// The watch on real folders with the reader on the stand-in, at half of real time so
// the reader answers an order-number request well within its 0.6 s.
struct ProbeWatch : Probe {
  ProbeWatch() : Probe(0.5) {}
};

TEST_F(ProbeWatch, ReportsTheWindowAndSetsTheOrderOfEveryNewPdfBesideTheRoutesOwn) {
  install_bridge();
  fs::create_directories(appdata_transfer);
  fs::create_directories(tmp_transfer);
  // a.pdf exists before the watch starts. Its later rename is what produces lines for both a.pdf
  // and b.pdf.
  write_file(appdata_transfer / "a.pdf", "%PDF-1.4");  // there before the probe: renamed later
  auto paths = services.paths = std::make_shared<Channel<fs::path>>();
  auto probe = std::async(std::launch::async, [&] { return run_probe(out, {}, services); });
  auto lines_matching = [&](const std::string& pattern) { return count_matching(probe_lines(out), pattern); };
  const std::string document_at = R"(document_at "[^"]+" = Some\(\(\d+, \d+\)\) \(\d+ ms\))";
  // Three document_at lines, one per row of the first documents reading, show that the probe is up
  // and reading.
  ASSERT_TRUE(eventually([&] { return lines_matching(document_at) == 3; }));

  // The reader gives up on an order-number request that waited 0.6 s behind a reading
  // in progress or other requests, which a loaded machine can make it do now and then:
  // such a file is dropped again under a new name, a few times at most.
  auto file_line = [&](const std::string& name) -> std::optional<std::string> {
    // Returns the first line for the name. Each attempt in answered_line uses a fresh name, so
    // earlier lines cannot match.
    for (const auto& line : probe_lines(out))
      if (line.starts_with(name + ": ")) return line;
    return std::nullopt;
  };
  auto drop = [&](const std::string& name) {
    // The file is written outside the watched folder and renamed in, so it appears complete at
    // once and with a fresh program-clock modification time.
    write_file(home.staging / name, "%PDF-1.4");
    set_modified_ms(home.staging / name, services.clock->now_ms());  // fresh, as an export
    fs::rename(home.staging / name, appdata_transfer / name);
  };
  // Tries the names stem-1 to stem-5. For example, "Rechnung - Auftrag 4711.pdf" with ".pdf" first
  // gives "Rechnung - Auftrag 4711.pdf-1.pdf". It returns false if a name gets no line at all or
  // if none of the five answers matches.
  auto answered_line = [&](const std::string& stem, const std::string& extension, const std::string& orders) {
    for (int attempt = 1; attempt <= 5; ++attempt) {
      std::string name = fmt::format("{}-{}{}", stem, attempt, extension);
      drop(name);
      if (!eventually([&] { return file_line(name).has_value(); })) return false;
      if (*file_line(name) == name + ": " + orders) return true;
    }
    return false;
  };
  // An export of the booking program, noticed fresh: the route's own order beside the
  // reader's; any other PDF only the reader's.
  EXPECT_TRUE(answered_line("Rechnung - Auftrag 4711.pdf", ".pdf", "app=4711 raw=4711"));
  // A .txt drop must never get a line; this is checked at the end.
  drop("notes.txt");
  // An upper-case extension still counts as a PDF, but this name carries no order of its own, so
  // app is "-".
  EXPECT_TRUE(answered_line("Notiz", ".PDF", "app=- raw=4711"));
  // A rename: both names, asked at once (so the second may wait too long).
  fs::rename(appdata_transfer / "a.pdf", appdata_transfer / "b.pdf");
  ASSERT_TRUE(eventually([&] { return file_line("a.pdf") && file_line("b.pdf"); }));
  for (const char* name : {"a.pdf", "b.pdf"})
    EXPECT_TRUE(std::regex_match(*file_line(name), std::regex(fmt::format("{}: app=- raw=(4711|NoAnswer)", name))))
        << *file_line(name);
  // Written directly, without a rename, into the second watched folder.
  write_file(tmp_transfer / "Voucher.pdf", "%PDF-1.4");
  ASSERT_TRUE(eventually([&] { return file_line("Voucher.pdf").has_value(); }));
  EXPECT_TRUE(std::regex_match(*file_line("Voucher.pdf"), std::regex("Voucher.pdf: app=- raw=(4711|NoAnswer)")));

  // The documents change: their new reading is written with the points of its rows.
  // (The description cell of the third row: scroll pane, viewport, table, cell 2 × 7 + 3.)
  json edit = {{"panel", 1}, {"path", {0, 0, 0, 17}}, {"name", "Hotelvoucher neu"}};
  // The edit goes to window 1001, the frame named in the documents reading.
  ASSERT_TRUE(bridge_standin::library_standin(library)->apply({{"window", 1001}, {"edit", edit}}));
  // Its points follow the first line that shows it.
  auto points_of_new_reading = [&] {
    auto lines = probe_lines(out);
    // Only points written after the first reading that shows the new name count.
    auto reading = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("documents=") && l.find("Hotelvoucher neu") != std::string::npos;
    });
    std::vector<std::string> points;
    if (reading == lines.end()) return points;
    for (auto line = reading + 1; line != lines.end(); ++line)
      if (line->starts_with("document_at")) points.push_back(line->substr(0, line->find(" = ")));
    return points;
  };
  // Three rows, so three points. The third carries the new description.
  ASSERT_TRUE(eventually([&] { return points_of_new_reading().size() == 3; }));
  EXPECT_EQ(points_of_new_reading(),
            (std::vector<std::string>{R"(document_at "Rechnung Flug Palma")", R"(document_at "Reisebestätigung")",
                                      R"(document_at "Hotelvoucher neu")"}));
  paths->close();
  EXPECT_EQ(probe.get(), 0);

  auto lines = probe_lines(out);
  // Only the seven header lines have fixed places. Later lines depend on timing.
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], started_line());
  EXPECT_EQ(lines[1], SWITCHED_ON);
  EXPECT_EQ(lines[2], library_line());
  EXPECT_EQ(lines[3], "folder " + appdata_transfer.string() + ": watched");
  EXPECT_EQ(lines[4], "folder " + tmp_transfer.string() + ": watched");
  EXPECT_EQ(lines[5], "folder " + jackplus_transfer.string() + ": not watched (No such file or directory)");
  EXPECT_EQ(lines[6], "myJACK window reachable: true");

  // Each reading is written when it differs from the one written before, and only then.
  std::vector<std::string> readings;
  // Times are replaced by " (ms)" so readings from different moments compare equal.
  for (const auto& line : lines)
    if (line.starts_with("container") || line.starts_with("documents"))
      readings.push_back(std::regex_replace(line, std::regex(R"( \(\d+ ms\)$)"), " (ms)"));
  const std::string documents =
      R"(documents={"auftrag":"4711","documents":[{"kind":"Rechnung","number":"R-2025-001",)"
      R"("description":"Rechnung Flug Palma","created":"05.02.2025","selected":true},)"
      R"({"kind":"Bestätigung","number":"B-17","description":"Reisebestätigung","created":"06.02.2025",)"
      R"("selected":false},{"kind":"Voucher","number":"V-3","description":"Hotelvoucher","created":"07.02.2025",)"
      R"("selected":false}],"area":{"x":10,"y":400,"width":900,"height":300},)"
      R"("slot":{"x":442,"y":708,"width":150,"height":24},"frame":1001,)"
      R"("window":{"x":0,"y":0,"width":1200,"height":900}} (ms))";
  // At least the container, the first documents reading and the changed one.
  ASSERT_GE(readings.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(readings[0], "container=" + CONTAINER_JSON + " (ms)");
  EXPECT_EQ(readings[1], documents);
  EXPECT_EQ(readings.back(), std::regex_replace(documents, std::regex("\"Hotelvoucher\""), "\"Hotelvoucher neu\""));
  // A reading caught while the cell changed may fail in between.
  EXPECT_LE(readings.size(), 4u) << ::testing::PrintToString(readings);
  // The only extra reading allowed is a failure written between the two document readings.
  if (readings.size() == 4) {
    EXPECT_TRUE(readings[2].starts_with("documents: ")) << readings[2];
  }
  // Three points after each documents reading written (after a failure only when the
  // reading taken for the points went through).
  auto points = count_matching(lines, document_at);
  // Two successful readings give 2 × 3 = 6 points. For example, with readings [container,
  // documents, failure, documents'], a point run after the failure adds 3 more, making 9.
  EXPECT_TRUE(points == 6 || (points == 9 && readings.size() == 4)) << points;

  // The notes.txt drop produced no line.
  EXPECT_EQ(count_matching(lines, "notes.*"), 0u);
}

TEST(ProbeProgram, WithoutAnOutputPathItEndsWith64WritesNothingAndSaysHowToCallIt) {
  TempDir dir, console;
  // Runs the built program in an empty folder with its output captured. std::system returns a wait
  // status, which is read with WIFEXITED and WEXITSTATUS.
  int status = std::system(fmt::format("cd '{}' && '{}' --probe-auftrag >'{}' 2>'{}'", dir.path().string(),
                                       BRELVANO_EXECUTABLE, (console / "out").string(), (console / "err").string())
                               .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 64);
  // Without an output path nothing is created in the working folder, and stdout stays empty.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(read_file(console / "out"), "");
  EXPECT_EQ(read_file(console / "err"), "usage: brelvano-connect --probe-auftrag OUT [--soak N [--pace MS]]\n");
}

// A file the probe cannot write would take every line of its run: it says so on the
// console and ends before it switches the bridge, soaks or watches.
TEST(ProbeProgram, AnOutputFileItCannotWriteIsSaidOnTheConsoleAndEndsItWith1) {
  TemporaryHome home;
  fs::path folder = home.root / "folder";
  fs::create_directories(folder);
  fs::path console = home.root / "console";
  // Two outputs that cannot be written: one in a missing folder, and one that is a folder. Each is
  // run with and without a soak, for four runs.
  const std::vector<std::pair<fs::path, std::string>> outputs = {
      {home.root / "missing" / "probe.txt", "No such file or directory"},
      {folder, "Is a directory"},
  };
  for (const auto& [out, error] : outputs)
    for (std::string options : {"", " --soak 2"}) {
      SCOPED_TRACE(out.string() + options);
      // The bound ends a probe that would watch on until killed.
      int status = std::system(fmt::format("timeout 30 '{}' --probe-auftrag '{}'{} 2>'{}'", BRELVANO_EXECUTABLE,
                                           out.string(), options, console.string())
                                   .c_str());
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(read_file(console), fmt::format("brelvano-connect: cannot write {} ({})\n", out.string(), error));
    }
  // None of the runs created the missing folder, wrote into the folder, or wrote the settings
  // file.
  EXPECT_FALSE(fs::exists(home.root / "missing"));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(fs::exists(home.home / ".accessibility.properties"));
}

TEST_F(Probe, TheProgramFindsTheBridgeAndSoaks) {
  install_bridge();
  // Run in home.root with the relative name probe.txt, so the output is the fixture's out.
  std::string command = fmt::format("cd '{}' && '{}' --probe-auftrag probe.txt --soak 2", home.root.path().string(),
                                    BRELVANO_EXECUTABLE);
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto lines = probe_lines(out);
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], started_line());
  // Only the prefix of the bridge line is checked.
  EXPECT_TRUE(lines[1].starts_with("bridge: ")) << lines[1];
  EXPECT_EQ(lines[2], library_line());
  // The built program writes the same soak lines as the in-process runs: header, counts and done.
  EXPECT_EQ(lines[3], "soak: 2 looks, 0 ms apart");
  EXPECT_TRUE(lines[4].starts_with("soak: 2 looks in ")) << lines[4];
  EXPECT_EQ(lines[5], "soak: done");
}

}  // namespace
}  // namespace brelvano::testing
