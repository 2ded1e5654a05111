// The packed interface files: the front end's build output, compressed into
// the executable at build time, with the script hashes that go with the
// page's content security policy. Nothing of the interface is read from disk
// at run time.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvin {

// One file: its path below the output folder with a leading "/", its bytes as
// one Brotli stream, and the size and SHA-256 digest (32 raw bytes) of the
// bytes before compression. Brotli carries no checksum of its own, so a
// damaged stream can decode to wrong bytes; the digest catches that.
struct PackedFile {
    std::string_view path;
    std::string_view data;
    std::size_t size = 0;
    std::string_view sha256;
};

// The SHA-256 digest of `bytes`, 32 raw bytes.
std::string sha256_digest(std::string_view bytes);

// A hash source of the policy: "'sha256-<Base64 of the digest>'".
struct ScriptHash {
    enum class Kind { script, style };
    Kind kind = Kind::script;
    std::string source;

    bool operator==(const ScriptHash&) const = default;
};

class PackedFiles {
public:
    PackedFiles(std::span<const PackedFile> files, std::vector<ScriptHash> script_hashes,
                std::map<std::string, std::vector<ScriptHash>> page_hashes);

    // The file's bytes, decoded afresh on each call; nothing for a path that is
    // not exactly a key, or whose stream is damaged: it ends early, fails to
    // decode, or decodes to other bytes than were packed (never partial bytes).
    std::optional<std::string> packed_get(std::string_view path) const;

    // The entries in table order.
    std::span<const PackedFile> packed_iter() const { return files_; }

    // Every script hash of the table, then the page's own inline hashes (a
    // path without a list adds nothing).
    std::vector<ScriptHash> packed_script_hashes(std::string_view page_path) const;

    // The set-up step of the asset interface; the table needs none.
    void packed_setup() const {}

private:
    std::span<const PackedFile> files_;
    std::vector<ScriptHash> script_hashes_;
    std::map<std::string, std::vector<ScriptHash>, std::less<>> page_hashes_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

// The executable's own table, made by the build from the front end's output.
const PackedFiles& packed_files();

// Decodes one Brotli stream whole; nothing when it is damaged or ends early.
std::optional<std::string> brotli_decode(std::string_view stream);

// The content type the shell sends for a packed path, by its extension.
std::string_view packed_content_type(std::string_view path);

}  // namespace sorvin
