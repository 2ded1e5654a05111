#include "config/shipped.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <system_error>

#include "config/atomic_write.hpp"
#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "config/themes.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// The texts below are written to disk exactly as they stand: their sizes and
// layouts (buttons.json is indented by one space) are part of what ships.
constexpr std::string_view settings_text = R"json({
  "language": "auto",
  "theme": "light",
  "skin": "istat",
  "term": {
    "font": "Menlo, \"DejaVu Sans Mono\", \"Apple Symbols\", \"Symbols Nerd Font\", \"STIX Two Math\", \"Apple Color Emoji\", monospace",
    "fontSize": 14,
    "lineHeight": 1,
    "letterSpacing": 0,
    "ligatures": false,
    "cursorStyle": "bar",
    "cursorBlink": true,
    "scrollback": 10000,
    "smoothScroll": false,
    "copyOnSelect": false,
    "copyTrimsGutter": true,
    "osc52": true,
    "middlePaste": true,
    "render": "dom",
    "cursorWidth": 1,
    "tabStopWidth": 8,
    "scrollSensitivity": 1,
    "boldIsBright": true,
    "minimumContrast": 4.5,
    "altIsMeta": false,
    "wordSeparators": " ()[]{}',\"`─",
    "bell": "",
    "images": true,
    "gatherMs": 0,
    "bidi": true,
    "timestamps": true,
    "invisible": true
  },
  "shell": {
    "program": "",
    "args": [],
    "cwd": "",
    "restoreCwd": true,
    "integration": true,
    "keep": true
  },
  "window": {
    "opacity": 1,
    "showTabbar": true,
    "showDock": true,
    "showBlockHeader": true,
    "quakeKey": "",
    "restoreSession": true,
    "hideForFile": [],
    "shares": {},
    "widths": {},
    "places": {},
    "filesSide": "left",
    "nameTabsByTask": true,
    "recentFolders": []
  },
  "signals": {
    "enabled": true,
    "done": {
      "badge": "✓",
      "blink": false,
      "color": "#ff8c00",
      "sound": "Glass"
    },
    "waiting": {
      "badge": "!",
      "blink": true,
      "color": "#ef4444",
      "sound": "Basso"
    },
    "clearOnFocus": true,
    "commands": {
      "enabled": true,
      "after": 10
    },
    "quiet": {
      "enabled": false,
      "rules": [
        {
          "from": "23:00",
          "to": "08:00",
          "days": [
            0,
            1,
            2,
            3,
            4,
            5,
            6
          ]
        }
      ]
    },
    "comeToIt": true,
    "notice": true
  },
  "files": {
    "showHidden": false
  },
  "web": {
    "open": {},
    "home": "",
    "bookmarks": [],
    "askWhere": "ask",
    "autoOpenPorts": false
  },
  "look": "glass",
  "voice": {
    "language": "",
    "keepListening": false,
    "send": "agent",
    "pushToTalk": false
  },
  "faults": {
    "receiver": "https://faults.sorvin.app"
  },
  "stats": {
    "send": true,
    "noticed": false
  },
  "cloud": {
    "copy": true
  },
  "changes": {
    "seen": ""
  },
  "profile": "",
  "run": {
    "closeOnSuccess": true
  },
  "cache": {
    "keepWarm": true
  },
  "conversations": {
    "titles": {}
  },
  "agentbar": {
    "folderChips": true,
    "context": true,
    "cache": true,
    "fiveHour": true,
    "weekly": true
  },
  "snapshots": {
    "enabled": true,
    "keep": 30,
    "maxMb": 200
  },
  "fence": {
    "enabled": false,
    "neverDelete": false,
    "secrets": true
  }
}
)json";

