// The keeper's kept output: the newest bytes of the shell's output (at most
// the limit), cut only between two sequences and two characters, and the
// terminal state those bytes start from, so a replay draws what the live
// terminal showed: the state at the cut restored first, then the kept bytes,
// with the window's resizes among them where they happened.
//
// Not locked inside: the keeper holds one lock around every call. Taking the
// dropped bytes into the state at the cut is the costly part; a helper thread
// can do it outside that lock (work_take, work_do, work_done), so the output
// relay never waits for it. A helper that falls far behind a flood starts
// the state afresh a megabyte before the cut rather than hold the relay up:
// the screen a flood leaves is drawn by its last lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "keeper/term_state.hpp"

namespace sorvin {

class KeptOutput {
public:
    KeptOutput(std::uint16_t cols, std::uint16_t rows, std::size_t limit);

    // With a helper, appending leaves the dropped bytes to it (unless it
    // falls far behind); without one, appending takes them in itself.
    void set_helper(bool helper) { helper_ = helper; }

    void append(std::string_view bytes);
    // The window's terminal now has this size.
    void resize(std::uint16_t cols, std::uint16_t rows);

    // The newest bytes, at most the limit, beginning between two sequences
    // and two characters. Valid until the next change. Not while work is out.
    std::string_view bytes();
    // What a fresh terminal of the current size is given to draw the same:
    // the restored state, then the kept bytes with each resize's effect in
    // its place. Empty while nothing was ever written. Not while work is out.
    std::string replay();

    struct Mark {
        std::uint64_t at;  // the resize came before this stream position
        std::uint16_t cols;
        std::uint16_t rows;
    };
    // Bytes for the helper to take into the state at the cut.
    struct Work {
        std::uint64_t from = 0;
        std::uint64_t target = 0;  // the cut goes at least this far
        std::string bytes;         // from `from` on
        std::vector<Mark> marks;   // the resizes among them
        std::size_t applied = 0;   // of `marks`, taken into the state
        // Far behind a flood: the state starts afresh at `from`, at this
        // size, and the resizes before it are passed over.
        bool fresh = false;
        std::uint16_t cols = 0;
        std::uint16_t rows = 0;
        std::size_t passed = 0;
    };
    bool work_wanted() const;
    bool work_out() const { return work_out_; }
    Work work_take();
    // Outside the lock: feeds the state at the cut; gives the new cut.
    std::uint64_t work_do(Work& work);
    void work_done(const Work& work, std::uint64_t cut);

private:
    void trim(std::size_t keep);
    void feed_to(std::uint64_t to);
    void marks_take_to(std::uint64_t at);
    void forget_dropped();
    std::string_view span(std::uint64_t from, std::uint64_t to) const;

    std::size_t limit_;
    bool helper_ = false;
    bool work_out_ = false;
    std::string data_;
    std::uint64_t base_ = 0;  // stream position of data_[0]
    std::uint64_t cut_ = 0;   // stream position where the kept bytes begin
    std::deque<Mark> marks_;  // resizes after the cut, oldest first
    TermState at_cut_;
    std::uint16_t cols_;
    std::uint16_t rows_;
};

}  // namespace sorvin
