/*
 * Holds the built-in word tables: travel words and titles, booking markers as people write them,
 * office paperwork words grouped by kind, weak paperwork hints, and the parts of file names that
 * mark a printed list. Each array's count is part of its type and must equal the count in the
 * header's declaration, so adding or removing a word means changing both places.
 */
#include "pipeline/keywords.hpp"

namespace brelvano {

// Words within an entry are separated by a blank, and umlauts are spelt out, as in "rueckreise"
// and "check in".
const std::array<std::string_view, 81> TRAVEL_KEYWORDS{
    "reisetermin",       "reisezeitraum",     "reisedatum",         "reiseziel",
    "zielgebiet",        "abreise",           "anreise",            "rueckreise",
    "hinreise",          "hinflug",           "rueckflug",          "abflug",
    "flug",              "hotel",             "unterkunft",         "verpflegung",
    "halbpension",       "vollpension",       "all inclusive",      "uebernachtung",
    "naechte",           "doppelzimmer",      "einzelzimmer",       "ferienwohnung",
    "ferienhaus",        "transfer",          "mietwagen",          "kreuzfahrt",
    "schiffsreise",      "rundreise",         "pauschalreise",      "reiseveranstalter",
    "reisende",          "reiseteilnehmer",   "reiseleistung",      "reisebestaetigung",
    "buchungsbestaetigung", "reiseunterlagen", "voucher",           "einreise",
    "reisepass",         "reiseversicherung", "reiseruecktritt",    "reisekranken",
    "reisebedingungen",  "reisevertrag",      "reisepreis",         "webcode",
    "tourlotse",         "check in",          "check out",          "boarding",
    "bordkarte",         "gepaeck",           "flight",             "departure",
    "arrival",           "accommodation",     "guest",              "nights",
    "itinerary",         "pick up",           "car rental",         "rental car",
    "cruise",            "reisebeginn",       "reiseantritt",       "reiseende",
    "stornokosten",      "stornogebuehr",     "reisestorno",        "e ticket",
    "eintrittskarte",    "musical",           "konzert",            "sitzplatz",
    "reisevisum",        "visumantrag",       "e visa",             "einreisegenehmigung",
    "travel authorization",
};

// Unlike the other tables, these keep capitals, umlauts and hyphens, as in "Reisebestätigung" and
// "Check-in", so a new marker can be written the way it appears in documents.
const std::array<std::string_view, 19> BOOKING_MARKERS{
    "Vorgang",          "Vorgangsnummer",      "Vorgangs-Nr",     "Auftrag",
    "Auftragsnummer",   "Kundennummer",        "Reisetermin",     "Reisende",
    "WebCode",          "Reisebestätigung",    "Buchungsbestätigung", "Rechnung",
    "Reiseunterlagen",  "Voucher",             "Buchungsnummer",  "tourlotse.app",
    "Reservation",      "Booking",             "Check-in",
};

// Some titles, such as "voucher" and "e ticket", also stand in TRAVEL_KEYWORDS. The tables are
// separate, so adding a word to one does not add it to the other.
const std::array<std::string_view, 11> TRAVEL_TITLES{
    "reisebestaetigung", "buchungsbestaetigung", "reiseunterlagen", "reiseanmeldung",
    "voucher",           "hotelgutschein",       "bordkarte",       "boarding pass",
    "flugschein",        "e ticket",             "itinerary",
};

namespace {

// These arrays have internal linkage and static storage. PAPERWORK_WORDS holds spans into them, so
// they are reached only through that table and stay valid for the whole run.
constexpr std::array<std::string_view, 11> PAYROLL_WORDS{
    "lohnabrechnung", "gehaltsabrechnung", "entgeltabrechnung", "verdienstabrechnung",
    "bezuegeabrechnung", "lohnsteuer", "lohnkonto", "lohnjournal",
    "beitragsnachweis", "payslip", "payroll",
};

constexpr std::array<std::string_view, 20> ACCOUNTS_WORDS{
    "jahresabschluss",      "gewinn und verlustrechnung", "summen und saldenliste",
    "saldenliste",          "betriebswirtschaftliche auswertung", "eingangsrechnung",
    "provisionsabrechnung", "provisionsgutschrift",       "kassenbuch",
    "buchungsjournal",      "sachkonto",                  "anlagenverzeichnis",
    "datev",                "balance sheet",              "profit and loss",
    "anlagevermoegen",      "umlaufvermoegen",            "eigenkapital",
    "jahresueberschuss",    "jahresfehlbetrag",
};

constexpr std::array<std::string_view, 10> TAX_WORDS{
    "umsatzsteuervoranmeldung", "umsatzsteuer voranmeldung", "umsatzsteuererklaerung",
    "steuerbescheid",           "steuererklaerung",          "einkommensteuer",
    "gewerbesteuer",            "koerperschaftsteuer",       "koerperschaftssteuer",
    "tax return",
};

constexpr std::array<std::string_view, 8> BANK_STATEMENT_WORDS{
    "kontoauszug",  "alter kontostand", "neuer kontostand", "kontoumsaetze",
    "umsatzanzeige", "umsatzliste",     "bank statement",   "account statement",
};

}  // namespace

// The row order is the search order, so moving a row can change which kind is found first for a
// text that holds words of more than one kind.
const std::array<PaperworkCategory, 4> PAPERWORK_WORDS{{
    {PaperworkKind::payroll, PAYROLL_WORDS},
    {PaperworkKind::accounts, ACCOUNTS_WORDS},
    {PaperworkKind::tax, TAX_WORDS},
    {PaperworkKind::bank, BANK_STATEMENT_WORDS},
}};

// Each word carries its own kind: "bilanz" counts toward accounts, and the other two count toward
// bank.
const std::array<WeakWord, 3> BANK_WORDS{{
    {"bilanz", PaperworkKind::accounts},
    {"kontostand", PaperworkKind::bank},
    {"wertstellung", PaperworkKind::bank},
}};

// Hyphenated, spaced and joined forms of a phrase are all listed, as with "op-liste", "op liste"
// and "opliste". "kassenbuch" is also an accounts word, but this table is matched against file
// names, not document text.
const std::array<std::string_view, 13> LIST_WORDS{
    "op-liste",   "op liste",  "opliste", "offene posten", "offene-posten",
    "gutscheine", "liste",     "statistik", "auswertung",  "umsatz",
    "kassenbuch", "provision", "journal",
};

}  // namespace brelvano
