/*
 * Turns a menu action id into its label by trying rules in a fixed order: a phrase with a
 * parameter, a settings section, a shipped agent's label, a fixed plain label, and finally the id
 * itself. Every result passes through tr, so the interface language's table can replace the
 * English text. The three tables are fixed arrays searched linearly by find_in. A key that appears
 * in more than one table is reached by whichever rule applies first.
 */
#include "menu/labels.hpp"

#include <array>
#include <utility>

namespace sorvin {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Phrases for ids that carry a parameter after a colon, keyed by the part before the colon. These
// keys match only when the id has a colon. The same key without a colon falls through to the later
// rules, as "file.search" does to plain_table.
constexpr std::array<Pair, 61> phrase_table = {{
    {"agent.add-dir", "Add files or folders for the agent"}, {"agent.aside", "Side question"},
    {"agent.attach", "Add files or folders for the agent"}, {"agent.folder", "The agent's folder"},
    {"agent.handoff", "Continue in a new block…"}, {"agent.menu", "Agent menu"},
    {"agent.restart", "Restart the agent"}, {"agentbar.toggle", "Show or hide on the numbers line"},
    {"block.run", "Run in a block"}, {"block.ssh", "Over SSH"}, {"block.to-tab", "Move the block to tab"},
    {"board.menu", "Open the menu of the agent's row"}, {"board.note", "Leave a note on the block"},
    {"board.note-field", "Type a note for the block"}, {"board.read", "Mark the agent read"},
    {"board.select", "Pick agents on the board"}, {"board.unread", "Keep the agent unread"},
    {"dock.hide", "Hide this button"}, {"file.diff", "Changes of the file"}, {"file.open", "Open the file"},
    {"file.read", "Read the file"}, {"file.search", "Find across the work"}, {"file.view", "Show the file"},
    {"files.find", "Find a file or a folder"}, {"files.here", "Show this folder"},
    {"files.menu", "Menu of the file list"}, {"look.set", "Look"}, {"menu.open", "Open a menu"},
    {"plugin.open", "Plugin"}, {"profile.set", "How you work"}, {"quick.run", "Run a quick command"},
    {"review.accept", "Accept this hunk"}, {"review.commit", "Commit what was accepted"},
    {"review.note", "Pin a note to this hunk"}, {"review.note-resolve", "Resolve this note"},
    {"review.put-back", "Put this hunk back"}, {"settings.backup", "Save settings to a file"},
    {"settings.here", "Settings"}, {"settings.restore", "Restore settings from a file"},
    {"signal.done", "Signal: done"}, {"signal.waiting", "Signal: waiting"},
    {"snapshot.explain", "Explain this turn"}, {"snapshot.restore", "Put the project back"},
    {"tab.close", "Close tab"}, {"tab.close-others", "Close the other tabs"},
    {"tab.close-right", "Close the tabs to the right"}, {"tab.colour", "Colour the tab"},
    {"tab.menu", "Open the tab's menu"}, {"tab.new", "New tab"}, {"tab.pin", "Pin or unpin the tab"},
    {"tab.read", "Mark the tab read"}, {"tab.rename", "Rename the tab"},
    {"tab.rename-field", "Type a new name for the tab"},
    {"tab.resume", "Wake the tab and resume its conversations"}, {"tab.sleep", "Put the tab to sleep"},
    {"tab.status", "Set the tab's status"}, {"tab.unread", "Keep the tab's agents unread"},
    {"tab.wake", "Wake the tab"}, {"web.open", "Open a page"},
    {"workspace.delete", "Close the project and forget its tabs"}, {"workspace.open", "Open project"},
}};

// Settings section ids mapped to their heading, matched on the whole id only. Several ids share
// one heading, so "settings.skins" and "settings.themes" both read "Settings: Appearance".
constexpr std::array<Pair, 18> settings_table = {{
    {"settings.general", "General"}, {"settings.looks", "Appearance"}, {"settings.skins", "Appearance"},
    {"settings.themes", "Appearance"}, {"settings.monitor", "Window and panels"},
    {"settings.window", "Window and panels"}, {"settings.workspaces", "Window and panels"},
    {"settings.secrets", "Terminal"}, {"settings.shell", "Terminal"}, {"settings.terminal", "Terminal"},
    {"settings.buttons", "Buttons and keys"}, {"settings.keys", "Buttons and keys"},
    {"settings.agents", "Agents"}, {"settings.voice", "Voice"}, {"settings.signals", "Notifications"},
    {"settings.safety", "Protection"}, {"settings.data", "Data and privacy"},
    {"settings.faults", "Data and privacy"},
}};

// Fixed labels for ids without a parameter, tried last but one. An "agent." id still takes the
// shipped agent's label first when agents.json has an object with a text label under the rest of
// the id.
constexpr std::array<Pair, 90> plain_table = {{
    {"agent.add-dir", "Add files or folders for the agent"}, {"agent.attach", "Add files or folders for the agent"},
    {"agent.dictate", "Dictate into this agent"}, {"agent.director", "New tab with a director"},
    {"agent.folder", "The agent's folder"}, {"agent.handoff", "Continue in a new block…"},
    {"agent.integrate", "Teach the agent this window"}, {"agent.rules", "Project rules"},
    {"app.commands", "Commands"}, {"app.copy-selection", "Copy"}, {"app.refresh", "Draw the interface again"},
    {"app.updates", "Check for updates"}, {"app.version", "Version"}, {"awake.toggle", "Keep this machine awake"},
    {"block.close", "Close block"}, {"block.copy", "Copy"}, {"block.copy-new", "New copy of the project"},
    {"block.copy-text", "Copy block text"}, {"block.explain-error", "What does this mean?"},
    {"block.find", "Find in this block"}, {"block.fold", "Fold the block away"},
    {"block.menu", "This block's menu"}, {"block.next", "Next block"}, {"block.paste", "Paste"},
    {"block.prev", "Previous block"}, {"block.prompt-next", "Next prompt"},
    {"block.prompt-prev", "Previous prompt"}, {"block.select-output", "Select the last command’s output"},
    {"block.snapshot", "Block snapshot to clipboard"}, {"block.snapshot-file", "Block snapshot to a file"},
    {"block.split", "Split right"}, {"block.split-down", "Split down"}, {"block.split-left", "Split left"},
    {"block.split-up", "Split up"}, {"block.ssh", "New block over SSH"},
    {"block.zoom", "Fill the window with this block"},
    {"board.close-selected", "Close the picked agents' blocks"},
    {"board.read-selected", "Mark the picked agents read"},
    {"board.sleep-selected", "Put the picked agents' tabs to sleep"},
    {"board.unread-selected", "Keep the picked agents unread"}, {"changes.close", "Close"},
    {"changes.show", "What's new"}, {"closing.no", "Stay"}, {"closing.yes", "Close anyway"},
    {"dock.next", "Dock side"}, {"dock.style", "Button shape"}, {"file.open-by-name", "Open a file by name"},
    {"file.save", "Save file"}, {"file.search", "Find across the work"},
    {"file.select-next", "Add a cursor at the next match"},
    {"files.changed", "What changed since the last commit"}, {"files.toggle-hidden", "Show hidden files"},
    {"help.guide", "How to use sorvin"}, {"help.notices", "What sorvin is built on"},
    {"page.to-agent", "Show the agent this page"}, {"panel.agent", "Agent: chats and state"},
    {"panel.board", "Agents board"}, {"panel.files", "Files"}, {"panel.monitor", "Monitor"},
    {"panel.plugins", "Plugins"}, {"panel.settings", "Settings"}, {"profile.ask", "How you work…"},
    {"project.github", "Put it on GitHub…"}, {"project.pack", "Pack for a developer"},
    {"project.publish", "Put it online…"}, {"quick.add", "Add a quick command"},
    {"review.merge", "Merge the copy into main"}, {"review.pr", "Open a pull request for the copy"},
    {"review.send-notes", "Send the review notes to the agent"},
    {"session.copy-conversation", "Copy the conversation"}, {"session.copy-id", "Copy the session id"},
    {"session.copy-resume", "Copy the resume command"}, {"settings.backup", "Save settings to a file"},
    {"settings.restore", "Restore settings from a file"},
    {"settings.restore-cloud", "Restore settings from iCloud Drive"}, {"signal.clear", "Signal: clear"},
    {"signal.done", "Signal: done"}, {"signal.waiting", "Signal: waiting"}, {"skin.next", "Next look"},
    {"snapshot.take", "Snapshot the project now"}, {"tab.close", "Close tab"}, {"tab.new", "New tab"},
    {"theme.next", "Next theme"}, {"voice.dictate", "Dictate"}, {"voice.keep", "Keep listening"},
    {"web.attach", "Bring the page back"}, {"web.detach", "Page in its own window"}, {"web.new", "New page"},
    {"window.center", "Bring the window back on screen"}, {"workspace.new", "New project…"},
}};

// A linear search that returns a pointer into the static table, so the view stays valid for the
// program's life. It returns nullptr when the key is absent, and the first match wins when a key
// repeats.
template <std::size_t N>
const std::string_view* find_in(const std::array<Pair, N>& table, std::string_view key) {
    for (const auto& [k, v] : table)
        if (k == key) return &v;
    return nullptr;
}

}  // namespace

