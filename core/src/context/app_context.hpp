// The window shell's fixed configuration: the product's identity, the one
// window opened at start, the page's content security policy, the packed
// interface files and the permission set. Built once from literals; read-only
// afterwards.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/packed_files.hpp"
#include "context/permissions.hpp"
#include "base/result.hpp"

namespace sorvin {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // after "-", empty when none
    std::string build;  // after "+", empty when none

    bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]"; numbers without leading zeros.
Result<SemVer> semver_parse(std::string_view text);

// An absolute URL split into its parts (enough for the development address).
struct Url {
    std::string scheme;
    std::string host;
    int port = 0;  // 0: the scheme's default
    std::string path;
};
Result<Url> url_parse(std::string_view text);

enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };

struct WindowSpec {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    bool hidden_title = false;
    BackgroundThrottling background_throttling = BackgroundThrottling::throttle;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool center = false;

    bool operator==(const WindowSpec&) const = default;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

// 32 × 32 pixels of RGBA.
using WindowIcon = std::array<std::uint8_t, 32 * 32 * 4>;

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSpec> windows;
    std::string csp;
    Url dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    PackedFiles packed;
    WindowIcon window_icon;
    PackageInfo package;
    PermissionAuthority authority;
};

// The whole context from the packed table; reads no file and no environment.
// Fails only when one of its own literals does not parse (a defect of the build).
Result<AppContext> context_build(PackedFiles packed);

// The entry of the context-building thread: forwards to context_build.
void context_build_entry(Result<AppContext>& result, PackedFiles packed);

// Builds the context on a thread of its own with an 8 MiB stack and waits for
// it. A failure (a literal that does not parse) is a defect of the build; the
// caller ends the process with code 101.
Result<AppContext> context_thread(PackedFiles packed);

// The policy the shell sends with a page: the context's policy with the page's
// script hashes added to its script-src directive.
std::string page_policy(const AppContext& ctx, std::string_view page_path);

}  // namespace sorvin
