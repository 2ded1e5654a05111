/*
 * Keeps saved quick commands in JSON list files: one global file, plus one file per project root
 * found through git. Readers use quick_list_read_lenient, which shows only valid entries with
 * unique ids. Changes read the file as stored, append or erase, and rewrite it whole under
 * quick_lists_lock, keeping the file's other members and any entries the reader hides. The
 * exported commands run each operation through run_blocking with the settings folder.
 */
#include "quick/quick.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/utf8_decode.hpp"
#include "config/atomic_write.hpp"
#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "ipc/runtime.hpp"
#include "teamrules/teamrules.hpp"
#include "teamrules_policy/guarded_git.hpp"

namespace fs = std::filesystem;

namespace sorvin {

namespace {

// Limits on label characters, text characters and id bytes kept when an entry is normalized.
constexpr std::size_t label_limit = 80;
constexpr std::size_t text_limit = 4000;
constexpr std::size_t id_limit = 64;

std::mutex quick_lists_lock;
std::atomic<std::uint32_t> id_counter{0};

// A path that cannot be resolved, for example because it does not exist, is used as given instead
// of failing.
fs::path canonical_or_given(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

// Runs git with two arguments in `folder` and returns its trimmed output. Failure and empty output
// both give nothing.
std::optional<std::string> git_line(const fs::path& folder, const char* a, const char* b) {
    auto out = git_run(folder, {a, b});
    if (!out) return std::nullopt;
    std::string line(trim_white_space(*out));
    if (line.empty()) return std::nullopt;
    return line;
}

std::string text_of(const fs::path& p) { return utf8_lossy(p.native()); }

// Used both for the list file's name and for the "name" shown with a project's list.
std::optional<std::string> last_component(const fs::path& root) {
    std::string name = root.filename().native();
    if (name.empty()) name = root.parent_path().filename().native();  // a path written with a final slash
    if (name.empty()) return std::nullopt;
    return utf8_lossy(name);
}

}  // namespace

std::optional<fs::path> project_identity(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    // --git-common-dir may print a path relative to `folder`, hence the join. When the common
    // directory is named ".git", its parent is the main worktree, so every linked worktree maps to
    // the same root and shares one list.
    if (auto common = git_line(folder, "rev-parse", "--git-common-dir")) {
        const fs::path joined = canonical_or_given(folder / *common);
        if (joined.filename() == ".git" && joined.has_parent_path() && joined.parent_path() != joined)
            return joined.parent_path();
    }
    if (auto top = git_line(folder, "rev-parse", "--show-toplevel")) return fs::path(*top);
    const fs::path self = canonical_or_given(folder);
    // The file system root and the home folder are refused as projects, so a shell there has no
    // project list.
    if (self == self.root_path() || !self.has_relative_path()) return std::nullopt;
    if (auto home = env_utf8("HOME"); home && !home->empty() && canonical_or_given(*home) == self) return std::nullopt;
    return self;
}

fs::path quick_project_file(const fs::path& settings, const fs::path& root) {
    std::string name;
    if (auto last = last_component(root)) {
        std::size_t count = 0;
        // Keeps at most 40 scalars of the folder name. ASCII letters, digits and '-' stay, and
        // every other scalar becomes one '_'; for example "my proj" gives "my_proj".
        for (std::size_t i = 0; i < last->size() && count < 40; ++count) {
            const std::size_t start = i;
            const char32_t c = utf8_next(*last, i);
            const bool keep = c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '-');
            if (keep) name.append(*last, start, i - start);
            else name.push_back('_');
        }
    }
    // The hash of the full root path keeps two projects with the same folder name apart.
    return settings / "projects" / fmt::format("{}-{:016x}.json", name, fnv1a64(root.native()));
}

Result<QuickScope> quick_scope_resolve(const fs::path& settings, const std::string& scope,
                                       const std::optional<std::string>& folder) {
    if (scope == "global") return QuickScope{settings / "quick-commands.json", std::nullopt};
    if (scope != "project") return std::unexpected(fmt::format("there is no list called {}", scope));
    std::optional<fs::path> root;
    if (folder) root = project_identity(*folder);
    if (!root) return std::unexpected("this folder is no project");
    return QuickScope{quick_project_file(settings, *root), *root};
}

std::optional<Json> quick_entry_normalize(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto label_it = entry.find("label");
    const auto text_it = entry.find("text");
    if (label_it == entry.end() || !label_it->is_string() || text_it == entry.end() || !text_it->is_string())
        return std::nullopt;
    // The label is trimmed and cut to 80 characters, and an empty label drops the entry.
    const std::string label(utf8_first_chars(trim_white_space(label_it->get_ref<const std::string&>()), label_limit));
    if (label.empty()) return std::nullopt;
    // The text loses leading and trailing CR/LF, is cut to 4000 characters, and is dropped when
    // nothing but white space remains.
    const std::string text(utf8_first_chars(trim_pair(text_it->get_ref<const std::string&>(), '\r', '\n'), text_limit));
    if (trim_white_space(text).empty()) return std::nullopt;
    std::string kind = "command";
    // A missing or non-string kind means "command"; any string other than "command" or "prompt"
    // drops the entry.
    if (auto k = entry.find("kind"); k != entry.end() && k->is_string()) {
        kind = k->get<std::string>();
        if (kind != "command" && kind != "prompt") return std::nullopt;
    }
    bool enter = true;
    if (auto e = entry.find("enter"); e != entry.end() && e->is_boolean()) enter = e->get<bool>();
    std::string id;
    if (auto i = entry.find("id"); i != entry.end() && i->is_string()) {
        // Characters other than ASCII letters, digits, '-' and '_' are left out rather than
        // replaced, and at most 64 are kept. An id made only of such characters comes out empty.
        for (char c : i->get_ref<const std::string&>()) {
            if (id.size() == id_limit) break;
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x80 && (std::isalnum(u) || c == '-' || c == '_')) id.push_back(c);
        }
    }
    return Json{{"id", id}, {"label", label}, {"kind", kind}, {"text", text}, {"enter", enter}};
}

