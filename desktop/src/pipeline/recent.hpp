// The documents the booking program wrote lately into its own folders, offered when
// a trip is put together by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/sources.hpp"
#include "runtime/runtime.hpp"
#include "support/json_record.hpp"

namespace brelvano {

struct Core;

// A file exactly this old still counts.
inline constexpr std::int64_t RECENT_DOCUMENT_MAX_AGE_NS = 43'200LL * 1'000'000'000LL;
inline constexpr std::size_t RECENT_DOCUMENT_LIMIT = 20;

struct RecentDocument {
  std::string path;
  std::string file_name;
  std::string at;  // last write, UTC with whole seconds and "Z"
  bool operator==(const RecentDocument&) const = default;
};

// A listed file with its last-write time in ns since the Unix epoch and its size.
struct RecentFile {
  std::filesystem::path path;
  std::int64_t modified_ns = 0;
  std::uint64_t size = 0;
  bool operator==(const RecentFile&) const = default;
};

// The booking programs' own folders, without the system's temp folder.
std::vector<std::filesystem::path> program_folders(const std::vector<std::unique_ptr<Source>>& sources);

// PDFs written at most 12 hours before `now_ns` (or later), newest first, copies of
// one document collapsed, at most 20. Touches no shared state.
std::vector<RecentFile> list_recent_documents(const std::vector<std::filesystem::path>& folders, std::int64_t now_ns);

// The name under which two files count as one document: "Rechnung-2.PDF" and
// "rechnung.pdf" both give "rechnung.pdf".
std::string document_name_key(const std::filesystem::path& path);

// The listing without the documents already in the trip: a file at a place a file of
// the trip was added from (any of the places of equal content merged into it) is left
// out only while it is the version the trip holds
// (or, for a file still being checked and one of an older trip that kept no version,
// whatever version is there). Runs on the blocking pool.
Task<std::vector<RecentDocument>> recent_documents_job(std::shared_ptr<Core> core);

}  // namespace brelvano

namespace brelvano::rec {

template <>
struct Fields<RecentDocument> {
  static constexpr std::string_view name = "RecentDocument";
  static constexpr auto list = std::tuple{
      field("path", &RecentDocument::path, required),
      field("fileName", &RecentDocument::file_name, required),
      field("at", &RecentDocument::at, required),
  };
};

}  // namespace brelvano::rec
