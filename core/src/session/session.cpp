/*
 * Finds which agent session a block's processes hold and turns that session's transcript into
 * plain text for copying. agent_session_find picks the source by agent: for Codex, the log one of
 * the pids has open, with its id taken from the file name; for Claude Code, the first status
 * record's session id and transcript path. agent_conversation reads the end of that transcript.
 * conversation_turns parses it line by line into turns, merging neighbours of the same role
 * through conversation_turn_push. conversation_text then lays the newest turns out within the
 * character budget. Both commands do their file work inside run_blocking.
 */
#include "session/session.hpp"

#include <sys/stat.h>

#include <array>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "codex/codex.hpp"
#include "ipc/runtime.hpp"
#include "status/status.hpp"
#include "transcript/transcript.hpp"
#include "base/json_read.hpp"

namespace sorvin {
namespace {

constexpr auto at = json_member;
constexpr auto text = json_string_text;
constexpr auto is_true = json_true;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The session id at the end of a Codex log's name, in groups of 8-4-4-4-12.
std::optional<std::string> codex_log_id(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // A leading dot is not treated as an extension, so a name like ".x" is kept whole.
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    // The id is 36 bytes: 32 hex digits in groups of 8-4-4-4-12 plus four dashes.
    if (!is_utf8(name) || name.size() < 36) return std::nullopt;
    std::string_view id = std::string_view(name).substr(name.size() - 36);
    // Rejects a cut that would begin on a UTF-8 continuation byte, that is, in the middle of a
    // multi-byte character.
    if ((static_cast<unsigned char>(id.front()) & 0xC0) == 0x80) return std::nullopt;
    constexpr std::array<std::size_t, 5> groups = {8, 4, 4, 4, 12};
    std::size_t i = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (std::size_t k = 0; k < groups[g]; ++k, ++i)
            if (!is_hex(id[i])) return std::nullopt;
        // A dash must follow every group but the last, and `i` steps past it.
        if (g + 1 < groups.size() && id[i++] != '-') return std::nullopt;
    }
    return std::string(id);
}

bool names_regular_file(const std::filesystem::path& p) {
    struct stat st {};
    // ::stat follows symbolic links, so a link to a regular file also passes.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The last `n` characters of s.
std::string_view last_chars(std::string_view s, std::size_t n) {
    // Characters are counted by skipping UTF-8 continuation bytes. The walk back stops on the lead
    // byte of the nth character, so the cut never splits one. For example, "héllo" with n = 4
    // gives "éllo". A string with fewer than n characters comes back whole.
    std::size_t seen = 0;
    std::size_t i = s.size();
    while (i > 0 && seen < n) {
        --i;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++seen;
    }
    return s.substr(i);
}

std::string label_of(const ConversationTurn& t) { return t.user ? "User:" : "Assistant:"; }

// The texts of a content array's "text" elements, joined with blank lines.
std::string text_elements_join(const Json& content) {
    std::string out;
    bool first = true;
    for (const auto& el : content) {
        // Only elements whose type is "text" and whose text is a string count; every other element
        // is skipped.
        if (text(at(el, "type")) != "text" || !at(el, "text").is_string()) continue;
        if (!first) out += "\n\n";
        out += text(at(el, "text"));
        first = false;
    }
    return out;
}

}  // namespace

SessionLookup agent_session_find(const std::filesystem::path& status_folder, std::span<const std::uint32_t> pids,
                                 std::string_view agent) {
    if (agent == "codex") {
        auto open = codex_transcript_of_pids(pids);
        // A default SessionLookup has state none, so each early `{}` return means no session.
        if (!open) return {};
        auto id = codex_log_id(open->path);
        if (!id) return {};
        return {SessionState::found, {*id, open->path, true}};
    }
    if (agent == "claude") {
        auto record = status_record_first(status_folder, pids);
        if (!record) return {};
        const Json& id = at(*record, "session_id");
        const Json& path = at(*record, "transcript_path");
        if (!id.is_string() || !path.is_string()) return {};
        const std::filesystem::path transcript(std::string(text(path)));
        // The transcript must end in ".jsonl" and be a regular file at the moment of the check.
        if (transcript.extension() != ".jsonl" || !names_regular_file(transcript)) return {};
        return {SessionState::found, {std::string(text(id)), transcript, false}};
    }
    return {SessionState::unsupported, {}};
}

void conversation_turn_push(std::vector<ConversationTurn>& turns, bool user, std::string_view raw) {
    static constexpr std::array<std::string_view, 10> wrappers = {
        "<command-name>", "<command-message>", "<command-args>", "<local-command-stdout>", "<local-command-caveat>",
        "<system-reminder>", "<ide_opened_file>", "<ide_selection>", "<environment_context>", "<user_instructions>"};
    std::string_view t = trim_white_space(raw);
    // A text that is empty after trimming adds nothing, so callers may pass empty strings freely.
    if (t.empty()) return;
    if (user) {
        // A user text that begins with any of these tags is dropped whole. Assistant texts are
        // never filtered this way.
        for (auto w : wrappers)
            if (t.starts_with(w)) return;
    }
    // Same-role texts join with a blank line, so the list always alternates roles.
    if (!turns.empty() && turns.back().user == user) {
        turns.back().text += "\n\n";
        turns.back().text += t;
        return;
    }
    turns.push_back({user, std::string(t)});
}

std::string content_texts_join(const Json& array) {
    std::string out;
    bool first = true;
    // Anything other than an array gives an empty string, which conversation_turn_push then drops.
    if (!array.is_array()) return out;
    for (const auto& el : array) {
        if (!at(el, "text").is_string()) continue;
        if (!first) out += "\n\n";
        out += text(at(el, "text"));
        first = false;
    }
    return out;
}

std::vector<ConversationTurn> conversation_turns(std::string_view tail, bool codex) {
    // Codex lines fill `events` or `items` and Claude Code lines fill `claude`. For Codex, the
    // event messages win when there are any.
    std::vector<ConversationTurn> events, items, claude;
    for_each_line(tail, [&](std::string_view line) {
        Json rec = Json::parse(line, nullptr, false);
        // A line that does not parse, such as one cut where the tail begins, is skipped.
        if (rec.is_discarded()) return;
        const std::string_view type = text(at(rec, "type"));
        if (codex) {
            const Json& p = at(rec, "payload");
            if (type == "event_msg") {
                const std::string_view kind = text(at(p, "type"));
                if (kind == "agent_message" || kind == "user_message")
                    conversation_turn_push(events, kind == "user_message", text(at(p, "message")));
            } else if (type == "response_item" && p.is_object() && text(at(p, "type")) == "message") {
                const std::string_view role = text(at(p, "role"));
                // Roles other than assistant and user are ignored.
                if (role != "assistant" && role != "user") return;
                conversation_turn_push(items, role == "user", content_texts_join(at(p, "content")));
            }
            return;
        }
        // Sidechain and meta records never become turns.
        if (is_true(at(rec, "isSidechain")) || is_true(at(rec, "isMeta"))) return;
        const Json& content = at(at(rec, "message"), "content");
        if (type == "assistant") {
            conversation_turn_push(claude, false, content.is_array() ? text_elements_join(content) : std::string());
        } else if (type == "user") {
            if (content.is_string()) {
                conversation_turn_push(claude, true, text(content));
            } else if (content.is_array()) {
                // A user record holding any tool_result element is skipped entirely. This `return`
                // leaves only this line's callback.
                for (const auto& el : content)
                    if (text(at(el, "type")) == "tool_result") return;
                conversation_turn_push(claude, true, text_elements_join(content));
            }
        }
    });
    if (!codex) return claude;
    return events.empty() ? items : events;
}

std::string conversation_text(const std::vector<ConversationTurn>& turns) {
    std::vector<std::string> kept;  // newest first
    std::size_t used = 0;
    bool cut = false;
    for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
        std::string block = label_of(*it) + "\n" + it->text;
        // Each block costs its character count plus 2 for the blank line that separates it. The
        // walk stops at the first block that overflows, so the kept turns are always the newest
        // contiguous run. With the 24,000 budget and newest blocks of 10,000, 10,000 and 5,000
        // characters, the running totals are 10,002, 20,004 and 25,006. The third block overflows,
        // so only two are kept.
        used += utf8_char_count(block) + 2;
        if (used > conversation_budget) {
            cut = true;
            break;
        }
        kept.push_back(std::move(block));
    }
    // When even the newest turn alone is over budget, its last conversation_newest_keep characters
    // are kept after "…". `cut` is already true here, so the header is added too.
    if (kept.empty() && !turns.empty()) {
        const auto& newest = turns.back();
        const std::string_view end = last_chars(newest.text, conversation_newest_keep);
        const std::string_view trimmed = trim_white_space(end);
        // Only leading white space is dropped from the kept end. `from` starts at the first
        // non-white character of `end` and keeps any white space at its close.
        const std::string_view from = trimmed.empty() ? std::string_view() : end.substr(static_cast<std::size_t>(trimmed.data() - end.data()));
        kept.push_back(label_of(newest) + "\n…" + std::string(from));
    }
    std::string out = cut ? "[Earlier turns are left out.]\n\n" : "";
    // `kept` holds the newest turn first, so it is read in reverse to put the text oldest first.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (it != kept.rbegin()) out += "\n\n";
        out += *it;
    }
    return out;
}