constexpr std::string_view keys_text = R"json({
  "version": 17,
  "cmd+,": "panel.settings",
  "cmd+1": "tab.1",
  "cmd+2": "tab.2",
  "cmd+3": "tab.3",
  "cmd+alt+left": "block.prev",
  "cmd+alt+right": "block.next",
  "cmd+b": "panel.files",
  "cmd+d": "block.split",
  "cmd+enter": "block.zoom",
  "cmd+f": "block.find",
  "cmd+k": "app.commands",
  "cmd+m": "panel.monitor",
  "cmd+n": "workspace.new",
  "cmd+s": "file.save",
  "cmd+shift+a": "signal.waiting",
  "cmd+shift+c": "signal.clear",
  "cmd+shift+d": "block.split-down",
  "cmd+shift+g": "panel.agent",
  "cmd+shift+k": "agent.claude",
  "cmd+shift+p": "block.snapshot",
  "cmd+shift+s": "signal.done",
  "cmd+shift+t": "theme.next",
  "cmd+shift+v": "voice.dictate",
  "cmd+shift+w": "block.close",
  "cmd+shift+x": "block.copy-text",
  "cmd+t": "tab.new",
  "cmd+w": "tab.close",
  "cmd+shift+o": "web.new",
  "cmd+shift+u": "web.detach",
  "cmd+shift+1": "block.to-tab:1",
  "cmd+shift+2": "block.to-tab:2",
  "cmd+alt+d": "file.select-next",
  "cmd+alt+p": "file.open-by-name",
  "cmd+alt+f": "file.search",
  "cmd+shift+b": "panel.board",
  "cmd+shift+e": "panel.plugins",
  "cmd+alt+up": "block.prompt-prev",
  "cmd+alt+down": "block.prompt-next",
  "cmd+alt+o": "block.select-output",
  "cmd+alt+c": "block.copy-new",
  "cmd+alt+s": "block.ssh"
}
)json";

constexpr std::string_view buttons_text = R"json({
 "version": 19,
 "retired": [
  "agent",
  "board",
  "claude",
  "codex",
  "dictate",
  "guide",
  "new-term",
  "new-window",
  "read",
  "sep-addons",
  "sep-end",
  "sep-look",
  "sep-start",
  "sep-voice",
  "split-right",
  "widgets"
 ],
 "dock": "right",
 "groups": {
  "default": [
   {
    "id": "new-block",
    "label": "Terminal",
    "icon": "terminal",
    "action": "block.split"
   },
   {
    "id": "files",
    "label": "Files",
    "icon": "folder",
    "action": "panel.files"
   },
   {
    "id": "web",
    "label": "Page",
    "icon": "globe",
    "action": "web.new"
   },
   {
    "id": "youtube",
    "label": "YouTube",
    "icon": "play",
    "action": "web.open:youtube.com"
   },
   {
    "id": "sep-work",
    "label": "",
    "separator": true
   },
   {
    "id": "monitor",
    "label": "Monitor",
    "icon": "monitor",
    "action": "panel.monitor"
   },
   {
    "id": "plugins",
    "label": "Plugins",
    "icon": "puzzle",
    "action": "panel.plugins"
   },
   {
    "id": "settings",
    "label": "Settings",
    "icon": "gear",
    "action": "panel.settings"
   }
  ],
  "minimal": [
   {
    "id": "new-block",
    "label": "Terminal",
    "icon": "terminal",
    "action": "block.split"
   },
   {
    "id": "files",
    "label": "Files",
    "icon": "folder",
    "action": "panel.files"
   },
   {
    "id": "settings",
    "label": "Settings",
    "icon": "gear",
    "action": "panel.settings"
   }
  ],
  "starter": [
   {
    "id": "new-block",
    "label": "Terminal",
    "icon": "terminal",
    "action": "block.split"
   },
   {
    "id": "files",
    "label": "Files",
    "icon": "folder",
    "action": "panel.files"
   },
   {
    "id": "web",
    "label": "Page",
    "icon": "globe",
    "action": "web.new"
   },
   {
    "id": "youtube",
    "label": "YouTube",
    "icon": "play",
    "action": "web.open:youtube.com"
   },
   {
    "id": "sep-work",
    "label": "",
    "separator": true
   },
   {
    "id": "monitor",
    "label": "Monitor",
    "icon": "monitor",
    "action": "panel.monitor"
   },
   {
    "id": "plugins",
    "label": "Plugins",
    "icon": "puzzle",
    "action": "panel.plugins"
   },
   {
    "id": "settings",
    "label": "Settings",
    "icon": "gear",
    "action": "panel.settings"
   },
   {
    "id": "guide",
    "label": "Help",
    "icon": "book",
    "action": "help.guide"
   }
  ]
 },
 "style": "rows"
}
)json";

