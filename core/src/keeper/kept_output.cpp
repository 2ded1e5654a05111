#include "keeper/kept_output.hpp"

#include <algorithm>

namespace sorvin {

namespace {

// How far past a target the cut may have to go to fall between two
// sequences: a control sequence is given up after 256 bytes, a string
// counts as between (a replay reopens it), a character has 4 bytes.
constexpr std::size_t cut_reach = 1024;

// How far behind the helper may fall before it starts the state afresh, and
// how much output before the cut the fresh state is then given.
constexpr std::size_t behind_max_limits = 16;
constexpr std::size_t fresh_limits = 4;

}  // namespace

KeptOutput::KeptOutput(std::uint16_t cols, std::uint16_t rows, std::size_t limit)
    : limit_(limit), at_cut_(cols, rows), cols_(cols), rows_(rows) {}

std::string_view KeptOutput::span(std::uint64_t from, std::uint64_t to) const {
    return std::string_view(data_).substr(from - base_, to - from);
}

void KeptOutput::append(std::string_view bytes) {
    data_.append(bytes);
    const std::uint64_t kept = base_ + data_.size() - cut_;
    // Without a helper the state takes a quarter of the limit at a time, so
    // each call is worth it. A helper that has not come for a long while is
    // stood in for here, with a fresh start, which holds the memory bound.
    if (work_out_) return;
    if (!helper_ && kept > limit_ + limit_ / 4) trim(limit_);
    if (helper_ && kept > 4 * behind_max_limits * limit_) {
        Work w = work_take();
        const std::uint64_t cut = work_do(w);
        work_done(w, cut);
    }
}

void KeptOutput::resize(std::uint16_t cols, std::uint16_t rows) {
    if (cols == cols_ && rows == rows_) return;
    cols_ = cols;
    rows_ = rows;
    const std::uint64_t end = base_ + data_.size();
    if (end == cut_ && !work_out_) {
        at_cut_.resize(cols, rows);
        return;
    }
    marks_.push_back(Mark{end, cols, rows});
}

void KeptOutput::marks_take_to(std::uint64_t at) {
    while (!marks_.empty() && marks_.front().at <= at) {
        at_cut_.resize(marks_.front().cols, marks_.front().rows);
        marks_.pop_front();
    }
}

void KeptOutput::feed_to(std::uint64_t to) {
    while (cut_ < to) {
        std::uint64_t stop = to;
        if (!marks_.empty() && marks_.front().at < stop) stop = std::max(cut_, marks_.front().at);
        if (stop > cut_) {
            at_cut_.feed(span(cut_, stop));
            cut_ = stop;
        }
        if (cut_ < to) marks_take_to(cut_);
    }
}

void KeptOutput::forget_dropped() {
    // The dropped bytes leave the buffer only once they outweigh the kept
    // ones, so a busy shell does not pay a move of everything on every read.
    const std::size_t gone = static_cast<std::size_t>(cut_ - base_);
    if (gone > limit_) {
        data_.erase(0, gone);
        base_ = cut_;
    }
}

void KeptOutput::trim(std::size_t keep) {
    const std::uint64_t end = base_ + data_.size();
    if (end - cut_ <= keep) return;
    feed_to(end - keep);
    // Never inside a sequence or a character: a few bytes more go.
    while (!at_cut_.scan().clean() && cut_ < end) feed_to(cut_ + 1);
    marks_take_to(cut_);
    forget_dropped();
}

bool KeptOutput::work_wanted() const {
    return !work_out_ && base_ + data_.size() - cut_ > limit_ + limit_ / 4;
}

KeptOutput::Work KeptOutput::work_take() {
    const std::uint64_t end = base_ + data_.size();
    Work w;
    w.from = cut_;
    w.target = end - limit_;
    if (w.target - cut_ > behind_max_limits * limit_) {
        w.fresh = true;
        w.from = w.target - fresh_limits * limit_;
        // From a line's start, which no sequence spans.
        const auto line = std::string_view(data_).find('\n', w.from - base_);
        if (line != std::string_view::npos && base_ + line + 1 < w.target) w.from = base_ + line + 1;
        w.cols = at_cut_.cols();
        w.rows = at_cut_.rows();
        for (const Mark& m : marks_) {
            if (m.at > w.from) break;
            w.cols = m.cols;
            w.rows = m.rows;
            ++w.passed;
        }
    }
    const std::uint64_t to = std::min<std::uint64_t>(end, w.target + cut_reach);
    w.bytes.assign(span(w.from, to));
    for (const Mark& m : marks_) {
        if (m.at > to) break;
        if (m.at > w.from || !w.fresh) w.marks.push_back(m);
    }
    work_out_ = true;
    return w;
}

std::uint64_t KeptOutput::work_do(Work& w) {
    if (w.fresh) at_cut_.reset(w.cols, w.rows);
    std::uint64_t at = w.from;
    const std::uint64_t to = w.from + w.bytes.size();
    auto take_marks = [&] {
        while (w.applied < w.marks.size() && w.marks[w.applied].at <= at) {
            at_cut_.resize(w.marks[w.applied].cols, w.marks[w.applied].rows);
            ++w.applied;
        }
    };
    auto feed = [&](std::uint64_t until) {
        while (at < until) {
            std::uint64_t stop = until;
            if (w.applied < w.marks.size() && w.marks[w.applied].at < stop) stop = std::max(at, w.marks[w.applied].at);
            if (stop > at) {
                at_cut_.feed(std::string_view(w.bytes).substr(at - w.from, stop - at));
                at = stop;
            }
            if (at < until) take_marks();
        }
    };
    feed(std::min(w.target, to));
    while (!at_cut_.scan().clean() && at < to) feed(at + 1);
    return at;
}

void KeptOutput::work_done(const Work& w, std::uint64_t cut) {
    work_out_ = false;
    // The marks the helper took in are gone; one that fell right at the new
    // cut (or came while it worked) is taken in now.
    for (std::size_t i = 0; i < w.passed + w.applied && !marks_.empty(); ++i) marks_.pop_front();
    cut_ = cut;
    marks_take_to(cut_);
    forget_dropped();
}

std::string_view KeptOutput::bytes() {
    trim(limit_);
    return span(cut_, base_ + data_.size());
}

std::string KeptOutput::replay() {
    const std::string_view kept = bytes();
    std::string out = at_cut_.restore(cols_, rows_);
    if (marks_.empty()) {
        if (kept.empty() && out.empty()) return {};
        out.append(kept);
        return out;
    }
    // Where the window was resized, the live terminal put its margins back
    // and kept the cursor: a terminal that stays at one size needs that
    // written out, with the cursor where the replay has it by then.
    TermState replayed(cols_, rows_);
    replayed.feed(out);
    std::uint64_t from = cut_;
    for (const Mark& m : marks_) {
        const std::string_view piece = span(from, m.at);
        replayed.feed(piece);
        out.append(piece);
        const std::string effect = replayed.resize_effect();
        replayed.feed(effect);
        out.append(effect);
        from = m.at;
    }
    out.append(span(from, base_ + data_.size()));
    return out;
}

}  // namespace sorvin
