/*
 * Tests PackedFiles, the table of Brotli-compressed front-end files. It checks the table against
 * the build output folder, on its exact path keys, on the script hashes it gives a page, on
 * damaged or mismatched streams, and on content types by extension. Helpers compute the expected
 * CSP hash source with OpenSSL, compress test text with Brotli, and list the build output in the
 * table's key form. packed_get must give a file's bytes only when the stream decodes fully to the
 * stored size and digest, and nothing otherwise.
 */
#include "context/packed_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <set>

#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
// The root of the build output that the table must match.
const fs::path dist = SORVIN_DIST_DIR;

// Builds a CSP hash source: 'sha256- plus the base64 of the SHA-256 digest plus a closing quote.
// The 32-byte digest encodes to 44 characters, so a source is 8 + 44 + 1 = 53 characters, as the
// script-hash test expects.
std::string hash_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    // 64 bytes leave room for the 44 characters and the NUL that EVP_EncodeBlock writes after
    // them.
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

std::string compress(const std::string& bytes) {
    // Brotli quality 9 and window log 22. A failed compression is flagged by EXPECT_TRUE, and the
    // buffer is then cut to the size the encoder reports.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

std::set<std::string> dist_paths() {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        // Each regular file becomes "/" plus its relative path with forward slashes, the form of
        // the table's keys.
        if (e.is_regular_file()) out.insert("/" + fs::relative(e.path(), dist).generic_string());
    }
    return out;
}

TEST(PackedFiles, TheTableHoldsEveryFileOfTheBuildOutputByteForByte) {
    std::set<std::string> packed;
    for (const auto& f : packed_files().packed_iter()) packed.insert(std::string(f.path));
    // Set equality, so no file may be missing from the table or extra in it.
    EXPECT_EQ(packed, dist_paths());
    for (const auto& path : packed) {
        auto bytes = packed_files().packed_get(path);
        ASSERT_TRUE(bytes) << path;
        // substr(1) drops the leading slash to reach the file on disk.
        EXPECT_EQ(*bytes, test::read_file(dist / path.substr(1))) << path;
    }
}

TEST(PackedFiles, IndexPageIsTheBuiltPage) {
    auto page = packed_files().packed_get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, test::read_file(dist / "index.html"));
    EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(PackedFiles, OnlyWholePathsWithTheLeadingSlashAreKeys) {
    // Only exact keys count. Relative paths, the bare root, folders, double or trailing slashes,
    // other letter case and a query string all miss.
    for (const char* path : {"index.html", "/", "", "/assets/", "/assets", "//index.html", "/index.html/",
                             "/INDEX.HTML", "/index.html?x=1"}) {
        EXPECT_FALSE(packed_files().packed_get(path)) << '"' << path << '"';
    }
}

TEST(PackedFiles, EveryScriptAndNothingElseHasItsSha256AsAHashSource) {
    std::set<std::string> expected;
    for (const auto& path : dist_paths()) {
        // The expected set is the hash of every .js file in the build output.
        if (path.ends_with(".js")) expected.insert(hash_source(test::read_file(dist / path.substr(1))));
    }
    ASSERT_FALSE(expected.empty());
    auto hashes = packed_files().packed_script_hashes("/index.html");
    std::set<std::string> got;
    for (const auto& h : hashes) {
        EXPECT_EQ(h.kind, ScriptHash::Kind::script);
        EXPECT_EQ(h.source.size(), 53u) << h.source;
        got.insert(h.source);
    }
    EXPECT_EQ(hashes.size(), expected.size());
    EXPECT_EQ(got, expected);
    // A path without a list of its own adds nothing to the global hashes.
    EXPECT_EQ(packed_files().packed_script_hashes("/no-such-page.html"), hashes);
}

TEST(PackedFiles, ADamagedStreamIsNotFoundNeverPartialBytes) {
    std::string text;
    // Multiplying and taking a remainder varies the number from line to line, so the text doesn't
    // compress to almost nothing.
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
    ASSERT_GT(text.size(), 3 * 4096u);  // decoded in several steps
    const std::string good = compress(text);
    std::string flipped = good;
    // Flip one byte in the middle of the stream.
    flipped[flipped.size() / 2] ^= 0x5a;
    std::string garbage(64, '\xff');

    struct Case {
        const char* name;
        std::string stream;
        bool found;
    } cases[] = {
        {"intact", good, true},
        {"cut in the middle", good.substr(0, good.size() / 2), false},
        {"one byte short", good.substr(0, good.size() - 1), false},
        {"a byte flipped", flipped, false},
        {"bytes after the stream's end", good + "xyz", false},
        {"empty", "", false},
        {"not Brotli at all", garbage, false},
    };
    // Every entry stores the size and digest of the intact text, and each is named by its
    // description.
    const std::string digest = sha256_digest(text);
    std::vector<PackedFile> files;
    for (const auto& c : cases) files.push_back({c.name, c.stream, text.size(), digest});
    // A stream that decodes well but to bytes of another size or digest.
    const std::string other = compress(text + "!");
    // This stream decodes fine, but to one byte more than the stored size.
    files.push_back({"decodes to other bytes", other, text.size(), digest});
    // Replacing the first character keeps the size, so only the digest check can reject this one.
    files.push_back({"decodes to bytes of the same size but others", compress("X" + text.substr(1)), text.size(), digest});
    PackedFiles table(files, {}, {});
    EXPECT_FALSE(table.packed_get("decodes to other bytes"));
    EXPECT_FALSE(table.packed_get("decodes to bytes of the same size but others"));
    for (const auto& c : cases) {
        auto got = table.packed_get(c.name);
        if (c.found) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, text) << c.name;
        } else {
            // If bytes come back, their count shows how much of a partial decode leaked out.
            EXPECT_FALSE(got) << c.name << " gave " << (got ? got->size() : 0) << " bytes";
        }
    }
}

TEST(PackedFiles, APageListIsAddedToTheGlobalHashes) {
    ScriptHash a{ScriptHash::Kind::script, "'sha256-a'"};
    ScriptHash b{ScriptHash::Kind::style, "'sha256-b'"};
    // The table takes files, global hashes and per-page lists. A page's list is appended after the
    // global ones whatever its kind, so style hash b follows a. An empty or unknown page gives
    // only the globals.
    PackedFiles table({}, {a}, {{"/page.html", {b}}, {"/empty.html", {}}});
    EXPECT_EQ(table.packed_script_hashes("/page.html"), (std::vector<ScriptHash>{a, b}));
    EXPECT_EQ(table.packed_script_hashes("/empty.html"), (std::vector<ScriptHash>{a}));
    EXPECT_EQ(table.packed_script_hashes("/other.html"), (std::vector<ScriptHash>{a}));
}

TEST(PackedFiles, ContentTypeFollowsTheExtension) {
    struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
        {"/assets/index-abc.css", "text/css; charset=utf-8"},
        {"/icon.svg", "image/svg+xml"},
        {"/fonts/CascadiaMono-Regular.woff2", "font/woff2"},
        {"/assets/x.wasm", "application/wasm"},
        {"/assets/no-extension", "application/octet-stream"},
        {"/assets/x.json", "application/json"},
    };
    // An unknown extension gives application/octet-stream. The text types carry charset=utf-8 and
    // the binary ones don't.
    for (auto c : cases) EXPECT_EQ(packed_content_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace sorvin
