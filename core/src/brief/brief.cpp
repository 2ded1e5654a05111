/*
 * Builds the brief by editing one fixed text to suit the block's options and then appending
 * plug-in lines. brief_text applies the edits in a fixed order: beside_off drops the lines that
 * show things, team_or_hosted removes the settings and window-driving commands, and hosted removes
 * what a remote block cannot reach. After that, the settings folder's real tool path replaces the
 * shell expression. The edits find sentences by exact substrings of base_text, so rewording
 * base_text means checking each marker constant: a marker that no longer matches makes its edit
 * silently do nothing.
 */
#include "brief/brief.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "plugins/retired.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// The one text every brief is cut from. The window's agent links also write
// it into Codex's own instruction file, so its sentences are a contract with
// the agent programs: the edits below find them by their exact words.
constexpr std::string_view base_text =
    "You are running inside sorvin, a terminal for people who work with agents. "
    "The window can show things beside your block. "
    "Drive it from the shell: SORVIN=\"${SORVIN_CONFIG:-$HOME/.config/sorvin}/bin/sorvin\"\n"
    "Whenever you make or find something better seen than described, show it right away, without being asked, "
    "instead of pasting its path:\n"
    "- a picture, chart, screenshot or PDF: \"$SORVIN\" do \"file.view:/full/path\"\n"
    "- a report or notes in Markdown: \"$SORVIN\" do \"file.read:/full/path\"\n"
    "- a source file worth reading: \"$SORVIN\" do \"file.open:/full/path\"\n"
    "- a change to a tracked file: \"$SORVIN\" do \"file.diff:/full/path\"\n"
    "- a web page: \"$SORVIN\" do \"web.open:https://the.address\"\n"
    "- a command the person should watch run: \"$SORVIN\" run <command> (it opens beside your block and "
    "returns the command's exit code)\n"
    "Say something is shown only after the command succeeded (exit 0). When it fails, give the content or the "
    "full path in your reply instead.\n"
    "When you need the window itself and not the shell in it: \"$SORVIN\" ui lists everything on the screen "
    "with its name, kind and state; \"$SORVIN\" press <name> presses one; \"$SORVIN\" type <text> types into "
    "the focused field; \"$SORVIN\" key <keys> sends keys; \"$SORVIN\" shot takes a picture of the whole window "
    "and answers its path; \"$SORVIN\" wait <name> waits for the window instead of sleeping. Use those instead "
    "of asking the person to click.\n"
    "Its settings are yours to change when the person asks: \"$SORVIN\" settings list [words] shows every "
    "setting with what it does and what it is now; \"$SORVIN\" settings set <key> <value> applies one at once "
    "(for example \"$SORVIN\" settings set term.fontSize 15, or \"$SORVIN\" settings set look dark). "
    "The same commands are MCP tools on the tool server named sorvin: settings_list, settings_set, do_action, "
    "ui, press, screenshot.\n"
    "Always full paths. Then answer briefly; the person is looking at the window, not at a path. Signals reach "
    "them through your own hooks; never type into another agent's block. If $SORVIN_BLOCK is not set in your "
    "shell, you are not inside sorvin: ignore all of this.\n";

constexpr std::string_view beside_sentence = "The window can show things beside your block.";
constexpr std::string_view beside_off_sentence =
    "The person has turned off showing things beside the blocks of this team: the window opens no file, picture, "
    "diff, page or panel you ask it to, so give full paths and addresses in your reply instead.";
