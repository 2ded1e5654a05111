/*
 * Builds and reads the settings archive with libzip. Writing walks the settings folder depth first
 * from a stack of relative folders, taking each folder's names in sorted order. It drops
 * machine-only entries, links, special files and names an entry cannot carry, and settings.json
 * goes in without its "remote" member. Folders are stored and files deflated, with fixed modes and
 * a fixed 1980 timestamp, so unchanged folders give identical entries. settings_zip_to_file wraps
 * that writer around a ".part" sibling renamed into place. Unpacking checks every name and refuses
 * links before making the destination folder, then writes files with exclusive, non-following
 * opens.
 */
#include "config/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <fmt/format.h>
#include <system_error>

#include "base/json.hpp"
#include "base/owned_fd.hpp"
#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "config/file_read.hpp"
#include "config/log.hpp"
#include "base/pseudo_terminal.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// Compared only with an entry's first component below the settings folder, so "bin" leaves out the
// whole bin folder, while a file "themes/log.txt" is kept, as only "themes" is compared.
constexpr std::array<std::string_view, 36> machine_only_names = {
    "log.txt",       "folder.lock",  "state.json",   "updates.json",  "update-notes.json",
    "update-all.json", "NOTICES.md", "bin",          "inbox",         "asks",
    "signal.json",   "machine.txt",  "block.key",    "team-policy",   "web",
    "status",        "notes",        "drops",        "dropped",       "shots",
    "codex-notify-chain.json", "plugins", "plugins-catalog.json", "logos", "events.jsonl",
    "out.log",       "pty",          "snapshots",    "awake.json",    "publish.md",
    "shell",         "session.json", "faults.json",  "history.json",  "remote",
    "remote-set-aside",
};

// Every entry carries the earliest DOS date (1980-01-01 00:00:00), so two
// archives of unchanged files hold identical entries.
constexpr zip_uint16_t dos_time_1980 = 0;
// DOS date bits hold years since 1980 in bits 9 to 15 (0), the month in bits 5 to 8 (1) and the
// day in bits 0 to 4 (1), giving 33; a time of 0 is midnight.
constexpr zip_uint16_t dos_date_1980 = (0 << 9) | (1 << 5) | 1;

bool is_regular_following(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder_following(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string zip_error_text(zip_t* za) { return zip_strerror(za); }

std::string zip_open_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Folders are stored (level 0) and files deflated at level 6. The Unix type and mode go in the
// high 16 bits of the external attributes, so S_IFREG | 0644 (0x81A4) becomes 0x81A40000.
Status entry_stamp(zip_t* za, zip_int64_t index, mode_t type_and_mode, bool stored) {
    const zip_uint64_t i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 6) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(type_and_mode) << 16) != 0 ||
        zip_file_set_dostime(za, i, dos_time_1980, dos_date_1980, 0) != 0) {
        return fail(zip_error_text(za));
    }
    return ok();
}

// An archive being written; discarded unless closed.
struct ZipWriter {
    zip_t* za = nullptr;
    ~ZipWriter() {
        if (za) zip_discard(za);
    }
};

// The name an entry gets, or nothing when the archive cannot hold it
// faithfully: a backslash would come back as a folder separator, and bytes
// that are not UTF-8 would come back as other bytes.
std::optional<std::string> archive_name(const fs::path& rel) {
    const std::string& bytes = rel.native();
    if (!is_utf8(bytes) || bytes.find('\\') != std::string::npos) return std::nullopt;
    return bytes;
}

// Splits an archive entry name into the components it names below the folder
// it is unpacked into; nothing when it would leave that folder or names
// something no file system name can be.
std::optional<std::vector<std::string>> entry_components(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Running until start passes the size takes the piece after the last slash too. Empty and "."
    // pieces are dropped, so "docs//./a.txt/" gives {"docs", "a.txt"}, and "./" gives an empty
    // list. Any ".." piece, as in "a/../b", refuses the whole name.
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        std::string_view part = name.substr(start, slash - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = slash + 1;
    }
    return parts;
}

