// Handing the documents ticked in the dock over: keep ("Weiteren Auftrag dazu") puts
// their PDFs into the trip being put together and waits for the checks; send
// ("Übergeben") goes on and transfers the whole trip as one. The commands answer at
// once; the job reports only through the dock's state and the event "dock".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dock/dock_state.hpp"
#include "dock/open_documents.hpp"
#include "pipeline/booking.hpp"
#include "runtime/runtime.hpp"

namespace brelvano {

struct Core;

enum class HandOverMode : std::uint8_t { keep = 1, send = 2 };

inline constexpr std::string_view CHOOSE_DOCUMENT_SENTENCE = "Bitte wählen Sie mindestens ein Dokument.";
inline constexpr std::string_view CHECKS_LATE_SENTENCE =
    "Die Dokumente wurden nicht rechtzeitig geprüft. Bitte versuchen Sie es noch einmal.";
inline constexpr std::string_view HAND_OVER_FAILED_SENTENCE =
    "Die Übergabe hat nicht geklappt. Bitte versuchen Sie es noch einmal.";

// How long the job waits for the checks and for the transfer, and how often it looks.
inline constexpr std::chrono::seconds CHECKS_WAIT_LIMIT{180};
inline constexpr std::chrono::seconds TRANSFER_WAIT_LIMIT{180};
inline constexpr std::chrono::milliseconds HAND_OVER_LOOK_INTERVAL{300};

struct HandOverJob {
  HandOverMode mode = HandOverMode::keep;
  OpenRequest open;  // the reading copied when the user chose, and the rows chosen
};

// The commands dock_keep and dock_send: null, or the sentence they are refused with.
std::expected<void, std::string> dock_keep(Core& core, const std::vector<std::string>& documents);
std::expected<void, std::string> dock_send(Core& core, const std::vector<std::string>& documents);

// Starts the job unless one runs (then nothing happens); refused when the order read
// before is gone.
std::expected<void, std::string> start_hand_over(Core& core, const std::vector<std::string>& documents,
                                                 HandOverMode mode);

// What a finished transfer of the trip became: its error, else its result (files in
// the trip beside a result were added afterwards and change nothing), else a failure.
std::expected<HandOverResult, std::string> transfer_outcome(const Booking& booking, std::size_t documents);

// The job's body: opening, adding, the checks and for send the transfer; its outcome
// goes into the dock's state.
Task<> hand_over(std::shared_ptr<Core> core, HandOverJob job);

}  // namespace brelvano
