// Pages over blocks: which addresses a page may be opened on, and the
// commands that open, place and close a block's page, against a shell that
// keeps its child views in a table (the real window is driven end to end).
#include "web/web.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/owned_fd.hpp"
#include "config/folder.hpp"
#include "support/main_loop.hpp"

namespace sorvin {
namespace {

// One row of the acceptance table. When `canonical` is set, the address must be accepted and come
// back as exactly that text. Otherwise it must be refused with exactly `error`.
struct AddressCase {
    const char* given;
    const char* canonical;  // nullptr: refused with `error`
    const char* error;
};

TEST(PageAddress, OnlyWebPagesAreAcceptedUnderTheirCanonicalText) {
    const AddressCase cases[] = {
        {"https://Example.COM", "https://example.com/", nullptr},
        {"  http://example.com:80/a/./b/../c?q=1 2#top  ", "http://example.com/a/c?q=1%202#top", nullptr},
        {"https://example.com:8443/x y", "https://example.com:8443/x%20y", nullptr},
        {"http://bücher.example/", "http://xn--bcher-kva.example/", nullptr},
        {"http:\\\\example.com\\a", "http://example.com/a", nullptr},
        {"ftp://example.com", nullptr, "ftp://example.com/: not a page this program draws"},
        {"FILE:///etc/passwd", nullptr, "file:///etc/passwd: not a page this program draws"},
        {"about:blank", nullptr, "about:blank: not a page this program draws"},
        {"javascript:alert(1)", nullptr, "javascript:alert(1): not a page this program draws"},
        {"sorvin://localhost/index.html", nullptr, "sorvin://localhost/index.html: not a page this program draws"},
        {"example.com", nullptr, "example.com: relative URL without a base"},
        {"", nullptr, ": relative URL without a base"},
        {"http://", nullptr, "http://: empty host"},
        {"http://x:99999/", nullptr, "http://x:99999/: invalid port number"},
        {"http://x:8o/", nullptr, "http://x:8o/: invalid port number"},
        {"http://[::1/", nullptr, "http://[::1/: invalid IPv6 address"},
        {"http://a b.com/", nullptr, "http://a b.com/: invalid domain character"},
    };
    for (const auto& c : cases) {
        auto r = page_address_accept(c.given);
        if (c.canonical) {
            // The streamed message is built only when the assertion fails. So r.error() is read
            // only on a refusal here, and r->text only on an acceptance below.
            ASSERT_TRUE(r) << c.given << ": " << r.error();
            EXPECT_EQ(r->text, c.canonical) << c.given;
        } else {
            ASSERT_FALSE(r) << c.given << " was accepted as " << r->text;
            EXPECT_EQ(r.error(), c.error) << c.given;
        }
    }
}

// Addresses on the program's own schemes count as its own pages, and so do blob: addresses whose
// inner address uses one of them. A blob of an https page and about:blank do not count.
TEST(PageAddress, OwnPagesAreTheProgramsSchemesAndBlobsOfThem) {
    EXPECT_TRUE(own_page_address("sorvin://localhost/index.html"));
    EXPECT_TRUE(own_page_address("sorvin-plugin://x/panel.html"));
    EXPECT_TRUE(own_page_address("blob:sorvin://localhost/1234"));
    EXPECT_FALSE(own_page_address("blob:https://example.com/1234"));
    EXPECT_FALSE(own_page_address("https://example.com/"));
    EXPECT_FALSE(own_page_address("about:blank"));
}

// A loopback listener on a free port, or that port once closed.
struct Listener {
    OwnedFd fd;
    int port = 0;
    // Because `a{}` leaves sin_port at zero, bind asks the system for any free loopback port.
    // getsockname then reads back which port was given, and `port` keeps that number after the
    // socket is gone.
    Listener() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd.get(), 4), 0);
        socklen_t n = sizeof a;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
};

// Every spelling of a loopback host is accepted while something listens on the port, including an
// uppercase name and the bracketed IPv6 form.
TEST(PageAddress, ALocalAddressNeedsSomethingAnsweringOnItsPort) {
    Listener open;
    const std::string p = std::to_string(open.port);
    for (std::string host : {"localhost", "LOCALHOST", "127.0.0.1", "[::1]"}) {
        auto r = page_address_accept("http://" + host + ":" + p + "/");
        EXPECT_TRUE(r) << host << ": " << r.error();
    }
    int gone = 0;
    {
        // This listener lives only inside this block. Its port is left with nothing listening once
        // the block ends.
        Listener closed;
        gone = closed.port;
    }
    for (std::string host : {"localhost", "127.0.0.1", "[0:0:0:0:0:0:0:1]"}) {
        auto r = page_address_accept("http://" + host + ":" + std::to_string(gone) + "/x");
        ASSERT_FALSE(r) << host;
        // The refusal always names "localhost:<port>", whichever loopback spelling was given,
        // including the long IPv6 form.
        EXPECT_EQ(r.error(), "localhost:" + std::to_string(gone) + ": nothing is answering there") << host;
    }
    // A host elsewhere is not probed at all.
    EXPECT_TRUE(page_address_accept("http://example.invalid:" + std::to_string(gone) + "/"));
}

