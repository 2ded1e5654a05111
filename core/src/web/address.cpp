// Which addresses a page may be opened on: a small URL parser that gives the
// canonical text pages are recorded under, the scheme check, and the probe
// that something listens on a local port before a page is pointed at it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unicode/uidna.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "base/owned_fd.hpp"
#include "web/web.hpp"

namespace sorvin {
namespace {

// Bytes that make a domain host invalid; domain_host also checks controls and DEL, on both plain
// and converted hosts.
constexpr std::string_view forbidden_host_chars = " #%/:<>?@[\\]^|";

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A scheme with a default port has that port left out of the canonical text when it is given
// explicitly.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Only special schemes get an authority, host, port and resolved path; "file" is special without a
// default port.
bool special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// Bytes outside printable ASCII, and the few a part may not hold as they are.
std::string encoded(std::string_view text, std::string_view also) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7f || also.find(ch) != std::string_view::npos) {
            // Each such byte becomes "%" and two uppercase hex digits, one byte at a time, e.g. a
            // space gives "%20" and "é" gives "%C3%A9"; an existing "%" is kept, so "%2e" passes
            // unchanged.
            out += fmt::format("%{:02X}", c);
        } else {
            out += ch;
        }
    }
    return out;
}

bool dot_segment(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Lowering lets "%2E%2e" and ".%2E" count as "..", so encoded dot segments are resolved like plain
// ones.
bool dot_dot_segment(std::string_view s) {
    if (s.size() < 2) return false;
    std::string low;
    for (char c : s) low += ascii_lower(c);
    return low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

// The path with "." and ".." segments resolved, always starting with "/".
std::string resolved_path(std::string_view raw) {
    // Example: "/a/b/../c/." keeps a and b, pops b for "..", keeps c, and the final "." sets
    // trailing, giving "/a/c/".
    std::vector<std::string> parts;
    std::size_t start = raw.empty() || raw[0] != '/' ? 0 : 1;
    bool trailing = false;
    // Using <= lets a final empty segment after a trailing "/" be visited and kept, so "/a/" stays
    // "/a/".
    while (start <= raw.size()) {
        std::size_t end = raw.find('/', start);
        std::string_view seg = raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        bool last = end == std::string_view::npos;
        if (dot_dot_segment(seg)) {
            // A ".." at the root is dropped rather than climbing above it, so "/.." gives "/".
            if (!parts.empty()) parts.pop_back();
            trailing = last;
        } else if (dot_segment(seg)) {
            trailing = last;
        } else {
            parts.emplace_back(seg);
            trailing = false;
        }
        if (last) break;
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    if (trailing || out.empty()) out += "/";
    return out;
}

Result<std::string> ipv6_host(std::string_view inside) {
    std::string text(inside);
    in6_addr addr{};
    // Parsing and printing the address back gives equal addresses one spelling, e.g.
    // "0:0:0:0:0:0:0:1" becomes "[::1]".
    if (inet_pton(AF_INET6, text.c_str(), &addr) != 1) return fail("invalid IPv6 address");
    std::array<char, INET6_ADDRSTRLEN> buf{};
    inet_ntop(AF_INET6, &addr, buf.data(), buf.size());
    return "[" + std::string(buf.data()) + "]";
}

Result<std::string> domain_host(std::string_view raw) {
    // ASCII hosts are only lowered; others go through ICU's UTS #46 nontransitional conversion to
    // their ASCII form.
    bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string host;
    if (ascii) {
        for (char c : raw) host += ascii_lower(c);
    } else {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        if (U_FAILURE(status)) return fail("invalid international domain name");
        std::array<char, 512> buf{};
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t n = uidna_nameToASCII_UTF8(idna, raw.data(), static_cast<int32_t>(raw.size()), buf.data(),
                                           static_cast<int32_t>(buf.size()), &info, &status);
        uidna_close(idna);
        // A result filling the whole buffer may be cut, so it fails like a reported conversion
        // error in status or info.errors.
        if (U_FAILURE(status) || info.errors != 0 || n <= 0 || n >= static_cast<int32_t>(buf.size())) {
            return fail("invalid international domain name");
        }
        host.assign(buf.data(), static_cast<std::size_t>(n));
    }
    for (char c : host) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || forbidden_host_chars.find(c) != std::string_view::npos) {
            return fail("invalid domain character");
        }
    }
    return host;
}

bool connects_within(const sockaddr* addr, socklen_t length, int family, int millis) {
    // The socket is non-blocking so that the wait for the connection can be bounded by poll.
    OwnedFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    if (::connect(fd.get(), addr, length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    int r = 0;
    do {
        r = ::poll(&p, 1, millis);
    } while (r < 0 && errno == EINTR);
    // A timeout (0) or a poll error counts as nothing answering.
    if (r <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the outcome of the pending connect, e.g. a refusal when no one listens on the
    // port.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    return error == 0;
}

}  // namespace

Result<PageAddress> page_address_parse(std::string_view input) {
    // Leading and trailing blanks and controls go, and tabs and line ends
    // anywhere, as browsers take a typed address.
    std::string text;
    // Tabs and line ends are dropped anywhere in the input, not only at the ends, before the
    // blanks are trimmed.
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t lead = 0;
    while (lead < text.size() && blank(text[lead])) ++lead;
    std::string_view s = std::string_view(text).substr(lead);

    std::size_t colon = s.find(':');
    // A scheme is any leading letter run up to the first colon, so "localhost:3000" passes here
    // with scheme "localhost".
    if (s.empty() || !ascii_alpha(s[0]) || colon == std::string_view::npos) return fail("relative URL without a base");
    PageAddress out;
    for (char c : s.substr(0, colon)) {
        if (!(ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
            return fail("relative URL without a base");
        }
        out.scheme += ascii_lower(c);
    }
    std::string_view rest = s.substr(colon + 1);

    // Non-special schemes keep their rest as opaque encoded text with no host or port;
    // "localhost:3000" ends here as "localhost:3000" and is later refused by page_address_check.
    if (!special(out.scheme)) {
        out.text = out.scheme + ":" + encoded(rest, "");
        return out;
    }

    auto slash = [](char c) { return c == '/' || c == '\\'; };
    std::string_view authority;
    std::size_t auth_end = 0;
    if (out.scheme == "file") {
        // Only "//" opens a host here: "file:///etc" has an empty one.
        if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
            rest = rest.substr(2);
            auth_end = rest.find_first_of("/\\?#");
            authority = rest.substr(0, auth_end);
        }
    } else {
        std::string_view::size_type i = 0;
        while (i < rest.size() && slash(rest[i])) ++i;
        rest = rest.substr(i);
        auth_end = rest.find_first_of("/\\?#");
        authority = rest.substr(0, auth_end);
    }
    // When the authority runs to the end, no path, query or fragment follows, and the path still
    // resolves to "/".
    std::string_view after = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);

    std::string userinfo;
    // The last "@" splits off the user part, whose earlier "@" characters are encoded, e.g.
    // "a@b@host" gives userinfo "a%40b@".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        userinfo = encoded(authority.substr(0, at), "\"<>`{}/;=@[\\]^|") + "@";
        authority = authority.substr(at + 1);
    }

    std::string_view host_text = authority;
    std::string_view port_text;
    bool has_port = false;
    // After a closing "]" only ":port" may follow, since an IPv6 host holds colons of its own.
    if (!authority.empty() && authority[0] == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail("invalid IPv6 address");
        host_text = authority.substr(0, close + 1);
        std::string_view tail = authority.substr(close + 1);
        if (!tail.empty()) {
            if (tail[0] != ':') return fail("invalid IPv6 address");
            port_text = tail.substr(1);
            has_port = true;
        }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
        host_text = authority.substr(0, c);
        port_text = authority.substr(c + 1);
        has_port = true;
    }

    if (host_text.empty()) {
        if (out.scheme != "file") return fail("empty host");
    } else if (host_text[0] == '[') {
        auto h = ipv6_host(host_text.substr(1, host_text.size() - 2));
        if (!h) return fail(h.error());
        out.host = *h;
    } else {
        auto h = domain_host(host_text);
        if (!h) return fail(h.error());
        out.host = *h;
    }

    if (has_port && !port_text.empty()) {
        if (out.scheme == "file") return fail("invalid port number");
        unsigned long n = 0;
        auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), n);
        // The whole port text must be digits at most 65535, so "80a" and "+80" fail.
        if (ec != std::errc() || p != port_text.data() + port_text.size() || n > 65535) {
            return fail("invalid port number");
        }
        auto port = static_cast<std::uint16_t>(n);
        if (default_port(out.scheme) != port) out.port = port;
    }

    std::size_t q = after.find_first_of("?#");
    std::string raw_path(after.substr(0, q));
    std::replace(raw_path.begin(), raw_path.end(), '\\', '/');
    // Encoding runs before resolution, and dot_segment and dot_dot_segment also match the "%2e"
    // forms.
    std::string path = resolved_path(encoded(raw_path, "\"<>`{}"));
    std::string query, fragment;
    if (q != std::string_view::npos) {
        std::string_view tail = after.substr(q);
        std::size_t hash = tail.find('#');
        // The hash index counts the leading "?", hence hash - 1: "?a b#c" gives query "?a%20b" and
        // fragment "#c"; a tail starting with "#" leaves the query empty.
        if (tail[0] == '?') query = "?" + encoded(tail.substr(1, hash == std::string_view::npos ? hash : hash - 1), "\"#<>'");
        if (hash != std::string_view::npos) fragment = "#" + encoded(tail.substr(hash + 1), "\"<>`");
    }

    out.text = out.scheme + "://" + userinfo + out.host + (out.port ? ":" + std::to_string(*out.port) : "") + path +
               query + fragment;
    return out;
}

