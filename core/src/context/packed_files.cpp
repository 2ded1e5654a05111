/*
 * Serves the interface files packed into the executable. PackedFiles indexes the table by path,
 * and packed_get decodes an entry with brotli_decode and checks its size and SHA-256 digest
 * through sha256_digest before handing the bytes out. Script hashes are kept as one list for every
 * page plus per-page lists, joined on request, and packed_content_type picks a content type from
 * the extension.
 */
#include "context/packed_files.hpp"

#include <brotli/decode.h>
#include <openssl/evp.h>

#include <memory>

namespace sorvin {

// files_ only views the table, and the keys of index_ view its paths, so the table's storage must
// outlive this object. With duplicate paths, emplace keeps the first index.
PackedFiles::PackedFiles(std::span<const PackedFile> files, std::vector<ScriptHash> script_hashes,
                         std::map<std::string, std::vector<ScriptHash>> page_hashes)
    : files_(files), script_hashes_(std::move(script_hashes)) {
    // The entries are moved into a map ordered by std::less<>, so find can take a string_view
    // without building a std::string.
    for (auto& [page, list] : page_hashes) page_hashes_.emplace(page, std::move(list));
    index_.reserve(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) index_.emplace(files_[i].path, i);
}

// Grows the output by 4096 bytes per round and trims it back to what the decoder wrote.
// NEEDS_MORE_OUTPUT loops for another round; SUCCESS with input left over, or any other result,
// gives nothing.
std::optional<std::string> brotli_decode(std::string_view stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    out.reserve(stream.size());
    auto next_in = reinterpret_cast<const uint8_t*>(stream.data());
    size_t avail_in = stream.size();
    constexpr size_t step = 4096;
    for (;;) {
        size_t old = out.size();
        out.resize(old + step);
        auto next_out = reinterpret_cast<uint8_t*>(out.data() + old);
        size_t avail_out = step;
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.resize(old + step - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the entry is not what was packed.
            if (avail_in != 0) return std::nullopt;
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // Needs more input (the stream ends early) or a decoding error.
        return std::nullopt;
    }
}

std::string sha256_digest(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), len);
}

std::optional<std::string> PackedFiles::packed_get(std::string_view path) const {
    auto it = index_.find(path);
    if (it == index_.end()) return std::nullopt;
    const PackedFile& f = files_[it->second];
    auto bytes = brotli_decode(f.data);
    // Three checks, each giving nothing when it fails: the stream decodes, the decoded length
    // equals the packed size, and its digest equals the packed one.
    if (!bytes || bytes->size() != f.size || sha256_digest(*bytes) != f.sha256) return std::nullopt;
    return bytes;
}

std::vector<ScriptHash> PackedFiles::packed_script_hashes(std::string_view page_path) const {
    std::vector<ScriptHash> out = script_hashes_;
    if (auto it = page_hashes_.find(page_path); it != page_hashes_.end()) {
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

std::string_view packed_content_type(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    };
    // The first extension that ends the path wins, compared case-sensitively, so "logo.PNG" falls
    // through to octet-stream.
    for (auto [ext, type] : types) {
        if (path.ends_with(ext)) return type;
    }
    return "application/octet-stream";
}

}  // namespace sorvin