// Makes each missing folder of `parts` below `root`; never follows a link.
Status folders_make(const fs::path& root, const std::vector<std::string>& parts, std::size_t count) {
    fs::path at = root;
    for (std::size_t i = 0; i < count; ++i) {
        at /= parts[i];
        if (::mkdir(at.c_str(), 0755) == 0) continue;
        const int err = errno;
        struct stat st{};
        // Only the first `count` parts are made. An existing name passes only when lstat shows a
        // real folder; a link or a file in its place fails as ENOTDIR, so nothing is later written
        // through a link.
        if (err == EEXIST && ::lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return fail(fmt::format("{}: {}", path_text(at), errno_text(err == EEXIST ? ENOTDIR : err)));
    }
    return ok();
}

struct ZipReader {
    zip_t* za = nullptr;
    ~ZipReader() {
        if (za) zip_discard(za);
    }
};

Result<zip_t*> zip_read_open(const fs::path& archive) {
    int code = 0;
    // ZIP_CHECKCONS asks libzip for extra consistency checks while opening, so an inconsistent
    // file is refused here rather than while reading entries.
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!za) return fail(zip_open_error_text(code));
    return za;
}

Result<std::vector<ZipEntry>> entries_of(zip_t* za) {
    std::vector<ZipEntry> out;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // One entry that cannot be read fails the whole listing instead of leaving a gap, so index
        // i of the result is archive index i, which zip_unpack_into relies on.
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) return fail(zip_error_text(za));
        ZipEntry e;
        e.name = st.name ? st.name : "";
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) != 0)
            return fail(zip_error_text(za));
        // Only Unix-made entries carry a mode; for the others unix_mode stays empty, so no link
        // test applies and only a trailing slash marks a folder.
        if (opsys == ZIP_OPSYS_UNIX) e.unix_mode = static_cast<mode_t>(attributes >> 16);
        out.push_back(std::move(e));
    }
    return out;
}

Status entry_unpack(zip_t* za, zip_uint64_t index, const ZipEntry& entry, const fs::path& target) {
    // O_EXCL with O_NOFOLLOW makes the open fail when anything, a link included, already has the
    // name; an archive naming one file twice fails at the second copy instead of overwriting the
    // first.
    OwnedFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return fail(fmt::format("{}: {}", entry.name, errno_text(errno)));
    zip_file_t* file = zip_fopen_index(za, index, 0);
    if (!file) return fail(zip_error_text(za));
    std::array<char, 8192> buffer;
    std::uint64_t total = 0;
    Status status = ok();
    while (status) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            status = fail(zip_file_strerror(file));
            break;
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Never more than the archive promised, whatever the data says.
        if (total > entry.size) {
            status = fail(fmt::format("{}: the content is longer than the archive records", entry.name));
            break;
        }
        std::size_t off = 0;
        // write may take only part of a chunk, so the rest is written from `off`; an interrupted
        // write is retried.
        while (off < static_cast<std::size_t>(n)) {
            const ssize_t w = ::write(fd.get(), buffer.data() + off, static_cast<std::size_t>(n) - off);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                status = fail(fmt::format("{}: {}", entry.name, errno_text(errno)));
                break;
            }
            off += static_cast<std::size_t>(w);
        }
    }
    zip_fclose(file);
    // Reading already stops at the first byte past the recorded size; this covers the reverse
    // case, fewer bytes than recorded, after a clean read.
    if (status && total != entry.size)
        status = fail(fmt::format("{}: the content is shorter than the archive records", entry.name));
    return status;
}

}  // namespace

// Sorting makes the result independent of the file system's listing order. An error while stepping
// to the next name ends the loop with the names gathered so far.
Result<std::vector<std::string>> folder_entry_names(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fail(ec.message());
    std::vector<std::string> names;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().native());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool machine_only_name(std::string_view first_component) {
    return std::find(machine_only_names.begin(), machine_only_names.end(), first_component) != machine_only_names.end();
}

bool machine_only_entry(const fs::path& folder, const fs::path& rel) {
    auto it = rel.begin();
    if (it == rel.end()) return false;
    if (machine_only_name(utf8_lossy(it->native()))) return true;
    if (rel.parent_path() != "workspaces") return false;
    const std::string name = rel.filename().native();
    if (!is_utf8(name)) return false;
    std::string workspace;
    // 11 and 13 are the lengths of "-state.json" and "-history.json". "alpha-state.json" names
    // workspace "alpha" and is machine-only only while workspaces/alpha.json exists as a regular
    // file, with links followed.
    if (name.size() >= 11 && name.ends_with("-state.json")) workspace = name.substr(0, name.size() - 11);
    else if (name.size() >= 13 && name.ends_with("-history.json")) workspace = name.substr(0, name.size() - 13);
    else return false;
    return is_regular_following(folder / "workspaces" / (workspace + ".json"));
}

