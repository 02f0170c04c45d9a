// SHA-256 as 64 lower-case hexadecimal characters: the key of a document.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brelvano {

std::string sha256_hex(std::string_view bytes);

// Hashes a file in blocks without holding it in memory; the error is the system's text.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace brelvano