constexpr std::string_view agents_text = R"json({
  "retired": [
    "gpt",
    "ssh"
  ],
  "claude": {
    "label": "Claude",
    "color": "#d97706",
    "detect": [
      "claude",
      "claude-code"
    ],
    "buttons": [
      {
        "id": "resume",
        "label": "Past chats",
        "icon": "clock",
        "send": "claude --resume\n"
      },
      {
        "id": "continue",
        "label": "Continue",
        "icon": "play",
        "send": "claude --continue\n"
      },
      {
        "id": "new",
        "label": "New chat",
        "icon": "plus",
        "send": "claude\n"
      }
    ],
    "start": "claude\n",
    "install": "curl -fsSL https://claude.ai/install.sh | bash",
    "trust": "claude-code",
    "closed": [
      "--settings",
      "{\"crossSessionInbound\":\"refuse\"}",
      "--disallowedTools=SendMessage,ListAgents"
    ],
    "sessions": "claude-code",
    "asks": [
      "Yes, I trust this folder",
      "Is this a project you created or one you trust",
      "Do you want[^\\n]*\\?"
    ],
    "says": {
      "mark": "^\\s*[⏺●]\\s",
      "noise": [
        "^\\s*[✻✢✳✶✽✺·]\\s",
        "^\\s*⏸",
        "^\\s*⎿",
        "^\\s*Read \\d+ files?,"
      ],
      "ready": "^\\s*❯[\\s\\u00a0]*$",
      "input": "^\\s*❯[\\s\\u00a0]?(.*?)\\s*$",
      "placeholder": "^Try \"",
      "pasted": "^\\[Pasted text #\\d+[^\\]]*\\]$"
    },
    "hire": {
      "start": "claude",
      "name": "--name",
      "model": "--model",
      "effort": "--effort",
      "advisor": "--advisor",
      "role": "--append-system-prompt-file",
      "mode": {
        "flag": "--permission-mode",
        "auto": "auto",
        "manual": "manual",
        "accept": "acceptEdits",
        "plan": "plan",
        "bypass": "bypassPermissions"
      }
    },
    "exit": "/exit\n",
    "stop": "\u001b",
    "record": true,
    "typing": {
      "newline": "\u001b\r",
      "lineStart": "\u0001",
      "lineEnd": "\u0005",
      "toLineStart": "\u0015",
      "left": "\u001b[D",
      "right": "\u001b[C",
      "up": "\u001b[A",
      "down": "\u001b[B",
      "edge": "^\\s*─{3,}(?: .+ ─+)?\\s*$",
      "prompt": "^\\s*❯",
      "indent": 2,
      "erase": ""
    },
    "selection": [
      "#b4d5ff",
      "#264f78",
      "ansi:189",
      "ansi:66",
      "ansi:6",
      "ansi:4"
    ],
    "modeKey": "\u001b[Z",
    "commands": [
      {
        "label": "compact the conversation",
        "send": "/compact\n"
      },
      {
        "label": "clear the conversation",
        "send": "/clear\n"
      },
      {
        "label": "what it costs",
        "send": "/cost\n"
      },
      {
        "label": "status",
        "send": "/status\n"
      }
    ],
    "menus": [
      {
        "id": "effort",
        "label": "effort",
        "icon": "chart",
        "send": "/effort {}\n",
        "options": [
          {
            "value": "low",
            "label": "low"
          },
          {
            "value": "medium",
            "label": "medium"
          },
          {
            "value": "high",
            "label": "high"
          },
          {
            "value": "xhigh",
            "label": "xhigh"
          },
          {
            "value": "max",
            "label": "max"
          },
          {
            "value": "ultracode",
            "label": "ultracode",
            "about": "workflows at any level",
            "off": "/effort ultracode off\n",
            "on": [
              "opus",
              "fable",
              "sonnet",
              "haiku"
            ],
            "except": [
              "haiku-4",
              "3-haiku",
              "3-5-haiku"
            ]
          }
        ]
      },
      {
        "id": "model",
        "label": "model",
        "icon": "model",
        "send": "/model {}\n",
        "options": [
          {
            "value": "opus[1m]",
            "label": "Opus (1M context)"
          },
          {
            "value": "sonnet",
            "label": "Sonnet"
          },
          {
            "value": "haiku",
            "label": "Haiku"
          }
        ]
      }
    ],
    "continue": "--continue",
    "resume": "--resume {}",
    "aside": "/btw {}\n",
    "addDir": "/add-dir",
    "rules": "CLAUDE.md",
    "keepWarm": {
      "ask": "/btw sorvin is keeping the prompt cache warm while you are away; answer with one word: ok\n",
      "answered": "c to copy",
      "close": "\u001b"
    },
    "limitOptions": "/rate-limit-options\n",
    "pictureKey": "\u0016"
  },
  "codex": {
    "label": "Codex",
    "color": "#10a37f",
    "detect": [
      "codex"
    ],
    "buttons": [
      {
        "id": "resume",
        "label": "Past sessions",
        "icon": "clock",
        "send": "codex resume\n"
      },
      {
        "id": "new",
        "label": "New session",
        "icon": "plus",
        "send": "codex\n"
      }
    ],
    "start": "codex\n",
    "sessions": "codex",
    "closed": [
      "-c",
      "notify=[\"{notify}\", \"--member\"]",
      "-c",
      "features.agent_message_board=false"
    ],
    "trusted": [
      "-c",
      "projects={ '{here}' = { trust_level = \"trusted\" } }"
    ],
    "install": "npm install -g @openai/codex",
    "where": [
      "/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex",
      "/Applications/Codex.app/Contents/Resources/codex-cli/bin/codex",
      "/Applications/*.app/Contents/Resources/codex-cli/bin/codex",
      "/Applications/ChatGPT.app/Contents/Resources/codex",
      "/Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex",
      "~/.codex/bin/codex",
      "~/.local/bin/codex",
      "/opt/homebrew/bin/codex",
      "/usr/local/bin/codex"
    ],
    "signedIn": [
      "login",
      "status"
    ],
    "asks": [
      "Trust this folder\\?",
      "Trust and continue",
      "hooks? need review"
    ],
    "says": {
      "mark": "^\\s*•\\s",
      "noise": [
        "^\\s*\\d{1,2}:\\d{2}\\s?(AM|PM)?\\s*$",
        "^\\s*Tip:"
      ],
      "ready": "^\\s*[\\w.-]+ [\\w-]+ · [/~]"
    },
    "hire": {
      "start": "codex",
      "model": "-m",
      "effort": "-c model_reasoning_effort=",
      "mode": {
        "flag": "",
        "default": "auto",
        "auto": [
          "-s",
          "workspace-write",
          "-a",
          "never",
          "--add-dir",
          "{git}/objects",
          "--add-dir",
          "{refs}",
          "--add-dir",
          "{reflogs}",
          "--add-dir",
          "{gitdir}",
          "--add-dir",
          "{inbox}",
          "-c",
          "sandbox_workspace_write.network_access=true"
        ],
        "manual": [
          "-s",
          "workspace-write",
          "-a",
          "on-request",
          "--add-dir",
          "{git}/objects",
          "--add-dir",
          "{refs}",
          "--add-dir",
          "{reflogs}",
          "--add-dir",
          "{gitdir}",
          "--add-dir",
          "{inbox}",
          "-c",
          "sandbox_workspace_write.network_access=true"
        ],
        "accept": [
          "-s",
          "workspace-write",
          "-a",
          "never",
          "--add-dir",
          "{git}/objects",
          "--add-dir",
          "{refs}",
          "--add-dir",
          "{reflogs}",
          "--add-dir",
          "{gitdir}",
          "--add-dir",
          "{inbox}",
          "-c",
          "sandbox_workspace_write.network_access=true"
        ],
        "plan": [
          "-s",
          "read-only",
          "-a",
          "on-request"
        ],
        "bypass": [
          "-s",
          "workspace-write",
          "-a",
          "never",
          "--add-dir",
          "{git}/objects",
          "--add-dir",
          "{refs}",
          "--add-dir",
          "{reflogs}",
          "--add-dir",
          "{gitdir}",
          "--add-dir",
          "{inbox}",
          "-c",
          "sandbox_workspace_write.network_access=true"
        ]
      }
    },
    "exit": "/quit\n",
    "stop": "\u001b",
    "record": true,
    "rules": "AGENTS.md",
    "commands": [
      {
        "label": "compact the conversation",
        "send": "/compact\n"
      },
      {
        "label": "clear the conversation",
        "send": "/clear\n"
      },
      {
        "label": "status",
        "send": "/status\n"
      },
      {
        "label": "how it talks",
        "send": "/personality\n"
      }
    ],
    "continue": "resume --last",
    "resume": "resume {}",
    "menus": [
      {
        "id": "model",
        "label": "model",
        "icon": "model",
        "send": "/model\n",
        "via": "picker",
        "options": []
      },
      {
        "id": "effort",
        "label": "effort",
        "icon": "chart",
        "send": "/model\n",
        "via": "picker",
        "options": []
      }
    ]
  },
  "ollama": {
    "label": "Ollama",
    "color": "#8b5cf6",
    "detect": [
      "ollama"
    ],
    "buttons": [
      {
        "id": "list",
        "label": "Models",
        "icon": "list",
        "send": "ollama list\n"
      },
      {
        "id": "run",
        "label": "Run",
        "icon": "play",
        "send": "ollama run "
      },
      {
        "id": "ps",
        "label": "What is running",
        "icon": "monitor",
        "send": "ollama ps\n"
      },
      {
        "id": "stop",
        "label": "Stop",
        "icon": "power",
        "send": "ollama stop "
      }
    ],
    "start": "ollama run llama3\n",
    "install": "brew install ollama",
    "exit": "/bye\n",
    "menus": [
      {
        "id": "model",
        "label": "model",
        "icon": "model",
        "send": "",
        "restart": "ollama run {}",
        "options": []
      }
    ]
  }
}
)json";

