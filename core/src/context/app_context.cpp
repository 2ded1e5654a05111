/*
 * Builds the shell's fixed configuration from literals and checks two of them with small parsers:
 * semver_parse for the version and url_parse for the development address, whose failures are the
 * only ones context_build returns. context_thread runs context_build on a thread of its own
 * through context_build_entry and a shared ThreadArgs record, and reads the result back only after
 * joining. The 32 × 32 icon is drawn pixel by pixel into the context. page_policy later joins the
 * context's policy with the packed table's script hashes for one page.
 */
#include "context/app_context.hpp"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace sorvin {

namespace {

// True only for a non-empty run of ASCII digits, so an empty part such as the middle of "1..2"
// fails here.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Parses one of the three numbers: "0" and "12" pass, while "012" and "" fail as not semantic.
// Digits beyond the range of std::uint64_t make from_chars report an error and fail as too large.
// Either message quotes the whole version, not just the part.
Result<std::uint64_t> version_number(std::string_view part, std::string_view whole) {
    std::uint64_t n = 0;
    if (!all_digits(part) || (part.size() > 1 && part[0] == '0')) {
        return fail("the version " + std::string(whole) + " is not a semantic version");
    }
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (ec != std::errc() || p != part.data() + part.size()) {
        return fail("the version " + std::string(whole) + " has a number that is too large");
    }
    return n;
}

// Checks a dot-separated list of identifiers made of ASCII letters, digits and '-'. "rc.1" passes,
// while "", "rc." and "rc..1" fail because each identifier between dots must be non-empty.
bool identifiers_ok(std::string_view s) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return false;
        for (char c : id) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// The product's mark at 32 × 32: a prompt chevron and cursor, light on a dark
// rounded square.
WindowIcon window_icon_pixels() {
    WindowIcon px{};
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        // Four bytes per pixel, row after row: pixel (1, 0) starts at byte 4 and pixel (0, 1) at
        // byte 128. Pixels that are never put keep the zero bytes of px{}, alpha 0 included.
        std::size_t i = static_cast<std::size_t>(y * 32 + x) * 4;
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = a;
    };
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Rounded square: corners of radius 7 cut away.
            double cx = std::clamp(x + 0.5, 7.0, 25.0), cy = std::clamp(y + 0.5, 7.0, 25.0);
            // Each pixel centre is clamped into [7, 25] on both axes, so inside that square the
            // distance is 0. Only in the corners is it measured to a corner circle's centre; pixel
            // (0, 0), whose centre lies about 9.2 from (7, 7), is cut away.
            bool inside = std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= 7.0;
            if (!inside) continue;
            put(x, y, 0x1f, 0x23, 0x2e, 0xff);
            // The chevron: two strokes meeting at (15, 16).
            double d1 = std::abs((y + 0.5 - 9) - (x + 0.5 - 8));   // down-right from (8, 9)
            double d2 = std::abs((y + 0.5 - 23) + (x + 0.5 - 8));  // up-right from (8, 23)
            // The range x 8 to 15 and the split at y = 16 keep each stroke on its own side of the
            // tip. A stroke reaches 1.4 either side of its line in this measure, which is √2 times
            // the perpendicular distance, so about one pixel.
            bool on_chevron = x >= 8 && x <= 15 && ((d1 <= 1.4 && y <= 16) || (d2 <= 1.4 && y >= 16));
            bool on_cursor = x >= 17 && x <= 24 && y >= 21 && y <= 23;
            if (on_chevron || on_cursor) put(x, y, 0x7d, 0xe3, 0xb0, 0xff);
        }
    }
    return px;
}

}  // namespace

// The build part is cut off first and the pre-release part after it, so a '-' inside the build
// does not start a pre-release: "1.2.3-rc.1+b-7" gives pre "rc.1" and build "b-7". What remains
// must hold exactly two dots.
Result<SemVer> semver_parse(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = std::string(rest.substr(plus + 1));
        if (!identifiers_ok(v.build)) return fail("the version " + std::string(text) + " has a bad build part");
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(rest.substr(dash + 1));
        if (!identifiers_ok(v.pre)) return fail("the version " + std::string(text) + " has a bad pre-release part");
        rest = rest.substr(0, dash);
    }
    std::size_t d1 = rest.find('.');
    std::size_t d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
    if (d1 == std::string_view::npos || d2 == std::string_view::npos || rest.find('.', d2 + 1) != std::string_view::npos) {
        return fail("the version " + std::string(text) + " is not a semantic version");
    }
    auto major = version_number(rest.substr(0, d1), text);
    if (!major) return std::unexpected(major.error());
    auto minor = version_number(rest.substr(d1 + 1, d2 - d1 - 1), text);
    if (!minor) return std::unexpected(minor.error());
    auto patch = version_number(rest.substr(d2 + 1), text);
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

