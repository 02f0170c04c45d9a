/*
 * Offers the PDFs that the booking program's own folders received lately. recent_documents_job
 * first takes a snapshot of the places and versions the trip already holds from core->booking. On
 * the blocking pool it then lists the non-temp folders of core->sources through program_folders
 * and list_recent_documents. It drops what the trip holds and formats the rest.
 * list_recent_documents collects young PDFs per folder, sorts them newest first, collapses copies
 * by size and name key, and stops at RECENT_DOCUMENT_LIMIT.
 */
#include "pipeline/recent.hpp"

#include <algorithm>
#include <chrono>

#include "app/core.hpp"
#include "pipeline/folders.hpp"
#include "platform/file_info.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

// An empty key means not yet computed; document_name_key never returns an empty string because its
// result always contains a dot.
struct Candidate {
  fs::path path;
  std::int64_t modified_ns = 0;
  std::uint64_t size = 0;
  std::string key;  // filled only when a size is shared
};

// Empty text gives false, so a stem ending in a bare dash such as "reise-" keeps its dash.
bool is_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The PDFs of one folder that are young enough; nothing when it cannot be listed.
void collect(const fs::path& folder, std::int64_t now_ns, std::vector<Candidate>& out) {
  std::error_code ec;
  // An error from opening or advancing the iterator ends the loop; entries pushed before it stay
  // in `out`.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_pdf_path(path)) continue;
    // Without following a link: a link is not a document of the folder.
    auto info = file_info(path);
    // Entries whose info cannot be read, directories, links and empty files are all dropped here.
    if (!info || info->type != fs::file_type::regular || info->size == 0) continue;
    // A future write time gives a negative age and passes; an age exactly equal to the maximum
    // passes too, since only a larger one is refused.
    if (now_ns - info->modified_ns > RECENT_DOCUMENT_MAX_AGE_NS) continue;
    out.push_back({path, info->modified_ns, info->size, {}});
  }
}

}  // namespace

std::vector<fs::path> program_folders(const std::vector<std::unique_ptr<Source>>& sources) {
  std::vector<fs::path> folders;
  for (const auto& folder : source_folders(sources))
    if (!folder.is_temp) folders.push_back(folder.path);
  return folders;
}

std::vector<RecentFile> list_recent_documents(const std::vector<fs::path>& folders, std::int64_t now_ns) {
  std::vector<Candidate> candidates;
  for (const auto& folder : folders) collect(folder, now_ns, candidates);
  // Stable, so files with equal times keep folder order and listing order; the first of a set of
  // copies met in this order is the newest one, and that is the one kept.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.modified_ns > b.modified_ns; });
  std::vector<Candidate> kept;
  for (auto& candidate : candidates) {
    // The limit counts kept documents only; a copy that is dropped does not use up a slot.
    if (kept.size() == RECENT_DOCUMENT_LIMIT) break;
    bool copy = false;
    // Each candidate is compared with every kept file. Example: "Rechnung-2.pdf" at 10:05 and
    // "rechnung.pdf" at 10:00, both 4096 bytes, share the key "rechnung.pdf", so only the 10:05
    // file stays.
    for (auto& other : kept) {
      if (other.size != candidate.size) continue;
      // Names are compared only where sizes agree.
      if (other.key.empty()) other.key = document_name_key(other.path);
      if (candidate.key.empty()) candidate.key = document_name_key(candidate.path);
      if (other.key == candidate.key) {
        copy = true;
        break;
      }
    }
    if (!copy) kept.push_back(std::move(candidate));
  }
  std::vector<RecentFile> out;
  out.reserve(kept.size());
  for (auto& candidate : kept) out.push_back({std::move(candidate.path), candidate.modified_ns, candidate.size});
  return out;
}

std::string document_name_key(const fs::path& path) {
  std::string name = lower_case(file_name_string(path));
  std::size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  std::size_t dash = stem.rfind('-');
  // Only one trailing "-digits" group is cut: "Reise-2024-3.pdf" gives "reise-2024.pdf". A name
  // without a dot gives a key ending in ".", so "scan" never matches "scan.pdf".
  if (dash != std::string::npos && is_ascii_digits(std::string_view(stem).substr(dash + 1))) stem.resize(dash);
  return stem + "." + extension;
}

Task<std::vector<RecentDocument>> recent_documents_job(std::shared_ptr<Core> core) {
  // The lambda holds the shared_ptr, which keeps Core alive while it runs on the pool thread.
  auto list = [core] {
    // A new document the booking program wrote over the file the trip was given is
    // another document: only the version the trip holds is in it.
    struct Held {
      std::string source;
      std::optional<FileVersion> version;
    };
    // The held places are copied inside core->booking.with, so the folder listing below runs after
    // that call has returned.
    std::vector<Held> held = core->booking.with([](Booking& booking) {
      std::vector<Held> out;
      for (const auto& file : booking.files) {
        if (file.source) out.push_back({*file.source, file.source_version});
        if (file.other_sources)
          for (const auto& place : *file.other_sources) out.push_back({place.path, place.version});
      }
      return out;
    });
    // Nanoseconds since the Unix epoch, the unit of modified_ns, so the age test subtracts like
    // units.
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    std::vector<RecentDocument> documents;
    for (const auto& file : list_recent_documents(program_folders(core->sources), now)) {
      FileVersion listed{file.modified_ns, file.size};
      // A held entry without a version hides any file at its path. One with a version hides the
      // file only while its time and size match exactly.
      if (std::any_of(held.begin(), held.end(), [&](const Held& h) {
            return same_path_text(file.path, h.source) && (!h.version || *h.version == listed);
          }))
        continue;
      // The stamp is built from milliseconds: for example, 1'700'000'000'123'456'789 ns becomes
      // 1'700'000'000'123 ms.
      documents.push_back({path_text(file.path), file_name_string(file.path),
                           format_rfc3339(file.modified_ns / 1'000'000)});
    }
    return documents;
  };
  // The blocking work never runs on the caller's thread; the coroutine resumes with the finished
  // list.
  co_return co_await run_blocking(core->runtime->blocking_pool(), std::move(list));
}

}  // namespace brelvano