Status page_address_check(const PageAddress& address) {
    if (address.scheme == "http" || address.scheme == "https") return ok();
    return fail(fmt::format("{}: not a page this program draws", address.text));
}

Status local_port_probe(const PageAddress& address) {
    // Only a "file" address can reach this point with an empty host, and it is not probed.
    if (address.host.empty()) return ok();
    std::string host = address.host;
    while (!host.empty() && host.front() == '[') host.erase(host.begin());
    while (!host.empty() && host.back() == ']') host.pop_back();
    for (char& c : host) c = ascii_lower(c);
    // Only these three spellings are probed; other local names pass without one.
    if (host != "localhost" && host != "127.0.0.1" && host != "::1") return ok();
    // The explicit port is used first, then the scheme's default, then 80.
    std::uint16_t port = address.port.value_or(default_port(address.scheme).value_or(80));

    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(port);
    six.sin6_addr = in6addr_loopback;
    // The IPv6 loopback is tried before IPv4, 400 ms each, so when both wait out the limit the
    // check takes about 800 ms.
    if (connects_within(reinterpret_cast<const sockaddr*>(&six), sizeof six, AF_INET6, 400)) return ok();
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = htons(port);
    four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connects_within(reinterpret_cast<const sockaddr*>(&four), sizeof four, AF_INET, 400)) return ok();
    return fail(fmt::format("localhost:{}: nothing is answering there", port));
}

Result<PageAddress> page_address_accept(std::string_view text) {
    auto parsed = page_address_parse(text);
    // Parsing, the scheme check and the probe run in that order; only a parse error is prefixed
    // with the input, since the others already name the address.
    if (!parsed) return fail(fmt::format("{}: {}", text, parsed.error()));
    if (auto checked = page_address_check(*parsed); !checked) return fail(checked.error());
    if (auto probed = local_port_probe(*parsed); !probed) return fail(probed.error());
    return parsed;
}

bool own_page_address(std::string_view text) {
    auto parsed = page_address_parse(text);
    if (!parsed) return false;
    if (parsed->scheme == "blob") {
        std::string_view inner = std::string_view(parsed->text).substr(5);
        auto inside = page_address_parse(inner);
        return inside && own_page_address(inside->text);
    }
    // "sorvin" is the scheme the window serves the interface's own files under.
    return parsed->scheme == "ipc" || parsed->scheme == "asset" || parsed->scheme == "sorvin-plugin" ||
           parsed->scheme == "sorvin";
}

}  // namespace sorvin
