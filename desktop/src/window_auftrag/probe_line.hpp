// The probe's one writer of its output file: every line is the local time, a blank,
// the text and a line feed, appended whole before the next line is made.
#pragma once

#include <chrono>
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brelvano {

// Appends the line; a file that cannot be opened or written loses it, and the error
// text says why (only the probe's first line asks). A new file is made readable by the
// user only: it names orders and their documents.
std::expected<void, std::string> probe_line(const std::filesystem::path& out, std::string_view text);

// "HH:MM:SS.mmm" of a local time and its milliseconds.
std::string probe_time_text(const std::tm& local, std::chrono::milliseconds millisecond);

}  // namespace brelvano
