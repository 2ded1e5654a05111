/*
 * Reads a child process's output pipe on a short-lived thread and hands the result back through a
 * promise or a callback. jsonl_answer_reader picks find_answer_line or read_whole. Both stop at
 * answer_read_max bytes, and both give empty text on a read error or on text that is not UTF-8.
 * progress_line_reader forwards each line piece as it arrives. exit_links_undo passes on the
 * report of tailnet_undo_temporary_links.
 */
#include "lib/window_helpers.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "config/log.hpp"
#include "ipc/shell.hpp"
#include "remote/tailnet.hpp"
#include "base/text.hpp"
#include "base/utf8_decode.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;

// One read of at most `max` bytes; 0 at the end, -1 on an error.
ssize_t read_some(int fd, char* buf, std::size_t max) {
    for (;;) {
        ssize_t n = ::read(fd, buf, max);
        // A read cut short by a signal is retried, so callers see -1 only for real errors.
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool is_answer_line(std::string_view line) {
    auto parsed = json_parse(line);
    if (!parsed || !parsed->is_object()) return false;
    auto id = parsed->find("id");
    if (id == parsed->end() || !id->is_number_integer()) return false;
    // Both the unsigned and the signed form are compared, because a positive integer may be stored
    // as either.
    return id->is_number_unsigned() ? id->get<std::uint64_t>() == 1 : id->get<std::int64_t>() == 1;
}

// The answer line of a JSON-lines stream, or "" when none came.
std::string find_answer_line(int fd) {
    std::string pending;
    std::size_t total = 0;
    char buf[8192];
    auto take_line = [](std::string line, std::string& answer) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line that is not UTF-8 ends the search with the answer still empty, so the caller gets
        // "" even if a later line would have matched.
        if (!is_utf8(line)) return true;  // the search ends, empty
        if (is_answer_line(line)) {
            answer = std::move(line);
            return true;
        }
        return false;
    };
    for (;;) {
        // total counts every byte read, including lines already tried, so the cap bounds the whole
        // stream. After 2 MiB with no answer, only the unterminated tail left in pending is
        // checked.
        const std::size_t room = answer_read_max - total;
        if (room == 0) break;
        ssize_t n = read_some(fd, buf, std::min(sizeof buf, room));
        if (n < 0) return {};
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // Each complete line is tried in order. Afterwards start points past the last line feed,
        // and the erase below keeps only the unfinished tail for the next read.
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string answer;
            if (take_line(pending.substr(start, nl - start), answer)) return answer;
        }
        pending.erase(0, start);
    }
    // A last line without its line feed still counts as a line.
    if (!pending.empty()) {
        std::string answer;
        if (take_line(std::move(pending), answer)) return answer;
    }
    return {};
}

std::string read_whole(int fd) {
    std::string out;
    char buf[8192];
    while (out.size() < answer_read_max) {
        ssize_t n = read_some(fd, buf, std::min(sizeof buf, answer_read_max - out.size()));
        if (n < 0) return {};
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    // The check covers the whole output at once, so one bad byte anywhere gives empty text. So
    // does a multi-byte character cut off by the cap.
    return is_utf8(out) ? out : std::string();
}

}  // namespace

void jsonl_answer_reader(std::promise<std::string> answer, OwnedFd pipe, bool jsonl) {
    std::string text = jsonl ? find_answer_line(pipe.get()) : read_whole(pipe.get());
    answer.set_value(std::move(text));
    pipe.reset();
}

std::string progress_line_reader(const std::function<void(std::string)>& send, std::optional<OwnedFd> pipe) {
    if (!pipe || !pipe->valid()) return {};
    std::string piece, last;
    char c;
    // Reading one byte at a time sends each piece as soon as its line end arrives. A read error
    // ends the loop just as the end of the stream does.
    while (read_some(pipe->get(), &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
            // CRLF pairs and blank lines make empty pieces, which are skipped, so "a\r\nb\n" sends
            // "a" and then "b".
            if (piece.empty()) continue;
            last = utf8_lossy(piece);
            piece.clear();
            if (send) send(last);
            continue;
        }
        piece += c;
    }
    pipe->reset();
    return last;
}

void exit_links_undo(RemotePaths paths, std::promise<std::vector<std::string>> report) {
    report.set_value(tailnet_undo_temporary_links(paths));
}

}  // namespace sorvin
