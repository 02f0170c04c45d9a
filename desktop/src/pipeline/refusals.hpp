// The refusal list: every document that reached recognition and was not handed over
// leaves an entry (skipped.json, the event "skipped"), newest first, at most 20.
#pragma once

#include <optional>
#include <string>

#include "app/records.hpp"

namespace brelvano {

struct Core;

// A fresh entry. The file name is kept only where it helps the agency find the
// document again: the booking program's own transfer folder, for a document that
// did not read as the agency's booking. Lists and paperwork never keep it.
SkippedItem new_skipped_item(SkipReason reason, std::optional<PaperworkKind> kind, std::optional<std::string> place,
                             const std::string& file_name, FolderOrigin origin);

// Puts the entry first (every refusal is a new entry), keeps the newest 20, writes
// skipped.json and then tells the pages.
void add_skipped_item(Core& core, const SkippedItem& item);

// Takes the entry out (a document taken into the manual trip after all), writes
// skipped.json and tells the pages with the whole list. An unknown id changes nothing.
void remove_skipped_item(Core& core, const std::string& id);

}  // namespace brelvano
