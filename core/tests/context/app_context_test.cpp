/*
 * Tests context_build and its helpers on the packed front-end files. They cover the identity, main
 * window and dev settings it reads, the content-security policy text, and page_policy, which adds
 * a page's script hashes to script-src. Two builds from the same files must be equal, and
 * context_thread must give a usable context too. The parsers semver_parse and url_parse are tried
 * on their own with good and bad input.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>

namespace sorvin {
namespace {

TEST(AppContext, IdentityAndTheMainWindow) {
    // The expected values are pinned from the app's configuration, so any change to that
    // configuration must change this test too.
    auto ctx = context_build(packed_files());
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->product_name, "sorvin");
    EXPECT_EQ(ctx->version, "4.3.5");
    EXPECT_EQ(ctx->identifier, "com.sorvin.app");
    EXPECT_EQ(ctx->package.name, "sorvin");
    // The fields are major, minor, patch, pre-release and build, in the same order as the SemVer
    // cases below.
    EXPECT_EQ(ctx->package.version, (SemVer{4, 3, 5, "", ""}));
    EXPECT_FALSE(ctx->package.description.empty());
    ASSERT_EQ(ctx->windows.size(), 1u);
    const WindowSpec& w = ctx->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "sorvin");
    EXPECT_EQ(w.width, 1200);
    EXPECT_EQ(w.height, 760);
    EXPECT_EQ(w.title_bar_style, TitleBarStyle::overlay);
    EXPECT_TRUE(w.hidden_title);
    EXPECT_EQ(w.background_throttling, BackgroundThrottling::disabled);
    EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.focus && w.closable);
    EXPECT_FALSE(w.center);
    EXPECT_EQ(ctx->dev_url.scheme, "http");
    EXPECT_EQ(ctx->dev_url.port, 1420);
    EXPECT_EQ(ctx->dev_url.path, "/");
    EXPECT_EQ(ctx->frontend_dist, "../dist");
    EXPECT_EQ(ctx->bundle_icons.size(), 5u);
    EXPECT_EQ(ctx->window_icon.size(), 4096u);
}

TEST(AppContext, PolicyDirectivesInOrder) {
    auto ctx = context_build(packed_files());
    ASSERT_TRUE(ctx);
    // The directives must keep exactly this order, spacing and quoting.
    EXPECT_EQ(ctx->csp,
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; "
              "media-src 'self'; frame-src 'self' data:");
}

// Two builds must match field by field, so the build depends on its input alone.
TEST(AppContext, ASecondBuildIsEqual) {
    auto a = context_build(packed_files());
    auto b = context_build(packed_files());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->windows, b->windows);
    EXPECT_EQ(a->csp, b->csp);
    EXPECT_EQ(a->window_icon, b->window_icon);
    EXPECT_EQ(a->package.version, b->package.version);
    EXPECT_EQ(a->authority.grants.size(), b->authority.grants.size());
    EXPECT_EQ(a->packed.packed_iter().size(), b->packed.packed_iter().size());
}

TEST(AppContext, BuiltOnItsOwnThread) {
    auto ctx = context_thread(packed_files());
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->windows.at(0).label, "main");
    // The grant count is pinned, so any added or removed permission shows here.
    EXPECT_EQ(ctx->authority.grants.size(), 121u);
}

TEST(AppContext, PagePolicyCarriesTheScriptHashesInScriptSrc) {
    auto ctx = context_build(packed_files());
    ASSERT_TRUE(ctx);
    std::string policy = page_policy(*ctx, "/index.html");
    // Cut out the script-src directive, up to its closing ';'.
    auto script_src = policy.substr(policy.find("script-src"));
    script_src = script_src.substr(0, script_src.find(';'));
    auto hashes = ctx->packed.packed_script_hashes("/index.html");
    ASSERT_FALSE(hashes.empty());
    for (const auto& h : hashes) EXPECT_NE(script_src.find(h.source), std::string::npos) << h.source;
    // The page's hashes follow right after 'wasm-unsafe-eval'.
    EXPECT_TRUE(script_src.starts_with("script-src 'self' 'wasm-unsafe-eval' 'sha256-"));
    // Everything else is the configured text unchanged.
    std::string rest = policy;
    // Each hash was added with one leading space, so removing " " plus each hash must give back
    // the configured csp exactly.
    for (const auto& h : hashes) rest.erase(rest.find(" " + h.source), h.source.size() + 1);
    EXPECT_EQ(rest, ctx->csp);
}

TEST(AppContext, StyleHashesStayOutOfThePolicy) {
    // One empty index page whose only hash is a style hash. Its policy equals csp, so style hashes
    // go neither into script-src nor anywhere else.
    const PackedFile none[] = {{"/index.html", "", 0, ""}};
    PackedFiles table(none, {}, {{"/index.html", {{ScriptHash::Kind::style, "'sha256-style'"}}}});
    auto ctx = context_build(std::move(table));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(page_policy(*ctx, "/index.html"), ctx->csp);
}

// Accepted are three numeric parts, an optional pre-release after '-' (which may itself hold a
// hyphen) and an optional build after '+'. Refused are two or four parts, a leading zero, a
// non-numeric part, an empty pre-release or build, an empty part, empty text and a number too
// large to hold.
TEST(SemVer, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        SemVer v;
    } cases[] = {
        {"4.3.5", true, {4, 3, 5, "", ""}},
        {"0.0.0", true, {0, 0, 0, "", ""}},
        {"1.2.3-beta.1", true, {1, 2, 3, "beta.1", ""}},
        {"1.2.3+build.7", true, {1, 2, 3, "", "build.7"}},
        {"1.2.3-rc-1+sha.abc", true, {1, 2, 3, "rc-1", "sha.abc"}},
        {"1.2", false, {}},
        {"1.2.3.4", false, {}},
        {"01.2.3", false, {}},
        {"1.2.x", false, {}},
        {"1.2.3-", false, {}},
        {"1.2.3+", false, {}},
        {"1..3", false, {}},
        {"", false, {}},
        {"99999999999999999999.0.0", false, {}},
    };
    for (const auto& c : cases) {
        auto v = semver_parse(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v && c.ok) {
            EXPECT_EQ(*v, c.v) << c.text;
        }
        if (!v) {
            // Every error must quote the text it rejected.
            EXPECT_NE(v.error().find(c.text), std::string::npos) << v.error();
        }
    }
}

TEST(Url, Parsing) {
    auto u = url_parse("http://localhost:1420/");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->host, "localhost");
    EXPECT_EQ(u->port, 1420);
    // Refused, in order: no scheme, an empty host, port 0, a port above 65535, a non-numeric port
    // and an empty scheme.
    for (const char* bad : {"localhost:1420", "http://:80/", "http://h:0/", "http://h:99999/", "http://h:x/", "://h/"}) {
        EXPECT_FALSE(url_parse(bad)) << bad;
    }
}

}  // namespace
}  // namespace sorvin
