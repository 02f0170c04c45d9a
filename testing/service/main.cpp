// The loopback stand-in of "Brelvano Online" for trying the program by hand:
//
//   brelvano-test-service [--port N] [--code R2WT-9FJA]... [--file URL-PATH=FILE]... [--keep FILE]
//                         [--auto-import on|off]
//
// It prints its base URL (give it to the program as BRELVANO_CONNECT_API) and one
// line per request, and runs until interrupted. --code adds pairing codes (the
// default code stays); --file serves a file, for example the update feed at
// /connect/latest.json; --keep keeps the paired computers, the codes still free and the
// trips in FILE, so that the service started again with it (and the same port) still
// knows the computers paired before and their trips (not the documents or bookings);
// --auto-import off makes its status answer switch the agency's automatic import off.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "test_service.hpp"

namespace {

// What became of an upload, for someone following the log: the document's name, the
// answer's status and the trip it went to.
std::string outcome(const brelvano::testing::Request& request, const brelvano::testing::Reply& reply) {
  std::string text;
  if (const auto* name = request.part("fileName")) text += fmt::format(" {:?}", name->data);
  auto body = nlohmann::json::parse(reply.body, nullptr, false);
  if (!body.is_object()) return text;
  if (auto status = body.find("status"); status != body.end() && status->is_string())
    text += fmt::format(" {}", status->get<std::string>());
  if (auto trip = body.find("trip"); trip != body.end() && trip->is_object())
    text += fmt::format(" trip {} {:?}", trip->value("id", ""), trip->value("title", ""));
  return text;
}

constexpr std::string_view USAGE =
    "usage: brelvano-test-service [--port N] [--code CODE]... [--file URL-PATH=FILE]... [--keep FILE]\n"
    "                             [--auto-import on|off]\n";

// What a restart keeps, written anew (through a rename) after each request that may
// change it.
void keep_state(const std::filesystem::path& file, brelvano::testing::TestService& service) {
  using brelvano::testing::ServiceState;
  nlohmann::json kept = service.with_state([](ServiceState& state) {
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& device : state.devices)
      devices.push_back({{"id", device.id}, {"token", device.token}, {"name", device.name}, {"active", device.active},
                         {"code", device.code}});
    return nlohmann::json{{"pairingCodes", state.pairing_codes}, {"devices", devices}, {"trips", state.trips}};
  });
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  std::ofstream(temporary) << kept.dump(2) << "\n";
  std::filesystem::rename(temporary, file);
}

// What an earlier run kept; false when FILE cannot be read as such.
bool restore_state(const std::filesystem::path& file, brelvano::testing::ServiceState& state) {
  std::ifstream in(file);
  auto kept = nlohmann::json::parse(in, nullptr, false);
  if (!kept.is_object() || !kept["pairingCodes"].is_array() || !kept["devices"].is_array() ||
      !kept["trips"].is_array())
    return false;
  state.trips = kept["trips"].get<std::vector<nlohmann::json>>();
  state.pairing_codes = kept["pairingCodes"].get<std::vector<std::string>>();
  for (const auto& device : kept["devices"])
    state.devices.push_back({device.value("id", ""), device.value("token", ""), device.value("name", ""),
                             nlohmann::json::object(), device.value("active", false), device.value("code", "")});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brelvano::testing;
  std::uint16_t port = 0;
  std::vector<std::string> codes;
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<std::filesystem::path> keep;
  bool auto_import = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    std::string value = argv[i + 1];
    if (option == "--port") {
      port = static_cast<std::uint16_t>(std::stoul(value));
    } else if (option == "--code") {
      codes.push_back(value);
    } else if (option == "--file" && value.find('=') != std::string::npos) {
      files.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    } else if (option == "--keep") {
      keep = value;
    } else if (option == "--auto-import" && (value == "on" || value == "off")) {
      auto_import = value == "on";
    } else {
      std::cerr << USAGE;
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::cerr << USAGE;
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  TestService service(port);
  if (keep && std::filesystem::exists(*keep) &&
      !service.with_state([&](ServiceState& state) { return restore_state(*keep, state); })) {
    std::cerr << "cannot read what " << keep->string() << " keeps\n";
    return 1;
  }
  service.with_state([&](ServiceState& state) {
    for (const auto& code : codes) state.pairing_codes.push_back(code);
    state.auto_import = auto_import;
  });
  for (const auto& [path, file] : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << file << "\n";
      return 1;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    service.serve_file(path, bytes.str(), path.ends_with(".json") ? "application/json" : "application/octet-stream");
  }
  std::mutex keeping;
  service.on_request([&](const Request& request, const Reply& reply) {
    std::string answer = reply.cut == Reply::Cut::before_head ? "dropped" : std::to_string(reply.status);
    fmt::print("{} {} -> {}{}\n", request.method, request.target, answer, outcome(request, reply));
    std::fflush(stdout);
    if (keep && request.method != "GET") {
      std::lock_guard lock(keeping);
      keep_state(*keep, service);
    }
  });
  auto codes_now = service.with_state([](ServiceState& state) { return state.pairing_codes; });
  fmt::print("Brelvano Online stand-in at {}\n", service.base_url());
  if (keep) fmt::print("pairings and trips kept in {}\n", keep->string());
  if (!auto_import) fmt::print("the agency's automatic import is off\n");
  fmt::print("pairing codes: {}\n", fmt::join(codes_now, ", "));
  fmt::print("start the program with BRELVANO_CONNECT_API={}\n", service.base_url());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
