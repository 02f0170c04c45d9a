// The probe's report: over and over, what the reader sees of the booking program's
// order window (the travel container, the order's documents and the point of each
// document's row), written only when it differs from what was written last, with
// the time the answer took.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "runtime/runtime.hpp"
#include "support/json_record.hpp"
#include "window_auftrag/readings.hpp"

namespace brelvano {

struct WindowReaderState;

// Runs on the probe's runtime until the runtime is dropped.
Task<> probe_report(std::filesystem::path out, std::shared_ptr<WindowReaderState> reader);

// The texts of one answer, as the report writes them.
std::string container_text(const std::optional<ContainerAnswer>& answer);
std::string documents_text(const std::optional<DocumentsAnswer>& answer);
// document_at "description" = Some((x, y)) / None
std::string document_at_text(std::string_view description, const std::optional<Point>& point);

}  // namespace brelvano

namespace brelvano::rec {

template <>
struct Fields<Rect> {
  static constexpr std::string_view name = "Rect";
  static constexpr auto list = std::tuple{field("x", &Rect::x), field("y", &Rect::y), field("width", &Rect::width),
                                          field("height", &Rect::height)};
};

template <>
struct Fields<AuftragDocument> {
  static constexpr std::string_view name = "AuftragDocument";
  static constexpr auto list =
      std::tuple{field("kind", &AuftragDocument::kind), field("number", &AuftragDocument::number),
                 field("description", &AuftragDocument::description), field("created", &AuftragDocument::created),
                 field("selected", &AuftragDocument::selected)};
};

template <>
struct Fields<DocumentsReading> {
  static constexpr std::string_view name = "DocumentsReading";
  static constexpr auto list =
      std::tuple{field("auftrag", &DocumentsReading::auftrag), field("documents", &DocumentsReading::documents),
                 field("area", &DocumentsReading::area),       field("slot", &DocumentsReading::slot),
                 field("frame", &DocumentsReading::frame),     field("window", &DocumentsReading::window)};
};

}  // namespace brelvano::rec
