// Recognition of one document text (normal, blank-free and word forms, word list,
// phone numbers, the score with its paperwork byte) at three sizes, to see that the
// time stays linear in the text. Two texts: a booking, where the searches stop at
// their first hit, and a letter that holds none of the words, where every list is
// searched through to the end.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pipeline/recognize.hpp"
#include "support/text.hpp"

namespace {

using namespace brelvano;

const std::string BOOKING_PAGE =
    "Reisebüro Sonnenschein GmbH · Marienplatz 1 · 80331 München · Tel. +49 (0) 89 123 456 7\n"
    "Reisebestätigung / Rechnung\nVorgangsnummer: 123456   Kundennummer: 4711   Datum: 12.03.2024\n"
    "Reisende: Frau Anna Muster, Herr Max Muster\nReisetermin: 14.06.2024 – 28.06.2024\n"
    "Hinflug: 14.06.2024 MUC 08:15 – PMI 10:25, Rückflug: 28.06.2024 PMI 18:40 – MUC 20:55\n"
    "Hotel Seeblick ****, Doppelzimmer Meerblick, Halbpension, 14 Nächte\n"
    "Transfer Flughafen – Hotel – Flughafen inklusive. Reisepreis gesamt: 2.456,00 EUR\n"
    "Anzahlung 20 % fällig sofort, Restzahlung 30 Tage vor Reiseantritt.\n"
    "Es gelten die Reisebedingungen des Reiseveranstalters. Gute Reise!\n\n";

const std::string LETTER_PAGE =
    "Müller & Söhne Haustechnik · Gartenstraße 12 · 10115 Berlin · Telefon 030 987 654 32\n"
    "Sehr geehrte Damen und Herren,\nvielen Dank für Ihr Schreiben vom 12.03.2024. Wir bestätigen den "
    "Eingang der Unterlagen zur Wartung der Heizungsanlage in Ihrem Gebäude.\nDer Termin für die "
    "Überprüfung ist am 03.04.2024 zwischen 8 und 12 Uhr vorgesehen. Bitte sorgen Sie dafür, dass der "
    "Heizungskeller zugänglich ist.\nFür Rückfragen stehen wir Ihnen gern zur Verfügung.\n"
    "Mit freundlichen Grüßen\nIhr Kundendienst\n\n";

const RecognitionProfile AGENCY{
    {}, {"+49 30 5550 1234", "98765", "Reisewelt Nord"}, {}, {}};

std::string text_of(const std::string& page, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + page.size());
  while (text.size() < bytes) text += page;
  text.resize(cut_at_char_boundary(text, bytes).size());
  return text;
}

void recognize(benchmark::State& state, const std::string& page, TravelScore expected) {
  std::string text = text_of(page, static_cast<std::size_t>(state.range(0)));
  if (travel_score(text, AGENCY) != expected) {
    state.SkipWithError("the text does not score as intended");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(travel_score(text, AGENCY));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_RecognizeBooking(benchmark::State& state) { recognize(state, BOOKING_PAGE, 0x00010001); }
void BM_RecognizeLetter(benchmark::State& state) { recognize(state, LETTER_PAGE, 0); }

// On a shared machine the fastest repetition is the best estimate of the cost itself.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(BM_RecognizeBooking)
    ->Arg(30'000)->Arg(300'000)->Arg(3'000'000)
    ->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_RecognizeLetter)
    ->Arg(30'000)->Arg(300'000)->Arg(3'000'000)
    ->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