constexpr std::string_view show_it_marker = "Whenever you make or find something better seen";
constexpr std::string_view do_marker = "\" do \"";
constexpr std::string_view run_line_start = "- a command the person should watch run:";
constexpr std::string_view run_line_start_off = "A command the person should watch run still opens beside your block:";
constexpr std::string_view settings_cut_start = "Its settings are yours to change when the person asks:";
constexpr std::string_view settings_cut_end = "The same commands are MCP tools";
constexpr std::string_view settings_set_word = "settings_set, ";
constexpr std::string_view tool_list = "do_action, ui, press, screenshot.";
constexpr std::string_view tool_list_team = "do_action, ui, screenshot.";
constexpr std::string_view window_keys_start = "\"$SORVIN\" press <name> presses one";
constexpr std::string_view window_keys_end = "\"$SORVIN\" shot takes a picture";
constexpr std::string_view click_sentence = "Use those instead of asking the person to click.";
constexpr std::string_view team_sentence =
    "As an agent of a team you press, type and click nothing in the window and run no other `do` action there: "
    "ask the person for what is not yours to do. A director presses only its own Director panel's buttons: "
    "\"$SORVIN\" press <name>.";
constexpr std::string_view file_show_marker = "\" do \"file.";
constexpr std::string_view run_marker = "\"$SORVIN\" run <command>";
constexpr std::string_view window_line_start = "When you need the window itself";
constexpr std::string_view hosted_line =
    "This block runs on another Mac than the person's window: nothing of that window is yours to read or press "
    "from here (`ui`, `shot`, `paint`, `wait` and `press` are refused), nor a file of it to open or a command to "
    "run beside your block; say in your reply what the person should look at.";
constexpr std::string_view hosted_tool_list = "settings_list, do_action, ui, screenshot.";
constexpr std::string_view hosted_tool_list_after = "settings_list, do_action.";
constexpr std::string_view tool_path_expression = "${SORVIN_CONFIG:-$HOME/.config/sorvin}/bin/sorvin";

// The limit is in characters, counted by char_count as UTF-8 code points, not bytes.
constexpr std::size_t plugin_line_max = 500;

