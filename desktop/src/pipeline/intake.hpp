// The intake: the check of one file the folder watcher found settled in a watched
// folder. It ends ignored (logged at debug level only), refused (a refusal entry) or
// accepted (copied into the outbox and queued for upload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/records.hpp"
#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

inline constexpr std::uint64_t MIN_FILE_BYTES = 1024;
inline constexpr std::size_t SESSION_HASHES_LIMIT = 500;

// The task body, one per settled file.
Task<> intake_document(std::shared_ptr<Core> core, std::filesystem::path path, FolderOrigin origin);

// At start, before any document is checked: the work copies and extraction output a
// run that ended early left behind (their documents are looked at again). Only files
// under the names the checks give them go, and never through a link in the work
// folder's place.
void remove_leftover_work(const std::filesystem::path& data);

// Refused in this run (and not yet pushed out by newer refusals).
bool recently_refused(Core& core, const std::string& sha256);

// The label of the watched folder whose path is this folder key.
std::optional<std::string> folder_label_of(Core& core, const std::string& folder_key);

}  // namespace brelvano
