/*
 * Chooses a document language from a fixed list of 40 codes, falling back to English, and answers
 * the guide and the change notes from packed, Brotli-compressed tables. packed_document finds a
 * language's entry in a table and decodes it. guide_path writes the decoded guide to GUIDE.md in
 * the settings folder and answers that path, while changes_text answers the text itself. Paths
 * leave as UTF-8 text through path_text, and the *_command functions bind all of this to the
 * process's settings folder.
 */
#include "lib/documents.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <system_error>

#include "config/folder.hpp"
#include "context/packed_files.hpp"

namespace sorvin {

// Each entry's path is a language code and its data the compressed text, as packed_document reads
// them.
std::span<const PackedFile> packed_guides();
std::span<const PackedFile> packed_change_notes();

namespace {

// Codes are compared as whole, case-sensitive strings, so "EN" or "pt-BR" become "en".
constexpr std::array<std::string_view, 40> language_codes = {
    "af", "ar", "az", "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "he",
    "hi", "hr", "hu", "id", "it", "ja", "kk", "ko", "lt", "lv", "mk", "nb", "nl", "pl",
    "pt", "ro", "ru", "sk", "sl", "sv", "th", "tl", "tr", "uk", "vi", "zh"};

// The document of a language; a language whose translation is not packed yet
// reads the English one, so every code answers something readable.
std::string packed_document(std::span<const PackedFile> table, std::string_view language) {
    // The code is normalized first, so an unknown "xx" is searched as "en" and finds the English
    // entry directly.
    const std::string code = document_language(language);
    const PackedFile* english = nullptr;
    for (const auto& entry : table) {
        // The first matching entry wins; a failed decode answers "" rather than falling back to
        // English.
        if (entry.path == code) return brotli_decode(entry.data).value_or("");
        if (entry.path == "en") english = &entry;
    }
    // Reached when no entry matches the code; with no "en" entry either, the answer is empty.
    return english ? brotli_decode(english->data).value_or("") : "";
}

std::string path_text(const std::filesystem::path& p) {
    // Bytes that are not UTF-8 are replaced rather than refused.
    std::string raw = p.string();
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        // The sequence length comes from the lead byte: 1 for ASCII, 2 for 110xxxxx, 3 for
        // 1110xxxx, 4 for 11110xxx. A continuation byte or any other lead gets 0 and counts as
        // bad.
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // A sequence is kept only when it fits inside the string and each following byte has the
        // form 10xxxxxx.
        bool good = len != 0 && i + len <= raw.size();
        for (std::size_t k = 1; good && k < len; ++k) good = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
        if (good) {
            out.append(raw, i, len);
            i += len;
        } else {
            // A bad byte becomes one U+FFFD and the scan resumes at the very next byte, so
            // "a\xFFb" gives "a", U+FFFD, "b".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string document_language(std::string_view language) {
    for (auto code : language_codes)
        if (code == language) return std::string(code);
    return "en";
}

std::string notices_path(const std::filesystem::path& settings_folder) {
    return path_text(settings_folder / "NOTICES.md");
}

Result<std::string> guide_path(const std::filesystem::path& settings_folder, std::string_view language) {
    const std::string guide = packed_document(packed_guides(), language);
    const auto path = settings_folder / "GUIDE.md";
    // A plain write: the file is a copy for viewing, rewritten on every call.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(std::generic_category().message(errno));
    std::size_t off = 0;
    // write may take fewer bytes than asked, so the loop resumes from off until the whole guide is
    // written, retrying on EINTR.
    while (off < guide.size()) {
        ssize_t n = ::write(fd, guide.data() + off, guide.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because close may overwrite it.
            int err = errno;
            ::close(fd);
            return fail(std::generic_category().message(err));
        }
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return path_text(path);
}

std::string changes_text(std::string_view language) { return packed_document(packed_change_notes(), language); }

bool timing_on() { return std::getenv("SORVIN_TIMING") != nullptr; }

std::string notices_path_command() { return notices_path(settings_folder()); }
Result<std::string> guide_path_command(std::string language) { return guide_path(settings_folder(), language); }
std::string changes_text_command(std::string language) { return changes_text(language); }

}  // namespace sorvin