constexpr std::string_view notices_text = R"md(# Notices

sorvin is built on the open-source work listed below. Each is used under its
own licence; the copyright lines and licence names are given here as their
authors publish them.

## In the program

- **nlohmann/json**: JSON for Modern C++. Copyright (c) 2013-2025 Niels
  Lohmann. MIT License.
- **{fmt}**: a formatting library. Copyright (c) 2012-present Victor Zverovich
  and {fmt} contributors. MIT License.
- **Brotli**: a compression format and library. Copyright (c) 2009, 2010, 2013-2016
  by the Brotli Authors. MIT License.
- **OpenSSL** (libcrypto): hashing and random numbers. Copyright (c) 1998-2025
  The OpenSSL Project Authors. Apache License 2.0.
- **GTK 3**: the window toolkit. Copyright (c) the GTK Team and others. GNU
  Lesser General Public License, version 2.1 or later.
- **WebKitGTK**: the web view. Copyright (c) Apple Inc., Igalia S.L. and
  others. GNU Lesser General Public License, version 2 or later, and BSD
  licences.

## In the interface

- **React** and **React DOM**. Copyright (c) Meta Platforms, Inc. and
  affiliates. MIT License.
- **zustand**. Copyright (c) 2019 Paul Henschel. MIT License.
- **xterm.js** and its add-ons. Copyright (c) 2017-2025 The xterm.js authors,
  Copyright (c) 2014-2016 SourceLair Private Company, Copyright (c) 2012-2013
  Christopher Jeffrey. MIT License.
