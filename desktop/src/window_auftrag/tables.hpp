// The two tables of myJACK's order window that matter here, as plain records: the
// travel container (the orders that belong together with the one on screen) and the
// documents of the order on screen. Also the text normaliser for everything read
// from myJACK.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window_auftrag/bridge_calls.hpp"
#include "window_auftrag/readings.hpp"
#include "window_auftrag/tree.hpp"

namespace brelvano {

// A date cell that is neither empty nor a valid day.month.year date.
struct BadDate {};

ContainerAnswer read_container(BridgeClient& client, std::vector<WindowEntry>& cache, bool foreground_only);
DocumentsAnswer read_documents(BridgeClient& client, std::vector<WindowEntry>& cache, bool foreground_only);

// The same readings drawn from window views already located.
ContainerAnswer container_of(const std::vector<WindowView>& views);
DocumentsAnswer documents_of(const std::vector<WindowView>& views);

// The first `count` rows of both lists are equal.
bool same_container(const std::vector<ContainerRow>& a, const std::vector<ContainerRow>& b, std::size_t count);

// Markup dropped, white space runs made one blank, no blank at either end.
std::string plain_text(std::string_view text);

// The same kind, number, description and creation date (the check box aside), each
// as a reading gives it (through plain_text).
bool same_row_texts(const AuftragDocument& a, const AuftragDocument& b);
// Each row of the table with its occurrence among the rows of equal texts, in order.
std::vector<DocumentRow> document_rows(const std::vector<AuftragDocument>& documents);

// None for an empty cell, else the date as YYYY-MM-DD.
std::expected<std::optional<std::string>, BadDate> parse_date_cell(std::string_view cell);

bool contains_auftrag(const std::vector<ContainerRow>& rows, std::string_view auftrag);
bool all_same_customer(const std::vector<std::string>& customers);

}  // namespace brelvano
