// Web pages over blocks: the native child web views that show an outside page
// where an interface block stands, the process-wide registry that ties each
// one to its window and block, and the rules for which addresses a page may
// be opened on. Every function takes its own locks and never calls the window
// shell while holding one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "ipc/commands.hpp"
#include "ipc/shell.hpp"

namespace sorvin {

// ---- addresses ----

// A parsed absolute address: its scheme (lower case), host as written in the
// canonical text ("[::1]" for an IPv6 literal; empty when the address has no
// host), its explicit port (none when absent or the scheme's default) and the
// canonical text (a bare host gains its closing slash).
struct PageAddress {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string text;
};

// Parses a URL; the failure is the parser's own reason ("relative URL without
// a base", "empty host", "invalid port number", …).
Result<PageAddress> page_address_parse(std::string_view text);

// Only http and https may be drawn in a page: "<canonical>: not a page this
// program draws".
Status page_address_check(const PageAddress& address);

// For an address on this machine (localhost, 127.0.0.1, [::1]): something must
// accept a connection on its port within 400 ms, over IPv6 then IPv4, else
// "localhost:<port>: nothing is answering there". Other hosts pass. Blocks for
// up to 800 ms: never call it on the main thread.
Status local_port_probe(const PageAddress& address);

// Parse, check and probe, in that order; a parse failure reads
// "<text as given>: <reason>".
Result<PageAddress> page_address_accept(std::string_view text);

// True for the program's own pages (its interface, plug-in pages, the call
// channel, local files served by the shell), judging a blob: address by the
// address inside it; an outside page may never navigate to one of them.
bool own_page_address(std::string_view text);

// ---- the registry ----

// What the registry knows of one page web view.
struct PageEntry {
    std::string window;               // the window that holds the page
    std::string url;                  // the canonical address it was opened with
    std::optional<std::string> home;  // a page window's home window; absent for a page in a block
    std::uint32_t block = 0;          // the interface block that shows it
    Rect place;                       // where it last stood while shown (its size is kept while hidden)
};

// "web-1", "web-2", …: one counter for the process, never reused.
std::string page_label_new();

// Drops the entries whose web view no longer exists in the window shell.
void page_registry_prune();
// The label of the page of (window, block), if any.
std::optional<std::string> page_label_of_block(const std::string& window, std::uint32_t block);
std::optional<PageEntry> page_registry_read(const std::string& label);

// The labels of the web views that show outside pages: a person's gesture
// inside one of them may let that page save a download.
void page_webview_add(const std::string& label);
void page_webview_remove(const std::string& label);
bool page_webview_known(const std::string& label);

// ---- commands ----

// A command's `rect` argument: {x, y, width, height} in the window's logical
// units, relative to its content area.
struct PageRect {
    static constexpr std::string_view record_name = "Rect";
    static Result<PageRect> read_record(const Json& v);
    Rect rect;
};

// Opens the page of (calling window, block) at `rect` on `url`, or sends the
// existing one there; answers {"label", "shown": true}. Refuses an address
// before anything changes.
Result<Json> web_open(std::uint32_t block, std::string url, PageRect rect, std::optional<std::string> home,
                      const Caller& caller);
// Shows the page at `rect` (a size below 1 counts as 1), or hides it off
// screen keeping its size; a block without a page is nothing to do.
Status web_place(std::uint32_t block, PageRect rect, bool shown, const Caller& caller);
// Closes the page of the block; a page already gone is nothing to do.
Status web_close(std::uint32_t block, const Caller& caller);
// The label of the block's page while its web view exists, else null.
Json web_alive(std::uint32_t block, const Caller& caller);

}  // namespace sorvin