- **CodeMirror 6** and its language packages. Copyright (c) 2018-2025 Marijn
  Haverbeke and others. MIT License.
- **Lucide** icons. Copyright (c) Lucide Contributors 2022; parts Copyright (c)
  2013-2022 Cole Bemis (Feather). ISC License.
- **Cascadia Mono** font. Copyright (c) 2019 Microsoft Corporation. SIL Open
  Font License 1.1.

## MIT License

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.

## ISC License

Permission to use, copy, modify, and/or distribute this software for any
purpose with or without fee is hereby granted, provided that the above
copyright notice and this permission notice appear in all copies.

THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES WITH
REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF MERCHANTABILITY AND
FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY SPECIAL, DIRECT,
INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES WHATSOEVER RESULTING FROM
LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION OF CONTRACT, NEGLIGENCE OR
OTHER TORTIOUS ACTION, ARISING OUT OF OR IN CONNECTION WITH THE USE OR
PERFORMANCE OF THIS SOFTWARE.

## Apache License 2.0, GNU LGPL and SIL Open Font License

The full texts of these licences are published at
https://www.apache.org/licenses/LICENSE-2.0,
https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html and
https://openfontlicense.org. The GTK and WebKitGTK libraries are linked
dynamically and may be replaced by the person with other versions.
)md";