std::optional<std::string> settings_text_without_remote(std::string_view text) {
    auto parsed = json_parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    if (!parsed->contains("remote")) return std::string(text);
    parsed->erase("remote");
    return json_pretty(*parsed);
}

std::string today_date_text() {
    std::time_t now = std::time(nullptr);
    // A clock before 1970 is clamped to the epoch, giving "1970-01-01".
    if (now < 0) now = 0;
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    return fmt::format("{:04}-{:02}-{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

bool path_inside(const fs::path& inner, const fs::path& outer) {
    const fs::path a = inner.lexically_normal();
    const fs::path b = outer.lexically_normal();
    auto ai = a.begin();
    // Each component of `outer` must equal the next of `inner`, and `inner` may go on. So
    // "/s/set/x.zip" is inside "/s/set", while "/s/settings" is not, since "settings" differs from
    // "set".
    for (auto bi = b.begin(); bi != b.end(); ++bi) {
        if (bi->empty()) continue;  // the trailing "" of "dir/"
        if (ai == a.end() || *ai != *bi) return false;
        ++ai;
    }
    return true;
}

Status settings_zip_write(const fs::path& folder, const fs::path& target) {
    {
        // Creating or emptying the target with a plain open first makes a place that cannot be
        // written fail with the system's sentence and the path.
        OwnedFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd) return fail(fmt::format("{}: {}", path_text(target), errno_text(errno)));
    }
    int code = 0;
    ZipWriter writer;
    writer.za = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!writer.za) return fail(fmt::format("{}: {}", path_text(target), zip_open_error_text(code)));
    zip_t* za = writer.za;

    // The cleaned settings text is read by the close, so it lives until then.
    std::string settings_bytes;
    std::size_t added = 0;
    // Starts from the folder itself (the empty path). Each folder added is pushed and listed
    // later, so a folder's entry always comes before the entries inside it.
    std::vector<fs::path> stack{fs::path()};  // folders relative to `folder`
    while (!stack.empty()) {
        const fs::path dir_rel = stack.back();
        stack.pop_back();
        auto names = folder_entry_names(dir_rel.empty() ? folder : folder / dir_rel);
        if (!names) return fail(names.error());
        for (const std::string& name : *names) {
            const fs::path rel = dir_rel.empty() ? fs::path(name) : dir_rel / name;
            if (machine_only_entry(folder, rel)) continue;
            const fs::path full = folder / rel;
            struct stat st{};
            if (::lstat(full.c_str(), &st) != 0) return fail(errno_text(errno));
            // lstat does not follow links, so links, sockets, devices and pipes are left out
            // without a log line.
            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
            auto entry_name = archive_name(rel);
            if (!entry_name) {
                write_log_line(fmt::format("[config] left out of the settings archive, its name cannot be kept there: {}",
                                           path_text(rel)));
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                const zip_int64_t index = zip_dir_add(za, entry_name->c_str(), ZIP_FL_ENC_UTF_8);
                if (index < 0) return fail(zip_error_text(za));
                if (auto s = entry_stamp(za, index, S_IFDIR | 0755, true); !s) return s;
                stack.push_back(rel);
                ++added;
                continue;
            }
            zip_source_t* source = nullptr;
            // Only the top-level settings.json is cleaned. If it cannot be read it is added from
            // the file as it stands, and if it is not a JSON object its bytes go in unchanged.
            if (rel == "settings.json") {
                FileRead read = file_read(full);
                if (read.ok()) {
                    auto cleaned = settings_text_without_remote(read.bytes);
                    settings_bytes = cleaned ? std::move(*cleaned) : std::move(read.bytes);
                    source = zip_source_buffer(za, settings_bytes.data(), settings_bytes.size(), 0);
                }
            }
            if (!source) source = zip_source_file(za, full.c_str(), 0, 0);
            if (!source) return fail(zip_error_text(za));
            const zip_int64_t index = zip_file_add(za, entry_name->c_str(), source, ZIP_FL_ENC_UTF_8);
            // A source that zip_file_add did not take still belongs to the caller and is freed
            // here; once added, the archive owns it.
            if (index < 0) {
                zip_source_free(source);
                return fail(zip_error_text(za));
            }
            if (auto s = entry_stamp(za, index, S_IFREG | 0644, false); !s) return s;
            ++added;
        }
    }
    // Folders count as entries, so a folder holding only empty folders still gives an archive.
    if (added == 0) return fail("the settings folder holds nothing to archive");
    if (zip_close(za) != 0) return fail(zip_error_text(za));
    // A successful close frees the handle, so it is cleared before ZipWriter's destructor could
    // discard it.
    writer.za = nullptr;
    return ok();
}