// Child views kept in a table, as the window shell keeps them.
class ViewShell : public Shell {
public:
    // Holds what webview_open received. webview_place changes rect and shown, and webview_navigate
    // changes url, so tests can read back each command's effect.
    struct View {
        std::string window, url, data_folder;
        Rect rect;
        bool shown = true;
        std::function<bool(const std::string&)> on_navigation;
    };
    // Installs this table as the shell that the web commands use. The destructor uninstalls it so
    // that no later code reaches a destroyed object.
    ViewShell() { set_shell(this); }
    ~ViewShell() override { set_shell(nullptr); }

    bool emit_to(std::string_view, std::string_view, const Json&) override { return false; }
    void emit_all(std::string_view, const Json&) override {}
    void run_on_main(std::function<void()> fn) override { test::main_loop_post(std::move(fn)); }
    // Only "main" and "ws-2" exist. Any other window label makes the commands under test refuse.
    std::vector<std::string> window_labels() const override { return {"main", "ws-2"}; }
    bool window_exists(std::string_view label) const override { return label == "main" || label == "ws-2"; }

    Status webview_open(const WebViewOptions& o) override {
        std::lock_guard lock(mutex);
        // A label already in the table is refused. A second open for one label therefore fails
        // here instead of silently replacing the view.
        if (views.contains(o.label)) return fail("a window or view labelled " + o.label + " is open already");
        views[o.label] = View{o.window, o.url, o.data_folder, o.rect, o.shown, o.on_navigation};
        // Counts successful opens only. Tests use it to show that reopening a block navigates its
        // existing view instead of making another one.
        ++opened;
        return ok();
    }
    Status webview_place(std::string_view label, Rect rect, bool shown) override {
        std::lock_guard lock(mutex);
        auto it = views.find(std::string(label));
        if (it == views.end()) return no_view(label);
        it->second.rect = rect;
        it->second.shown = shown;
        return ok();
    }
    Status webview_close(std::string_view label) override {
        std::lock_guard lock(mutex);
        // erase returns how many entries it removed. Zero means the label was never open or is
        // already closed.
        if (!views.erase(std::string(label))) return no_view(label);
        return ok();
    }
    Status webview_navigate(std::string_view label, std::string_view url) override {
        std::lock_guard lock(mutex);
        auto it = views.find(std::string(label));
        if (it == views.end()) return no_view(label);
        it->second.url = url;
        return ok();
    }
    std::vector<std::string> webview_labels() const override {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [label, v] : views) out.push_back(label);
        return out;
    }
    // Returns a copy taken under the lock. `at` throws for an unknown label, so tests check for
    // absence through views.contains instead.
    View view(const std::string& label) {
        std::lock_guard lock(mutex);
        return views.at(label);
    }

    // This is mutable so that the const webview_labels can still lock it.
    mutable std::mutex mutex;
    std::map<std::string, View> views;
    int opened = 0;
};

// Callers from the two windows the shell reports. other_window exists, but it owns none of the
// pages that main_window opens.
const Caller main_window{"main", "main"};
const Caller other_window{"ws-2", "ws-2"};

PageRect at(double x, double y, double w, double h) { return PageRect{Rect{x, y, w, h}}; }