// The translation tables are keyed by the English text itself, not by ids. A table that is not an
// object, or a member that is not a string, leaves the English unchanged.
std::string tr(const Json& translations, std::string_view english) {
    if (translations.is_object()) {
        auto it = translations.find(std::string(english));
        if (it != translations.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(english);
}

std::string menu_label(std::string_view action, const Json& translations, const Json& shipped_agents) {
    // Only the first colon splits the id: "block.run:a:b" looks up "block.run" with the parameter
    // "a:b".
    if (auto colon = action.find(':'); colon != std::string_view::npos) {
        if (const auto* phrase = find_in(phrase_table, action.substr(0, colon))) {
            std::string_view parameter = action.substr(colon + 1);
            // Only the text after the last slash is shown, so "file.open:src/menu/model.cpp"
            // becomes "Open the file: model.cpp". A trailing slash leaves an empty suffix and the
            // bare phrase.
            auto slash = parameter.rfind('/');
            std::string_view suffix = slash == std::string_view::npos ? parameter : parameter.substr(slash + 1);
            std::string label = tr(translations, *phrase);
            if (!suffix.empty()) {
                label += ": ";
                label += suffix;
            }
            return label;
        }
    }
    // The word "Settings" and the section heading are translated separately and joined by ": ".
    if (const auto* section = find_in(settings_table, action))
        return tr(translations, "Settings") + ": " + tr(translations, *section);
    // substr(6) drops the "agent." prefix, so "agent.x" looks up "x" in the shipped document. The
    // person's own agent file plays no part.
    if (action.starts_with("agent.") && shipped_agents.is_object()) {
        auto agent = shipped_agents.find(std::string(action.substr(6)));
        if (agent != shipped_agents.end() && agent->is_object()) {
            auto label = agent->find("label");
            if (label != agent->end() && label->is_string()) return tr(translations, label->get<std::string>());
        }
    }
    if (const auto* plain = find_in(plain_table, action)) return tr(translations, *plain);
    // An unknown id is shown as itself, unless the translations have a member under that exact id.
    return tr(translations, action);
}

}  // namespace sorvin