Result<std::string> settings_zip_to_file(const fs::path& folder, fs::path target) {
    if (!is_folder_following(folder)) return fail(fmt::format("no settings folder at {}", path_text(folder)));
    const fs::path name = target.filename();
    const std::string stem_ext = name.native();
    const std::size_t dot = stem_ext.rfind('.');
    // The name must end in ".zip" after a dot that is not its first character, compared
    // case-sensitively: "backup" and "backup.ZIP" gain ".zip", and ".zip" alone becomes
    // ".zip.zip".
    const bool has_zip = dot != std::string::npos && dot > 0 && stem_ext.substr(dot + 1) == "zip";
    if (!has_zip) target = fs::path(target.native() + ".zip");
    if (path_inside(target, folder)) return fail("choose a place outside the settings folder");
    if (is_folder_following(target)) return fail(fmt::format("{} is a folder, not a file", path_text(target)));
    // The archive is written to "<target>.part", so an existing target stays whole until the
    // rename replaces it in one step.
    const fs::path part = fs::path(target.native() + ".part");
    if (auto s = settings_zip_write(folder, part); !s) {
        ::unlink(part.c_str());
        return fail(s.error());
    }
    if (::rename(part.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(part.c_str());
        return fail(errno_text(err));
    }
    return path_text(target);
}

Result<std::vector<ZipEntry>> zip_entries(const fs::path& archive) {
    auto za = zip_read_open(archive);
    if (!za) return fail(za.error());
    ZipReader reader{*za};
    return entries_of(reader.za);
}

Status zip_unpack_into(const fs::path& archive, const fs::path& folder) {
    auto za = zip_read_open(archive);
    if (!za) return fail(za.error());
    ZipReader reader{*za};
    auto entries = entries_of(reader.za);
    if (!entries) return fail(entries.error());
    // Every name is checked before the first byte is written.
    std::vector<std::vector<std::string>> parts;
    for (const ZipEntry& e : *entries) {
        auto p = entry_components(e.name);
        if (!p) return fail(fmt::format("{}: the name leads outside the folder", e.name));
        // Links are refused only when the entry records a Unix mode; an entry without one is
        // written as a plain file or folder.
        if (e.unix_mode && S_ISLNK(*e.unix_mode)) return fail(fmt::format("{}: the entry is a link", e.name));
        parts.push_back(std::move(*p));
    }
    // mkdir fails with EEXIST when the folder already exists, so an unpack never mixes into an
    // existing folder.
    if (::mkdir(folder.c_str(), 0777) != 0) return fail(fmt::format("{}: {}", path_text(folder), errno_text(errno)));
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const ZipEntry& e = (*entries)[i];
        const auto& p = parts[i];
        if (p.empty()) continue;  // the folder itself
        // A folder entry makes all its parts; a file makes only its parents first. So "docs/img/"
        // makes docs and img, while "docs/a.txt" makes docs and then writes a.txt.
        const bool is_folder = e.name.ends_with('/') || (e.unix_mode && S_ISDIR(*e.unix_mode));
        if (auto s = folders_make(folder, p, is_folder ? p.size() : p.size() - 1); !s) return s;
        if (is_folder) continue;
        fs::path target = folder;
        for (const auto& c : p) target /= c;
        if (auto s = entry_unpack(reader.za, i, e, target); !s) return s;
    }
    return ok();
}

}  // namespace sorvin