struct DefaultFile {
    std::string_view name;
    std::string_view text;
};

// The order in which missing files are written and reported.
constexpr std::array<DefaultFile, 4> default_files{{
    {"buttons.json", buttons_text},
    {"agents.json", agents_text},
    {"settings.json", settings_text},
    {"keys.json", keys_text},
}};

// A file of the folder as JSON, or nothing when it cannot be read as UTF-8
// text or does not parse: such files are never touched by the tidy-up.
std::optional<Json> json_file(const fs::path& path) {
    FileRead r = file_read(path);
    if (!r.ok() || !is_utf8(r.bytes)) return std::nullopt;
    Json v = Json::parse(r.bytes, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// A theme copy from before the sixteen terminal colours existed would hide the
// built-in theme of the same id.
void stale_theme_copies_remove(const fs::path& folder) {
    for (const std::string& id : shipped_theme_ids()) {
        fs::path p = folder / "themes" / (id + ".json");
        auto v = json_file(p);
        if (!v) continue;
        if (!v->is_object() || !v->contains("term.red")) ::unlink(p.c_str());
    }
}

// The monitor skin as an earlier release shipped it: exactly these colours.
void stale_skin_copy_remove(const fs::path& folder) {
    fs::path p = folder / "skins" / "istat.json";
    auto v = json_file(p);
    if (!v || !v->is_object()) return;
    auto colors = v->find("colors");
    if (colors == v->end() || !colors->is_object() || colors->size() != 5) return;
    static const Json old_colors = {{"a", "#3b82f6"},
                                    {"b", "#ec4899"},
                                    {"c", "#10b981"},
                                    {"warn", "#f59e0b"},
                                    {"track", "#94a3b826"}};
    if (*colors == old_colors) ::unlink(p.c_str());
}

}  // namespace

std::optional<std::string_view> shipped_default_text(std::string_view file_name) {
    for (const auto& f : default_files) {
        if (f.name == file_name) return f.text;
    }
    return std::nullopt;
}

std::string_view shipped_notices_text() { return notices_text; }

Result<std::vector<std::string>> shipped_files_install() { return shipped_files_install(settings_folder()); }

Result<std::vector<std::string>> shipped_files_install(const fs::path& folder) {
    stale_theme_copies_remove(folder);
    stale_skin_copy_remove(folder);
    ::unlink((folder / "inbox.json").c_str());

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());

    // Written through the atomic writer rather than truncated in place, so a
    // crash halfway never leaves a torn file behind.
    fs::path notices = folder / "NOTICES.md";
    FileRead current = file_read(notices);
    if (!current.ok() || current.bytes != notices_text) {
        if (Status s = atomic_write(notices, notices_text); !s) return fail(s.error());
    }

    std::vector<std::string> written;
    for (const auto& f : default_files) {
        fs::path p = folder / f.name;
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) continue;  // present, whatever it holds
        if (Status s = atomic_write(p, f.text); !s) return fail(s.error());
        written.emplace_back(f.name);
    }
    return written;
}

}  // namespace sorvin
