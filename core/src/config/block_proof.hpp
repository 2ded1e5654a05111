// This machine's block key and the local proofs made from it. A command file
// may claim to come from a block; only a text made with this key proves it,
// and the window's state seals the team blocks it names with the same proofs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sorvin {

// The key, loaded once per process from "block.key" in the settings folder
// (32 bytes or more, used whole), else made of 32 new random bytes and written
// there private to the user.
const std::string& block_key_load();

// The local proof of a block: SHA-256 over key, the local domain label and the
// block id, as 64 lowercase hexadecimal characters.
std::string block_proof_digest(std::string_view key, std::string_view block_id);

// The block's secret text: the block id, "/", its local proof with this key.
std::string block_proof_hex(std::string_view block_id);

// Bytes as lowercase hexadecimal, two digits a byte, in order.
std::string hex_lower_text(std::span<const std::uint8_t> bytes);

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace sorvin
