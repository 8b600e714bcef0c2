#pragma once
// Standard Base64 (RFC 4648 alphabet "A-Z a-z 0-9 + /", "=" padding).
#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// Strict decoding: the standard alphabet only, the length a multiple of four, "=" only
// as padding at the very end (one or two), no white space or line breaks anywhere.
// nullopt on any violation. The empty text decodes to no bytes.
std::optional<std::string> base64_decode_strict(std::string_view text);

// The standard form with padding; base64_decode_strict reads it back.
std::string base64_encode(std::string_view bytes);

}  // namespace tovra