Result<Url> url_parse(std::string_view text) {
    Url u;
    auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0) return fail("the address " + std::string(text) + " has no scheme");
    u.scheme = std::string(text.substr(0, sep));
    for (char c : u.scheme) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
            return fail("the address " + std::string(text) + " has a bad scheme");
        }
    }
    std::string_view rest = text.substr(sep + 3);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // The last colon of the authority starts the port, which must be all digits from 1 to 65535,
    // so "host:" and "host:0" fail.
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        int n = 0;
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
        if (port.empty() || ec != std::errc() || p != port.data() + port.size() || n <= 0 || n > 65535) {
            return fail("the address " + std::string(text) + " has a bad port");
        }
        u.port = n;
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return fail("the address " + std::string(text) + " has no host");
    u.host = std::string(authority);
    return u;
}

Result<AppContext> context_build(PackedFiles packed) {
    const std::string version = "4.3.5";

    WindowSpec main;
    main.label = "main";
    main.create = true;
    main.url = "index.html";
    main.title = "sorvin";
    main.width = 1200;
    main.height = 760;
    main.title_bar_style = TitleBarStyle::overlay;
    main.hidden_title = true;
    main.background_throttling = BackgroundThrottling::disabled;

    std::string csp =
        "default-src 'self'; "
        "script-src 'self' 'wasm-unsafe-eval'; "
        "style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; "
        "font-src 'self' data:; "
        "connect-src 'self' ipc: http://ipc.localhost; "
        "media-src 'self'; "
        "frame-src 'self' data:";

    // The only two failures this returns: if either literal does not parse, no context is made.
    auto dev = url_parse("http://localhost:1420/");
    if (!dev) return fail("the development address does not parse: " + dev.error());
    auto semver = semver_parse(version);
    if (!semver) return fail(semver.error());

    AppContext ctx{
        .product_name = "sorvin",
        .version = version,
        .identifier = "com.sorvin.app",
        .windows = {main},
        .csp = std::move(csp),
        .dev_url = *dev,
        .frontend_dist = "../dist",
        .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"},
        .packed = std::move(packed),
        .window_icon = window_icon_pixels(),
        .package =
            {
                .name = "sorvin",
                .version = *semver,
                .authors = "The sorvin makers",
                .description = "A terminal application built around AI coding agents",
                .crate_name = "sorvin",
            },
        .authority = permission_authority_build(),
    };
    return ctx;
}

// Writes through the reference rather than returning, so the thread's record receives the result
// in place.
void context_build_entry(Result<AppContext>& result, PackedFiles packed) { result = context_build(std::move(packed)); }

namespace {

struct ThreadArgs {
    // Starts as a failure, so the record holds one unless the build assigns its own result.
    Result<AppContext> result = fail("the context was not built");
    PackedFiles packed;
};

void* context_thread_main(void* p) {
    auto* args = static_cast<ThreadArgs*>(p);
    // An exception escaping a thread's start function would call std::terminate; catching it here
    // turns it into a failed result. Only std::exception is caught.
    try {
        context_build_entry(args->result, std::move(args->packed));
    } catch (const std::exception& e) {
        args->result = fail(std::string("the context failed while it was built: ") + e.what());
    }
    return nullptr;
}

}  // namespace

Result<AppContext> context_thread(PackedFiles packed) {
    // args lives on this stack and is shared with the thread. pthread_join below keeps it alive
    // until the thread has finished, and the build moves the packed table out of it.
    ThreadArgs args{.packed = std::move(packed)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, context_thread_main, &args);
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail("a thread for the context could not be started");
    pthread_setname_np(thread, "context-build");
    pthread_join(thread, nullptr);
    return std::move(args.result);
}

// Inserts the page's script hashes just before the ';' that ends the script-src directive, so
// "script-src 'self' 'wasm-unsafe-eval';" gains " 'sha256-…'" before its ';'. With no script
// hashes or no script-src directive, the policy is returned unchanged. A script-src directive with
// no ';' after it gets the hashes at the very end.
std::string page_policy(const AppContext& ctx, std::string_view page_path) {
    // Only script hashes go in: a hash in style-src would switch off the
    // 'unsafe-inline' that the interface's inline styles rely on.
    std::string hashes;
    for (const auto& h : ctx.packed.packed_script_hashes(page_path)) {
        if (h.kind == ScriptHash::Kind::script) hashes += " " + h.source;
    }
    std::string policy = ctx.csp;
    const std::string directive = "script-src ";
    std::size_t at = policy.find(directive);
    if (at == std::string::npos || hashes.empty()) return policy;
    std::size_t end = policy.find(';', at);
    if (end == std::string::npos) end = policy.size();
    policy.insert(end, hashes);
    return policy;
}

}  // namespace sorvin
