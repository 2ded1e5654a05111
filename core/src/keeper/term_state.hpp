// The terminal a stream of output leaves behind: both screens' cells, the
// cursor and pen, the modes, margins and character sets a program turned on.
// The keeper feeds it the output it drops from its kept bytes, so that a
// replay can first put a fresh terminal into the state in force at the cut
// and then write the kept bytes, which were written for that state.
//
// libvterm parses and interprets the sequences; the cells live in grids of
// our own (a scroll rotates rows instead of copying cells, which is what a
// flood of lines does all the time), and the modes that libvterm keeps to
// itself are read from the same bytes by a small scanner of our own, which
// also tells where a sequence or a character ends so the kept bytes can
// start between two.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sorvin {

// Where a byte stream stands between sequences. Copyable and cheap, so a
// look ahead for a clean cut can run on a copy.
class VtScan {
public:
    // Takes one byte.
    void step(unsigned char byte);

    // Between two sequences and not inside a character: a replay may start
    // here. Inside an OSC or DCS string counts too: the replay then opens a
    // string of its own that the terminal ignores, so the tail is swallowed.
    bool clean() const;
    // Inside an OSC, DCS or other string: what reopens it.
    std::string_view reopen() const;

    // Modes in force, as the last sequences set them.
    struct Modes {
        bool cursor_keys = false;     // ?1
        bool reverse_video = false;   // ?5
        bool origin = false;          // ?6
        bool autowrap = true;         // ?7
        bool cursor_blink = false;    // ?12
        bool cursor_visible = true;   // ?25
        bool keypad = false;          // ESC = and ?66
        bool insert = false;          // 4
        bool newline = false;         // 20
        bool focus = false;           // ?1004
        bool bracketed_paste = false; // ?2004
        int mouse = 0;                // 9, 1000, 1002 or 1003; 0 for none
        int mouse_encoding = 0;       // 1005, 1006 or 1015; 0 for none
        int alt_screen = 0;           // the mode that switched to it: 47, 1047 or 1049; 0 on the normal screen
        int cursor_style = 0;         // DECSCUSR's number; 0 for the default
        int top = 0;                  // scroll margins as last set (1-based); 0 for the edge
        int bottom = 0;
        char charset[4] = {'B', 'B', 'B', 'B'};  // G0 to G3 designations
        int shift = 0;                // which of G0 to G3 is invoked into GL
        std::string title;            // OSC 0 or 2; empty when none
    };
    const Modes& modes() const { return modes_; }
    // A resize puts the margins back to the edges, as terminals do.
    void margins_reset() { modes_.top = modes_.bottom = 0; }

private:
    enum class At : std::uint8_t { ground, esc, esc_inter, csi, string, string_esc };
    void csi_done(unsigned char final);
    void esc_done(unsigned char final);
    void string_done();
    void dec_mode(int mode, bool on);
    void cursor_save();
    void cursor_restore();

    At at_ = At::ground;
    std::uint8_t utf8_left_ = 0;
    char leader_ = 0;            // CSI private leader ('?', '>', '<', '=')
    char inter_ = 0;             // first intermediate byte of CSI or ESC
    char string_kind_ = 0;       // ']' OSC, 'P' DCS, 'X' SOS, '^' PM, '_' APC
    bool csi_overflow_ = false;
    std::uint16_t csi_length_ = 0;
    std::uint8_t nparams_ = 0;
    int params_[16] = {};
    std::string osc_;            // the OSC being read, up to a bound
    Modes modes_;
    struct Saved {
        bool origin = false;
        char charset[4] = {'B', 'B', 'B', 'B'};
        int shift = 0;
    } saved_;
};

// The terminal state itself: fed with output, resized, written back out.
class TermState {
public:
    TermState(std::uint16_t cols, std::uint16_t rows);
    ~TermState();
    TermState(const TermState&) = delete;
    TermState& operator=(const TermState&) = delete;

    // A fresh terminal of this size, as if nothing had been written.
    void reset(std::uint16_t cols, std::uint16_t rows);
    void feed(std::string_view bytes);
    // The effect of the window's resize on a terminal: the size changes and
    // the scroll margins go back to the edges (programs such as vim count on
    // that), the cursor keeping its place.
    void resize(std::uint16_t cols, std::uint16_t rows);

    // Sequences that put a fresh terminal of `cols` by `rows` cells into this
    // state: the normal screen (and the alternate one over it), margins,
    // cursor, pen, character sets, modes and title.
    std::string restore(std::uint16_t cols, std::uint16_t rows) const;
    // What a replay writes where the window was resized: the margins back to
    // the edges and the cursor where it was.
    std::string resize_effect() const;

    const VtScan& scan() const { return scan_; }
    std::uint16_t cols() const;
    std::uint16_t rows() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    VtScan scan_;
};

}  // namespace sorvin