std::optional<Json> quick_entry_with_id(const Json& entry) {
    auto n = quick_entry_normalize(entry);
    if (!n) return std::nullopt;
    // The hashed id depends only on label and text, so two entries with the same label and text
    // get the same id and the lenient reader keeps only the first.
    if ((*n)["id"].get_ref<const std::string&>().empty()) {
        const std::string key = (*n)["label"].get<std::string>() + "\n" + (*n)["text"].get<std::string>();
        (*n)["id"] = fmt::format("h{:016x}", fnv1a64(key));
    }
    return n;
}

std::vector<Json> quick_list_read_lenient(const fs::path& file) {
    std::vector<Json> out;
    auto parsed = json_file_read(file);
    if (!parsed || !parsed->is_object()) return out;
    auto commands = parsed->find("commands");
    if (commands == parsed->end() || !commands->is_array()) return out;
    std::set<std::string> seen;
    for (const Json& raw : *commands) {
        // Stops once 200 entries are kept; invalid entries and repeated ids are skipped without
        // counting.
        if (out.size() == quick_list_limit) break;
        auto entry = quick_entry_with_id(raw);
        if (!entry) continue;
        const std::string& id = (*entry)["id"].get_ref<const std::string&>();
        if (id.empty() || !seen.insert(id).second) continue;
        out.push_back(std::move(*entry));
    }
    return out;
}

namespace {

std::string unreadable(const fs::path& file) {
    return fmt::format("{} cannot be read; fix it first", utf8_lossy(file.filename().native()));
}

}  // namespace

Result<Json> quick_file_read(const fs::path& file) {
    const FileRead read = file_read(file);
    // A missing file is an empty list, but a file that cannot be read or is not a JSON object is
    // an error, so a change never overwrites it.
    if (read.missing()) return Json::object();
    if (!read.ok()) return std::unexpected(unreadable(file));
    auto parsed = json_parse(read.bytes);
    if (!parsed || !parsed->is_object()) return std::unexpected(unreadable(file));
    return std::move(*parsed);
}

Result<std::vector<Json>> quick_commands_of(const Json& object, const fs::path& file) {
    auto it = object.find("commands");
    // Entries come back exactly as stored, including ones the lenient reader would drop, so a
    // rewrite keeps them.
    if (it == object.end() || it->is_null()) return std::vector<Json>{};
    if (!it->is_array()) return std::unexpected(unreadable(file));
    return it->get<std::vector<Json>>();
}

Status quick_list_write(const fs::path& file, const std::optional<fs::path>& root, const std::vector<Json>& entries) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    // The file is read again so members other than version, folder and commands survive the
    // rewrite.
    auto present = quick_file_read(file);
    if (!present) return std::unexpected(present.error());
    Json doc = std::move(*present);
    doc["version"] = 1;
    doc["folder"] = root ? Json(text_of(*root)) : Json(nullptr);
    doc["commands"] = entries;
    return atomic_write(file, json_pretty(doc));
}