TEST(PageCommands, APageOpensOverItsBlockFollowsItHidesOffScreenAndCloses) {
    ViewShell s;
    Listener server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/a/../page.html";
    const std::string canonical = "http://127.0.0.1:" + std::to_string(server.port) + "/page.html";

    // A width of 0 is raised to 1 before it reaches the view. The path "/a/../page.html" is stored
    // in its resolved form, "/page.html".
    auto opened = web_open(7, url, at(10, 20, 0, 300), std::nullopt, main_window);
    ASSERT_TRUE(opened) << opened.error();
    std::string label = (*opened)["label"];
    EXPECT_TRUE(label.starts_with("web-"));
    EXPECT_EQ((*opened)["shown"], true);
    auto v = s.view(label);
    EXPECT_EQ(v.window, "main");
    EXPECT_EQ(v.url, canonical);
    EXPECT_EQ(v.rect, (Rect{10, 20, 1, 300})) << "a width below 1 counts as 1";
    EXPECT_EQ(v.data_folder, (settings_folder() / "web").string());
    // The view's navigation filter refuses the program's own pages and lets outside pages through.
    EXPECT_FALSE(v.on_navigation("sorvin://localhost/index.html")) << "an outside page reached the program's pages";
    EXPECT_TRUE(v.on_navigation("https://example.com/"));
    EXPECT_TRUE(page_webview_known(label));
    auto entry = page_registry_read(label);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->url, canonical);
    EXPECT_EQ(entry->block, 7u);
    EXPECT_FALSE(entry->home);
    EXPECT_EQ(web_alive(7, main_window), label);

    // Opening the same block again sends its page to the new address.
    auto again = web_open(7, "https://example.com/", at(0, 0, 5, 5), std::string(""), main_window);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["label"], label);
    // The open count stays at 1 because the existing view was navigated. The same label also comes
    // back.
    EXPECT_EQ(s.opened, 1);
    EXPECT_EQ(s.view(label).url, "https://example.com/");
    EXPECT_EQ(page_registry_read(label)->url, canonical) << "the record keeps the first address";

    ASSERT_TRUE(web_place(7, at(40, 50, 400, 200), true, main_window));
    EXPECT_EQ(s.view(label).rect, (Rect{40, 50, 400, 200}));
    EXPECT_TRUE(s.view(label).shown);
    // Hiding ignores the given 0×0 rect. The view moves to -20000,-20000 and keeps the last size
    // it was placed at, 400×200.
    ASSERT_TRUE(web_place(7, at(0, 0, 0, 0), false, main_window));
    EXPECT_EQ(s.view(label).rect, (Rect{-20000, -20000, 400, 200})) << "hidden off screen, its size kept";
    EXPECT_FALSE(s.view(label).shown);

    // Another window reaches none of this window's pages.
    EXPECT_TRUE(web_place(7, at(1, 1, 9, 9), true, other_window));
    EXPECT_TRUE(web_close(7, other_window));
    EXPECT_EQ(web_alive(7, other_window), nullptr);
    EXPECT_EQ(s.view(label).rect, (Rect{-20000, -20000, 400, 200}));

    ASSERT_TRUE(web_close(7, main_window));
    EXPECT_FALSE(s.views.contains(label));
    EXPECT_FALSE(page_registry_read(label));
    EXPECT_FALSE(page_webview_known(label));
    EXPECT_EQ(web_alive(7, main_window), nullptr);
    EXPECT_TRUE(web_close(7, main_window)) << "a page already gone is nothing to do";
    // Once the page is gone, placing it again also succeeds and changes nothing.
    EXPECT_TRUE(web_place(7, at(1, 1, 9, 9), true, main_window));
}

// A refused address takes no label, but an unknown window is refused only after a label was taken.
// So after label web-n, the next successful open gets web-(n+2).
TEST(PageCommands, RefusalsChangeNothingAndTakeNoLabel) {
    ViewShell s;
    auto first = web_open(1, "https://example.com/", at(0, 0, 10, 10), std::nullopt, main_window);
    ASSERT_TRUE(first) << first.error();
    // substr(4) skips the "web-" prefix and leaves the number.
    int n = std::stoi(std::string((*first)["label"]).substr(4));

    auto refused = web_open(2, "file:///etc/passwd", at(0, 0, 10, 10), std::nullopt, main_window);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "file:///etc/passwd: not a page this program draws");
    EXPECT_EQ(web_alive(2, main_window), nullptr);

    auto stray = web_open(3, "https://example.com/", at(0, 0, 10, 10), std::nullopt, Caller{"ws-9", "ws-9"});
    ASSERT_FALSE(stray);
    EXPECT_EQ(stray.error(), "no window ws-9");

    auto next = web_open(4, "https://example.com/", at(0, 0, 10, 10), std::nullopt, main_window);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ((*next)["label"], "web-" + std::to_string(n + 2)) << "only the window check took a label";
    EXPECT_EQ(s.opened, 2);
    EXPECT_TRUE(web_close(1, main_window));
    EXPECT_TRUE(web_close(4, main_window));
}

// After the shell drops the view directly, web_alive reports no page and the registry record is
// gone as well. The next open for the same block takes a new label.
TEST(PageCommands, APageWhoseViewWentAnotherWayIsForgottenAndOpenedAfresh) {
    ViewShell s;
    auto first = web_open(5, "https://example.com/", at(0, 0, 10, 10), std::nullopt, main_window);
    ASSERT_TRUE(first) << first.error();
    std::string label = (*first)["label"];
    ASSERT_TRUE(s.webview_close(label));  // its window took it along
    EXPECT_EQ(web_alive(5, main_window), nullptr);
    EXPECT_FALSE(page_registry_read(label));
    auto second = web_open(5, "https://example.com/", at(0, 0, 10, 10), std::nullopt, main_window);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE((*second)["label"], label);
    EXPECT_TRUE(web_close(5, main_window));
}

}  // namespace
}  // namespace sorvin