Json agent_session(std::vector<std::uint32_t> pids, std::string agent) {
    SessionLookup found;
    try {
        // Any exception from the lookup is answered as state "none", the same as finding no
        // session.
        found = run_blocking([&] { return agent_session_find(status_dir(), pids, agent); });
    } catch (...) {
        return {{"state", "none"}};
    }
    switch (found.state) {
        case SessionState::found: return {{"state", "found"}, {"id", found.session.id}};
        case SessionState::unsupported: return {{"state", "unsupported"}};
        case SessionState::none: break;
    }
    return {{"state", "none"}};
}

Result<std::string> agent_conversation(std::vector<std::uint32_t> pids, std::string agent) {
    return run_blocking([&]() -> Result<std::string> {
        auto found = agent_session_find(status_dir(), pids, agent);
        if (found.state == SessionState::unsupported) return fail("this agent keeps no session to copy");
        if (found.state == SessionState::none) return fail("there is no session yet");
        auto tail = file_tail_read(found.session.transcript, conversation_tail_limit);
        if (!tail) return fail("the record cannot be read");
        auto turns = conversation_turns(*tail, found.session.codex);
        // A transcript can parse yet yield no turns, for example when it holds only tool results
        // or wrapper texts.
        if (turns.empty()) return fail("nothing has been said yet");
        return conversation_text(turns);
    });
}

}  // namespace sorvin