Json quick_lists_in(const fs::path& settings, const std::optional<std::string>& folder) {
    Json out{{"global", quick_list_read_lenient(settings / "quick-commands.json")},
             {"project", Json::array()},
             {"root", nullptr},
             {"name", nullptr}};
    if (!folder) return out;
    auto root = project_identity(*folder);
    if (!root) return out;
    out["project"] = quick_list_read_lenient(quick_project_file(settings, *root));
    out["root"] = text_of(*root);
    if (auto name = last_component(*root)) out["name"] = *name;
    return out;
}

namespace {

// A lock left poisoned has no meaning for a std::mutex: a throwing change
// releases it on the way out, so the next change simply takes it.
std::unique_lock<std::mutex> lists_lock() { return std::unique_lock(quick_lists_lock); }

std::string fresh_id() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Clamps a clock before the epoch to 0 ms. The counter keeps ids made in the same millisecond
    // apart, for example "q1700000000000-0" and "q1700000000000-1".
    const auto ms = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return fmt::format("q{}-{}", ms, id_counter.fetch_add(1));
}

}  // namespace

Result<Json> quick_add_in(const fs::path& settings, const std::string& scope, const std::optional<std::string>& folder,
                          const Json& command) {
    auto resolved = quick_scope_resolve(settings, scope, folder);
    if (!resolved) return std::unexpected(resolved.error());
    auto entry = quick_entry_normalize(command);
    if (!entry) return std::unexpected("a command needs a label and a line");
    {
        auto lock = lists_lock();
        auto object = quick_file_read(resolved->file);
        if (!object) return std::unexpected(object.error());
        auto stored = quick_commands_of(*object, resolved->file);
        if (!stored) return std::unexpected(stored.error());
        // The limit and the id clash are checked against the shown entries, not the stored array,
        // so hidden invalid entries neither count toward 200 nor block an id.
        const auto shown = quick_list_read_lenient(resolved->file);
        if (shown.size() >= quick_list_limit) return std::unexpected(fmt::format("a list holds at most {}", quick_list_limit));
        const std::string& id = (*entry)["id"].get_ref<const std::string&>();
        bool taken = id.empty();
        // An empty id, or one already shown in this list, is replaced by a fresh "q" id.
        for (const Json& s : shown) taken = taken || s["id"] == id;
        if (taken) (*entry)["id"] = fresh_id();
        stored->push_back(std::move(*entry));
        if (auto w = quick_list_write(resolved->file, resolved->root, *stored); !w) return std::unexpected(w.error());
    }
    // The lists are read again after the lock is released, so the answer shows the file as
    // written.
    return quick_lists_in(settings, folder);
}

Result<Json> quick_remove_in(const fs::path& settings, const std::string& scope,
                             const std::optional<std::string>& folder, const std::string& id) {
    auto resolved = quick_scope_resolve(settings, scope, folder);
    if (!resolved) return std::unexpected(resolved.error());
    {
        auto lock = lists_lock();
        auto object = quick_file_read(resolved->file);
        if (!object) return std::unexpected(object.error());
        auto stored = quick_commands_of(*object, resolved->file);
        if (!stored) return std::unexpected(stored.error());
        for (auto it = stored->begin(); it != stored->end(); ++it) {
            // Ids are matched after normalizing, so an entry stored without an id is found by its
            // hashed "h" id. Only the first match is erased, and no match writes nothing and still
            // answers with the lists.
            auto entry = quick_entry_with_id(*it);
            if (!entry || (*entry)["id"] != id) continue;
            stored->erase(it);
            if (auto w = quick_list_write(resolved->file, resolved->root, *stored); !w) return std::unexpected(w.error());
            break;
        }
    }
    return quick_lists_in(settings, folder);
}

Result<Json> quick_read(std::optional<std::string> folder) {
    // Every command runs its work through run_blocking, so git and file access stay off the
    // caller's thread.
    return run_blocking([&] { return Result<Json>(quick_lists_in(settings_folder(), folder)); });
}

Result<Json> quick_add(std::string scope, std::optional<std::string> folder, Json command) {
    return run_blocking([&] { return quick_add_in(settings_folder(), scope, folder, command); });
}

Result<Json> quick_remove(std::string scope, std::optional<std::string> folder, std::string id) {
    return run_blocking([&] { return quick_remove_in(settings_folder(), scope, folder, id); });
}

}  // namespace sorvin