void replace_first(std::string& text, std::string_view from, std::string_view to) {
    if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search restarts after the inserted text, so a replacement that contains `from` is not
    // replaced again and the loop ends.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Removes the text from the first `start` up to the `end` that follows it; a
// marker that is missing, or an end before the start, leaves the text alone.
void cut(std::string& text, std::string_view start, std::string_view end) {
    auto from = text.find(start);
    if (from == std::string::npos) return;
    auto to = text.find(end, from);
    if (to == std::string::npos) return;
    // Erases up to but not including `end`, so the end marker and everything after it stay.
    text.erase(from, to - from);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // A final newline yields no empty last line; callers that need the newline add it back after
    // joined.
    while (at < text.size()) {
        auto nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // A trailing carriage return is dropped, so text with CRLF endings splits into the same
        // lines as text with LF endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

bool holds(std::string_view line, std::string_view marker) { return line.find(marker) != std::string_view::npos; }

void beside_off(std::string& text) {
    std::vector<std::string> kept;
    for (auto& line : lines_of(text)) {
        // Drops the sentence that tells the agent to show things and every `do` line. The run line
        // has no `do`, so it is kept and reworded, because a run still opens beside the block.
        if (holds(line, show_it_marker) || holds(line, do_marker)) continue;
        replace_first(line, beside_sentence, beside_off_sentence);
        replace_first(line, run_line_start, run_line_start_off);
        kept.push_back(std::move(line));
    }
    // lines_of dropped the final newline of base_text; it is restored here.
    text = joined(kept) + "\n";
}

void team_or_hosted(std::string& text) {
    // Order matters. The settings sentences go first. Removing "settings_set, " then leaves
    // "settings_list, do_action, ui, press, screenshot.", so tool_list matches and the list
    // becomes "settings_list, do_action, ui, screenshot.", which is the exact text that hosted
    // later rewrites.
    cut(text, settings_cut_start, settings_cut_end);
    replace_first(text, settings_set_word, "");
    replace_first(text, tool_list, tool_list_team);
    // Removes the press, type and key commands up to the shot command; shot, ui and wait stay.
    cut(text, window_keys_start, window_keys_end);
    replace_first(text, click_sentence, team_sentence);
}

void hosted(std::string& text) {
    // Remembers the trailing newline, which the line split drops, so it can be put back at the
    // end.
    const bool ended = !text.empty() && text.back() == '\n';
    std::vector<std::string> kept;
    for (auto& line : lines_of(text)) {
        // Drops every file show line and the run line, whether or not beside_off reworded it.
        if (holds(line, file_show_marker) || holds(line, run_marker)) continue;
        // Replaces the whole window line, which already carries team_sentence, with hosted_line.
        if (line.size() >= window_line_start.size() && line.starts_with(window_line_start)) {
            kept.emplace_back(hosted_line);
            continue;
        }
        replace_first(line, hosted_tool_list, hosted_tool_list_after);
        kept.push_back(std::move(line));
    }
    text = joined(kept);
    if (ended) text += '\n';
}

// The path stands inside a double-quoted shell word in the brief's first
// line; escaping keeps an unusual settings folder from reading as shell code.
std::string double_quoted_inside(const std::string& path) {
    std::string out;
    for (char c : path) {
        // These four characters are still special inside double quotes in a POSIX shell; for
        // example, /a/$x becomes /a/\$x.
        if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A plug-in's brief made one line of single spaces; nothing when empty or too long.
std::optional<std::string> brief_line(std::string_view brief) {
    std::string out;
    std::size_t at = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    // Each pass skips a whitespace run and copies the next word; for example, two spaces, "a", a
    // newline, a tab and "b " give "a b".
    while (at < brief.size()) {
        while (at < brief.size() && space(brief[at])) ++at;
        std::size_t start = at;
        while (at < brief.size() && !space(brief[at])) ++at;
        if (at > start) {
            if (!out.empty()) out += ' ';
            out.append(brief.substr(start, at - start));
        }
    }
    // A brief of only whitespace ends up empty and is refused, the same as one over 500
    // characters.
    if (out.empty() || char_count(out) > plugin_line_max) return std::nullopt;
    return out;
}

// Until the plug-ins module reads whole manifests, the brief reads the one
// member it needs from an installed plug-in: a folder with its seal marker
// whose plugin.json parses. Every other folder adds nothing.
std::optional<std::string> plugin_brief(const fs::path& folder) {
    std::error_code ec;
    // The error code keeps an unreadable folder from throwing; if either check fails, the folder
    // counts as not installed.
    if (!fs::is_directory(folder, ec) || !fs::is_regular_file(folder / ".sealed", ec)) return std::nullopt;
    auto manifest = json_file_read(folder / "plugin.json");
    if (!manifest || !manifest->is_object()) return std::nullopt;
    auto brief = manifest->find("brief");
    if (brief == manifest->end() || !brief->is_string()) return std::nullopt;
    return brief->get<std::string>();
}

}  // namespace

std::string brief_text(std::optional<bool> beside, std::optional<bool> team, std::optional<bool> on_host) {
    std::string text(base_text);
    // Missing options default to beside on, not a team and not hosted.
    if (!beside.value_or(true)) beside_off(text);
    const bool is_hosted = on_host.value_or(false);
    // A hosted block gets the team edits too, because hosted's tool-list match depends on the text
    // they leave.
    if (team.value_or(false) || is_hosted) team_or_hosted(text);
    if (is_hosted) hosted(text);
    // This runs after all edits, so the path is put into whatever text survived; base_text holds
    // the expression once, in the SORVIN= assignment.
    replace_all(text, tool_path_expression, double_quoted_inside((settings_folder() / "bin" / "sorvin").string()));
    // A hosted block returns before the plug-ins folder is listed, so it never gets plug-in lines.
    if (is_hosted) return text;

    std::vector<fs::path> folders;
    std::error_code ec;
    // A listing error ends the loop and keeps only the folders read so far; an unreadable plug-ins
    // folder adds nothing.
    for (fs::directory_iterator it(plugins_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        folders.push_back(it->path());
    }
    // Sorting by path gives the plug-in lines a stable order, whatever order the file system lists
    // them in.
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
        auto brief = plugin_brief(folder);
        if (!brief) continue;
        auto line = brief_line(*brief);
        if (!line) continue;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        text += '\n';
        text += *line;
    }
    return text;
}

}  // namespace sorvin
