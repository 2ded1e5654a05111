/*
 * Follows a terminal's state from the bytes written to it, so restore can emit what redraws it on
 * a fresh terminal. VtScan steps through each byte by hand to track modes, charsets, shifts,
 * margins, the title and the saved cursor, and to tell whether the stream is at a point where it
 * may be cut. The Impl drives libvterm's state layer, whose callbacks write into its own cell
 * grids for the normal and alternate screens. feed gives every byte first to the scanner and then
 * to libvterm; restore writes the visible cells, then margins, cursor and pen, then the scanned
 * modes as escape sequences.
 */
#include "keeper/term_state.hpp"

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace sorvin {

// ---- the scanner ----

namespace {

// The OSC buffer takes title_max + 8 bytes, so a "0;" or "2;" prefix and a full-length title fit.
constexpr std::size_t title_max = 4096;
// Bytes after ESC [ beyond which a CSI is abandoned and the scanner returns to ground.
constexpr std::uint16_t csi_max = 256;

}  // namespace

// A small state machine: ground, escape, escape with intermediates, CSI, a string, and ESC inside
// a string. In ground only ESC, SO, SI and UTF-8 lead bytes matter; a lead byte sets how many
// continuation bytes follow, so 0xE2 expects 2 and clean() stays false until both arrive.
void VtScan::step(unsigned char b) {
    switch (at_) {
    case At::ground:
        if (utf8_left_ > 0) {
            if ((b & 0xC0) == 0x80) {
                --utf8_left_;
                return;
            }
            // The byte that broke the character is then handled below as a fresh ground byte.
            utf8_left_ = 0;  // a broken character: the terminal starts afresh here
        }
        if (b == 0x1B) {
            at_ = At::esc;
            inter_ = 0;
        } else if (b == 0x0E) {
            modes_.shift = 1;
        } else if (b == 0x0F) {
            modes_.shift = 0;
        } else if (b >= 0xC2 && b <= 0xDF) {
            utf8_left_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            utf8_left_ = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            utf8_left_ = 3;
        }
        return;
    case At::esc:
        // params_[0] = -1 marks the first parameter as not given; the leader, intermediate,
        // overflow flag and length start over for each CSI.
        if (b == '[') {
            at_ = At::csi;
            leader_ = 0;
            inter_ = 0;
            nparams_ = 0;
            params_[0] = -1;
            csi_overflow_ = false;
            csi_length_ = 0;
        } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
            at_ = At::string;
            string_kind_ = static_cast<char>(b);
            osc_.clear();
        } else if (b >= 0x20 && b <= 0x2F) {
            inter_ = static_cast<char>(b);
            at_ = At::esc_inter;
        } else if (b == 0x1B) {
            // ESC ESC: the first is dropped.
        } else if (b < 0x20) {
            // A control inside an escape runs and the escape goes on.
        } else {
            esc_done(b);
            at_ = At::ground;
        }
        return;
    case At::esc_inter:
        if (b >= 0x20 && b <= 0x2F) return;
        if (b == 0x1B) {
            at_ = At::esc;
            inter_ = 0;
        } else if (b >= 0x30 && b <= 0x7E) {
            esc_done(b);
            at_ = At::ground;
        }
        return;
    case At::csi:
        // A sequence that never ends is given up, as terminals do, so a cut
        // is never held off for long.
        if (++csi_length_ > csi_max) {
            at_ = At::ground;
            return;
        }
        if (b >= '0' && b <= '9') {
            if (inter_ != 0) {
                csi_overflow_ = true;
                return;
            }
            int& p = params_[nparams_];
            // -1 means empty, so digits "1","2" give 1 then 12; values stop growing at 100000,
            // which keeps int from overflowing on a long run of digits.
            p = p < 0 ? b - '0' : std::min(p * 10 + (b - '0'), 100000);
            return;
        }
        if (b == ';' || b == ':') {
            // Both ';' and ':' start a new parameter; one past the array's capacity marks the
            // sequence overflowed, and its final byte then has no effect.
            if (nparams_ + 1 < static_cast<int>(std::size(params_))) {
                ++nparams_;
                params_[nparams_] = -1;
            } else {
                csi_overflow_ = true;
            }
            return;
        }
        if (b >= 0x3C && b <= 0x3F) {
            leader_ = static_cast<char>(b);
            return;
        }
        if (b >= 0x20 && b <= 0x2F) {
            inter_ = static_cast<char>(b);
            return;
        }
        if (b >= 0x40 && b <= 0x7E) {
            // An overflowed CSI still ends here but changes nothing.
            if (!csi_overflow_) csi_done(b);
            at_ = At::ground;
            return;
        }
        if (b == 0x1B) {
            at_ = At::esc;
            inter_ = 0;
        } else if (b == 0x18 || b == 0x1A) {
            at_ = At::ground;
        }
        return;
    case At::string:
        // BEL ends only an OSC; the other strings end only with ESC backslash.
        if (b == 0x07 && string_kind_ == ']') {
            string_done();
            at_ = At::ground;
        } else if (b == 0x1B) {
            at_ = At::string_esc;
        } else if (b == 0x18 || b == 0x1A) {
            at_ = At::ground;
        } else if (string_kind_ == ']' && osc_.size() < title_max + 8) {
            osc_.push_back(static_cast<char>(b));
        }
        return;
    case At::string_esc:
        if (b == '\\') {
            string_done();
            at_ = At::ground;
        } else {
            // Any other escape ends the string and starts itself.
            at_ = At::esc;
            inter_ = 0;
            // The byte is run again in the escape state, so ESC [ right after a string's ESC
            // starts a CSI.
            step(b);
        }
        return;
    }
}

// Inside a string counts as clean because reopen lets a replay restart a string cut there; inside
// an escape, a CSI or a UTF-8 character does not.
bool VtScan::clean() const {
    if (at_ == At::string) return true;
    return at_ == At::ground && utf8_left_ == 0;
}

std::string_view VtScan::reopen() const {
    // A private OSC number no terminal gives a meaning, and a DCS that none
    // answers: both are read to their end and dropped.
    if (at_ != At::string) return {};
    if (string_kind_ == ']') return "\x1b]7772;";
    return "\x1bP";
}

namespace {

// Modes of which at most one is on (the mouse's kinds, its encodings).
void one_of(int& which, int mode, bool on) {
    // Turning a mode on replaces whichever of its group was on; turning one off clears the group
    // only when it is the one on, so 1000 on, 1002 on, 1000 off leaves 1002.
    if (on) {
        which = mode;
    } else if (which == mode) {
        which = 0;
    }
}

}  // namespace

// What DECSC (and the switch to the alternate screen by 1049) saves beside
// the cursor, and DECRC brings back.
void VtScan::cursor_save() {
    const Modes& m = modes_;
    // Origin mode, the four designated charsets and the shift state are saved together.
    saved_ = Saved{m.origin, {m.charset[0], m.charset[1], m.charset[2], m.charset[3]}, m.shift};
}

void VtScan::cursor_restore() {
    Modes& m = modes_;
    m.origin = saved_.origin;
    std::copy(std::begin(saved_.charset), std::end(saved_.charset), m.charset);
    m.shift = saved_.shift;
}

void VtScan::dec_mode(int mode, bool on) {
    Modes& m = modes_;
    switch (mode) {
    case 1: m.cursor_keys = on; break;
    case 5: m.reverse_video = on; break;
    case 6: m.origin = on; break;
    case 7: m.autowrap = on; break;
    case 12: m.cursor_blink = on; break;
    case 25: m.cursor_visible = on; break;
    case 66: m.keypad = on; break;
    case 1004: m.focus = on; break;
    case 2004: m.bracketed_paste = on; break;
    case 9:
    case 1000:
    case 1002:
    case 1003: one_of(m.mouse, mode, on); break;
    case 1005:
    case 1006:
    case 1015: one_of(m.mouse_encoding, mode, on); break;
    case 47:
    case 1047:
    case 1049:
        // Only the first switch takes effect: another switch while on the alternate screen, by any
        // of the three numbers, is ignored, and any of them turns it off; only 1049 also saves and
        // restores the cursor state here.
        if (on && m.alt_screen == 0) {
            m.alt_screen = mode;
            if (mode == 1049) cursor_save();
        } else if (!on && m.alt_screen != 0) {
            m.alt_screen = 0;
            if (mode == 1049) cursor_restore();
        }
        break;
    default:
        break;
    }
}

void VtScan::csi_done(unsigned char final) {
    // n counts the parameters given: "ESC [ m" counts 0, "ESC [ ; m" counts 2 with both empty.
    const int n = params_[0] < 0 && nparams_ == 0 ? 0 : nparams_ + 1;
    // param(i, d) gives the i-th parameter, or d when it is absent or empty.
    auto param = [&](int i, int dflt) { return i < n && params_[i] >= 0 ? params_[i] : dflt; };
    Modes& m = modes_;
    if (leader_ == '?' && inter_ == 0 && (final == 'h' || final == 'l')) {
        for (int i = 0; i < n; ++i) {
            if (params_[i] >= 0) dec_mode(params_[i], final == 'h');
        }
        return;
    }
    // Other private leaders, and '?' with other finals or an intermediate, change nothing tracked
    // here.
    if (leader_ != 0) return;
    if (inter_ == 0 && (final == 'h' || final == 'l')) {
        for (int i = 0; i < n; ++i) {
            // Only ANSI modes 4 (insert) and 20 (newline) are tracked; other numbers in the list
            // are ignored.
            if (params_[i] == 4) m.insert = final == 'h';
            if (params_[i] == 20) m.newline = final == 'h';
        }
    } else if (inter_ == 0 && final == 'r') {
        const int top = param(0, 1);
        const int bottom = param(1, 0);
        // "ESC [ 5 ; 10 r" stores top 5 and bottom 10; "ESC [ r" stores 0 and 0, the full screen;
        // "ESC [ 10 ; 5 r" is ignored.
        if (bottom != 0 && bottom <= top) return;
        m.top = top <= 1 ? 0 : top;
        m.bottom = bottom;
    } else if (inter_ == ' ' && final == 'q') {
        // Style 0 is the one restore leaves out.
        m.cursor_style = param(0, 0);
    } else if (inter_ == '!' && final == 'p') {
        // The soft reset, as the terminal view does it.
        m.insert = false;
        m.origin = false;
        m.autowrap = true;
        m.cursor_keys = false;
        m.keypad = false;
        m.cursor_visible = true;
        m.top = m.bottom = 0;
        std::fill(std::begin(m.charset), std::end(m.charset), 'B');
        m.shift = 0;
    }
}

void VtScan::esc_done(unsigned char final) {
    Modes& m = modes_;
    // Without intermediates: keypad modes, DECSC and DECRC, the locking shifts to G2 and G3, and
    // the full reset, which clears every tracked mode and the saved cursor.
    if (inter_ == 0) {
        switch (final) {
        case '=': m.keypad = true; break;
        case '>': m.keypad = false; break;
        case '7': cursor_save(); break;
        case '8': cursor_restore(); break;
        case 'n': m.shift = 2; break;
        case 'o': m.shift = 3; break;
        case 'c': {
            m = Modes{};
            saved_ = Saved{};
            break;
        }
        default: break;
        }
        return;
    }
    // ESC ( ) * + designate G0 to G3; the final byte is stored as the set's letter, and restore
    // writes only those other than 'B'.
    if (inter_ >= '(' && inter_ <= '+') m.charset[inter_ - '('] = static_cast<char>(final);
}

void VtScan::string_done() {
    if (string_kind_ != ']') return;
    // OSC 0 and 2 set the title, kept after the "n;" prefix and cut to title_max bytes; other OSCs
    // are dropped.
    if (osc_.starts_with("0;") || osc_.starts_with("2;")) {
        modes_.title = osc_.substr(2, title_max);
    }
}

// ---- the screens ----

namespace {

// The attributes libvterm reports through setpenattr, stamped on each cell so restore can rebuild
// SGR runs.
struct Pen {
    VTermColor fg{};
    VTermColor bg{};
    std::uint8_t bold = 0, underline = 0, italic = 0, blink = 0, reverse = 0, strike = 0;
};

// If either colour is a default one, only their default flags are compared; otherwise both must be
// indexed with the same index, or both RGB with the same components.
bool color_same(const VTermColor& a, const VTermColor& b) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&a) || VTERM_COLOR_IS_DEFAULT_BG(&a) || VTERM_COLOR_IS_DEFAULT_FG(&b) ||
        VTERM_COLOR_IS_DEFAULT_BG(&b)) {
        return (a.type & VTERM_COLOR_DEFAULT_MASK) == (b.type & VTERM_COLOR_DEFAULT_MASK);
    }
    if (VTERM_COLOR_IS_INDEXED(&a) != VTERM_COLOR_IS_INDEXED(&b)) return false;
    if (VTERM_COLOR_IS_INDEXED(&a)) return a.indexed.idx == b.indexed.idx;
    return a.rgb.red == b.rgb.red && a.rgb.green == b.rgb.green && a.rgb.blue == b.rgb.blue;
}

bool pen_same(const Pen& a, const Pen& b) {
    return a.bold == b.bold && a.underline == b.underline && a.italic == b.italic && a.blink == b.blink &&
           a.reverse == b.reverse && a.strike == b.strike && color_same(a.fg, b.fg) && color_same(a.bg, b.bg);
}

// Default foreground and background types: the pen a blank cell and a plain row are compared with.
Pen pen_default() {
    Pen p;
    p.fg.type = VTERM_COLOR_DEFAULT_FG;
    p.bg.type = VTERM_COLOR_DEFAULT_BG;
    return p;
}

struct Cell {
    // The base character and up to two combining ones; 0 for an empty cell,
    // wide_tail for the right half of a wide character.
    std::uint32_t ch[3] = {0, 0, 0};
    // Columns the character takes: 1 or 2 for a glyph, 0 for a wide character's right half.
    std::uint8_t width = 1;
    Pen pen;
};

// A value beyond Unicode's range, so it cannot match a real character, and append_utf8 writes
// nothing for it.
constexpr std::uint32_t wide_tail = 0xFFFFFFFFu;

// A line of cells. It holds cells only as far as something was written;
// the rest are all `fill`, what the last erase left. A flood of short lines
// then costs no more cell writes than it has characters.
struct Row {
    std::vector<Cell> cells;
    Cell fill;

    // Columns past the written cells read as fill.
    const Cell& at(int col) const { return col < static_cast<int>(cells.size()) ? cells[col] : fill; }
    Cell& write(int col, int ncols) {
        // Grown in steps, not a cell at a time: a line of text is written
        // left to right.
        const int size = static_cast<int>(cells.size());
        // Growth is to at least twice the size plus 16, never past the screen width: on an empty
        // row of an 80-column screen column 0 makes 16 cells, then column 16 makes 48, then column
        // 70 makes 80.
        if (col >= size) cells.resize(std::min(ncols, std::max(col + 1, 2 * size + 16)), fill);
        return cells[col];
    }
    void blank(const Cell& c) {
        // Blanking frees the row's cells and keeps the erase cell as fill, so an erased line
        // writes no cells.
        cells.clear();
        fill = c;
    }
};

// The lines of one screen, kept as a ring so a scroll of the whole screen
// moves no line.
struct Grid {
    std::vector<Row> lines;
    int top = 0;

    int size() const { return static_cast<int>(lines.size()); }
    // Screen row i is stored at (top + i) modulo the line count.
    Row& row(int i) { return lines[(top + i) % lines.size()]; }
    const Row& row(int i) const { return lines[(top + i) % lines.size()]; }
    // Every line blank with one fill, and the ring starting at 0 again.
    void make(int nrows, const Cell& blank) {
        lines.assign(nrows, Row{});
        for (auto& r : lines) r.blank(blank);
        top = 0;
    }
    // Lines in screen order, the ring undone.
    void straighten() {
        // The ring's offset would mean nothing once lines are erased or appended, so resize
        // straightens before changing the count.
        std::rotate(lines.begin(), lines.begin() + top, lines.end());
        top = 0;
    }
};

// Encodes a code point as 1 to 4 bytes; values from 0x110000 up, wide_tail among them, write
// nothing.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Appends ';'-led SGR parameters: indexes 0 to 7 as 30-37 or 40-47, 8 to 15 as 90-97 or 100-107,
// higher ones as 38;5;n or 48;5;n, RGB as 38;2;r;g;b; foreground index 9 gives ";91". A default
// colour writes nothing, as the SGR starts with 0.
void color_sgr(std::string& out, const VTermColor& c, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        const int i = c.indexed.idx;
        if (i < 8) {
            out += fmt::format(";{}", (fg ? 30 : 40) + i);
        } else if (i < 16) {
            out += fmt::format(";{}", (fg ? 90 : 100) + i - 8);
        } else {
            out += fmt::format(";{};5;{}", fg ? 38 : 48, i);
        }
        return;
    }
    out += fmt::format(";{};2;{};{};{}", fg ? 38 : 48, c.rgb.red, c.rgb.green, c.rgb.blue);
}

void pen_sgr(std::string& out, const Pen& p) {
    // Each pen starts with 0, so no attribute of the pen before carries over.
    out += "\x1b[0";
    if (p.bold) out += ";1";
    if (p.italic) out += ";3";
    if (p.underline == VTERM_UNDERLINE_SINGLE) out += ";4";
    if (p.underline == VTERM_UNDERLINE_DOUBLE) out += ";21";
    if (p.underline == VTERM_UNDERLINE_CURLY) out += ";4:3";
    if (p.blink) out += ";5";
    if (p.reverse) out += ";7";
    if (p.strike) out += ";9";
    color_sgr(out, p.fg, true);
    color_sgr(out, p.bg, false);
    out += 'm';
}

}  // namespace

// The callbacks get this Impl as their user pointer, so its address must not change while vt
// lives; TermState holds it through a unique_ptr and makes a new one only together with a new vt.
struct TermState::Impl {
    VTerm* vt = nullptr;
    VTermState* state = nullptr;
    int nrows = 24, ncols = 80;
    Grid normal, alt;
    bool on_alt = false;
    VTermPos normal_cursor{0, 0};  // where the cursor was when the alternate screen came
    Pen pen = pen_default();

    Grid& grid() { return on_alt ? alt : normal; }
    // The cell an erase leaves: no character and default attributes.
    Cell blank() const {
        Cell c;
        c.pen = pen_default();
        c.pen.bg = pen.bg;  // erasing paints the pen's background, as xterm does
        return c;
    }

    // Writes into the active grid; positions outside the screen are dropped. A combining character
    // is kept only after a non-zero one, up to two after the base, and a wide glyph also marks its
    // following cells as wide_tail with the same pen, stopping at the right edge.
    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        auto* s = static_cast<Impl*>(user);
        if (pos.row < 0 || pos.row >= s->nrows || pos.col < 0 || pos.col >= s->ncols) return 1;
        Row& row = s->grid().row(pos.row);
        Cell& c = row.write(pos.col, s->ncols);
        c.ch[0] = info->chars[0];
        c.ch[1] = info->chars[0] != 0 ? info->chars[1] : 0;
        c.ch[2] = c.ch[1] != 0 ? info->chars[2] : 0;
        c.width = static_cast<std::uint8_t>(info->width);
        c.pen = s->pen;
        for (int i = 1; i < info->width && pos.col + i < s->ncols; ++i) {
            Cell& t = row.write(pos.col + i, s->ncols);
            t.ch[0] = wide_tail;
            t.ch[1] = t.ch[2] = 0;
            t.width = 0;
            t.pen = s->pen;
        }
        return 1;
    }

    void erase_rect(VTermRect r) {
        const Cell b = blank();
        const int c0 = std::max(0, r.start_col);
        const int c1 = std::min(ncols, r.end_col);
        for (int row = std::max(0, r.start_row); row < std::min(nrows, r.end_row); ++row) {
            Row& line = grid().row(row);
            // A full-width erase blanks the row with a fill instead of writing each cell.
            if (c0 == 0 && c1 == ncols) {
                line.blank(b);
                continue;
            }
            for (int col = c0; col < c1; ++col) line.write(col, ncols) = b;
        }
    }

    static int erase(VTermRect rect, int, void* user) {
        static_cast<Impl*>(user)->erase_rect(rect);
        return 1;
    }

    // Moves the rectangle's content by down rows and right columns, reading from row + down and
    // column + right, so positive values move content up or left, then erases what is uncovered.
    // The rectangle is clamped to the screen first, and a move at least as large as it just erases
    // it.
    static int scrollrect(VTermRect r, int down, int right, void* user) {
        auto* s = static_cast<Impl*>(user);
        r.start_row = std::max(0, r.start_row);
        r.end_row = std::min(s->nrows, r.end_row);
        r.start_col = std::max(0, r.start_col);
        r.end_col = std::min(s->ncols, r.end_col);
        const int height = r.end_row - r.start_row;
        const int width = r.end_col - r.start_col;
        if (height <= 0 || width <= 0) return 1;
        Grid& g = s->grid();
        if (std::abs(down) >= height || std::abs(right) >= width) {
            s->erase_rect(r);
            return 1;
        }
        if (right == 0 && r.start_col == 0 && r.end_col == s->ncols) {
            if (down > 0 && r.start_row == 0 && r.end_row == s->nrows) {
                // The whole screen up: the ring turns.
                g.top = (g.top + down) % g.size();
            } else if (down > 0) {
                // Part of the height: rows are swapped rather than copied, top down when moving up
                // and bottom up when moving down, so each source row is taken before it is
                // overwritten.
                for (int i = r.start_row; i + down < r.end_row; ++i) std::swap(g.row(i), g.row(i + down));
            } else {
                for (int i = r.end_row - 1; i + down >= r.start_row; --i) std::swap(g.row(i), g.row(i + down));
            }
            // The rows uncovered at the bottom, which after a ring turn are the old top rows, or
            // at the top are erased with the current erase cell.
            if (down > 0) s->erase_rect({r.end_row - down, r.end_row, r.start_col, r.end_col});
            if (down < 0) s->erase_rect({r.start_row, r.start_row - down, r.start_col, r.end_col});
            return 1;
        }
        // Part of the lines: move the cells one by one.
        const int row_from = down >= 0 ? r.start_row : r.end_row - 1;
        const int row_step = down >= 0 ? 1 : -1;
        // Rows and columns are walked from the side the content moves toward, so each source cell
        // is copied before it is written over: down 1 over rows 2 to 5 copies row 3 into 2, 4 into
        // 3, 5 into 4, then row 5 is erased.
        for (int i = 0; i < height - std::abs(down); ++i) {
            const int dst_row = row_from + i * row_step;
            const int src_row = dst_row + down;
            const int col_from = right >= 0 ? r.start_col : r.end_col - 1;
            const int col_step = right >= 0 ? 1 : -1;
            for (int j = 0; j < width - std::abs(right); ++j) {
                const int dst_col = col_from + j * col_step;
                // Copied by value, since write below may resize the same row and move its cells.
                const Cell moved = g.row(src_row).at(dst_col + right);
                g.row(dst_row).write(dst_col, s->ncols) = moved;
            }
        }
        if (down > 0) s->erase_rect({r.end_row - down, r.end_row, r.start_col, r.end_col});
        if (down < 0) s->erase_rect({r.start_row, r.start_row - down, r.start_col, r.end_col});
        if (right > 0) s->erase_rect({r.start_row, r.end_row, r.end_col - right, r.end_col});
        if (right < 0) s->erase_rect({r.start_row, r.end_row, r.start_col, r.start_col - right});
        return 1;
    }

    // The pen putglyph stamps on each glyph and whose background blank() uses.
    static int setpenattr(VTermAttr attr, VTermValue* val, void* user) {
        Pen& p = static_cast<Impl*>(user)->pen;
        switch (attr) {
        case VTERM_ATTR_BOLD: p.bold = val->boolean ? 1 : 0; break;
        case VTERM_ATTR_UNDERLINE: p.underline = static_cast<std::uint8_t>(val->number); break;
        case VTERM_ATTR_ITALIC: p.italic = val->boolean ? 1 : 0; break;
        case VTERM_ATTR_BLINK: p.blink = val->boolean ? 1 : 0; break;
        case VTERM_ATTR_REVERSE: p.reverse = val->boolean ? 1 : 0; break;
        case VTERM_ATTR_STRIKE: p.strike = val->boolean ? 1 : 0; break;
        case VTERM_ATTR_FOREGROUND: p.fg = val->color; break;
        case VTERM_ATTR_BACKGROUND: p.bg = val->color; break;
        default: break;
        }
        return 1;
    }

    // Only the alternate-screen switch is tracked: entering saves the normal screen's cursor and
    // makes a blank alternate grid; leaving shows the normal grid again, which grid() kept
    // untouched meanwhile.
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* s = static_cast<Impl*>(user);
        if (prop == VTERM_PROP_ALTSCREEN) {
            const bool on = val->boolean != 0;
            if (on && !s->on_alt) {
                vterm_state_get_cursorpos(s->state, &s->normal_cursor);
                s->on_alt = true;
                s->alt.make(s->nrows, s->blank());
            } else if (!on) {
                s->on_alt = false;
            }
        }
        return 1;
    }

    // Both grids are straightened and cut or padded to the new row count, and rows wider than the
    // new width are cut; a grid never made is skipped. Lines go from the top so the cursor's row
    // stays: 30 rows with the cursor on row 27 going to 24 drops 4 above, 2 below, and moves the
    // cursor up 4 through delta; an inactive grid keeps its last rows.
    static int resize(int rows, int cols, VTermPos* delta, void* user) {
        auto* s = static_cast<Impl*>(user);
        VTermPos cursor;
        vterm_state_get_cursorpos(s->state, &cursor);
        Cell b;
        b.pen = pen_default();
        for (Grid* g : {&s->normal, &s->alt}) {
            if (g->lines.empty()) continue;
            const bool active = g == &s->grid();
            g->straighten();
            auto& r = g->lines;
            // Fewer lines: those above go, so the cursor's line stays, as the
            // terminal view does it.
            if (rows < static_cast<int>(r.size())) {
                int drop = 0;
                const int cur = active ? cursor.row : static_cast<int>(r.size()) - 1;
                if (cur >= rows) drop = cur - rows + 1;
                r.erase(r.begin(), r.begin() + drop);
                r.resize(rows);
                if (active) delta->row -= drop;
            }
            while (static_cast<int>(r.size()) < rows) {
                r.emplace_back();
                r.back().blank(b);
            }
            for (auto& row : r) {
                if (static_cast<int>(row.cells.size()) > cols) row.cells.resize(cols);
            }
        }
        s->nrows = rows;
        s->ncols = cols;
        return 1;
    }
};

namespace {

// Positional: each entry must stay in the order of VTermStateCallbacks' fields; a null entry is an
// event not handled here.
const VTermStateCallbacks state_callbacks = {
    TermState::Impl::putglyph,
    nullptr,
    TermState::Impl::scrollrect,
    nullptr,
    TermState::Impl::erase,
    nullptr,
    TermState::Impl::setpenattr,
    TermState::Impl::settermprop,
    nullptr,
    TermState::Impl::resize,
    nullptr,
};

}  // namespace

TermState::TermState(std::uint16_t cols, std::uint16_t rows) { reset(cols, rows); }

TermState::~TermState() {
    if (impl_ && impl_->vt) vterm_free(impl_->vt);
}

// Replaces everything: frees the old libvterm, makes a new Impl and a fresh scanner, at least 1x1.
// The callbacks are set before vterm_state_reset, so whatever the reset reports lands in the new
// grids.
void TermState::reset(std::uint16_t cols, std::uint16_t rows) {
    if (impl_ && impl_->vt) vterm_free(impl_->vt);
    impl_ = std::make_unique<Impl>();
    scan_ = VtScan();
    Impl& s = *impl_;
    s.nrows = std::max<int>(1, rows);
    s.ncols = std::max<int>(1, cols);
    s.vt = vterm_new(s.nrows, s.ncols);
    vterm_set_utf8(s.vt, 1);
    s.state = vterm_obtain_state(s.vt);
    vterm_state_set_callbacks(s.state, &state_callbacks, &s);
    Cell b;
    b.pen = pen_default();
    s.normal.make(s.nrows, b);
    vterm_state_reset(s.state, 1);
}

std::uint16_t TermState::cols() const { return static_cast<std::uint16_t>(impl_->ncols); }
std::uint16_t TermState::rows() const { return static_cast<std::uint16_t>(impl_->nrows); }

void TermState::feed(std::string_view bytes) {
    // The scanner sees every byte the libvterm state sees, so restore's modes match its screen.
    for (unsigned char b : bytes) scan_.step(b);
    // libvterm decodes a piece of text into an array on the stack as long as
    // the piece: fed whole, a few megabytes of output would overflow it.
    constexpr std::size_t piece = 4096;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        vterm_input_write(impl_->vt, bytes.data() + at, n);
    }
}

void TermState::resize(std::uint16_t cols, std::uint16_t rows) {
    Impl& s = *impl_;
    // Clamped to at least 1 as in reset; libvterm's resize callback runs inside this call.
    vterm_set_size(s.vt, std::max<int>(1, rows), std::max<int>(1, cols));
    // libvterm keeps the margins (only clamps them); the terminal view puts
    // them back to the edges.
    const std::string effect = resize_effect();
    vterm_input_write(s.vt, effect.data(), effect.size());
    // The DECSTBM went straight to libvterm, not through feed, so the scanner's margins are put to
    // the edges separately.
    scan_.margins_reset();
}

std::string TermState::resize_effect() const {
    // DECSTBM homes the cursor; with the margins at the edges a CUP is
    // absolute, in origin mode too.
    VTermPos at;
    vterm_state_get_cursorpos(impl_->state, &at);
    // CUP is 1-based: a cursor at row 4, column 0 gives ESC [ r then ESC [ 5 ; 1 H.
    return fmt::format("\x1b[r\x1b[{};{}H", at.row + 1, at.col + 1);
}

namespace {

// Draws a grid's cells from the top left of a fresh screen; empty cells in
// the default colours are left as the fresh screen has them.
void grid_draw(std::string& out, const Grid& g, int grid_cols, int cols, int rows, int first_row) {
    // Rows are taken from first_row onward, at most rows of them, each placed by CUP at its screen
    // row. When the fill is plain only written cells are looked at, otherwise the grid's whole
    // width so a coloured erase is redrawn; trailing empty default cells are trimmed and a row
    // left empty is skipped. SGR is sent only when the pen changes.
    Pen last = pen_default();
    bool pen_sent = false;
    const Pen plain = pen_default();
    for (int r = 0; r < rows && first_row + r < g.size(); ++r) {
        const Row& row = g.row(first_row + r);
        const bool plain_fill = row.fill.ch[0] == 0 && pen_same(row.fill.pen, plain);
        int end = std::min<int>(cols, plain_fill ? static_cast<int>(row.cells.size()) : grid_cols);
        while (end > 0 && row.at(end - 1).ch[0] == 0 && pen_same(row.at(end - 1).pen, plain)) --end;
        if (end == 0) continue;
        out += fmt::format("\x1b[{}H", r + 1);
        for (int c = 0; c < end; ++c) {
            const Cell& cell = row.at(c);
            // The right half of a wide character was drawn with its left half.
            if (cell.ch[0] == wide_tail) continue;
            // On a narrower screen a wide character that would straddle the right edge ends the
            // row.
            if (cell.width > 1 && c + cell.width > cols) break;
            if (!pen_sent || !pen_same(cell.pen, last)) {
                pen_sgr(out, cell.pen);
                last = cell.pen;
                pen_sent = true;
            }
            if (cell.ch[0] == 0) {
                // An empty cell with a pen, such as a coloured erase, is drawn as a space in that
                // pen.
                out += ' ';
                continue;
            }
            for (std::uint32_t ch : cell.ch) {
                if (ch == 0) break;
                append_utf8(out, ch);
            }
        }
    }
    // The pen is reset after the cells so later output starts from defaults.
    if (pen_sent) out += "\x1b[0m";
}

}  // namespace

// On the alternate screen the normal grid is drawn first and its cursor placed, then the switch is
// sent, so leaving the alternate screen later shows the normal one. Modes are written only where
// they differ from what restore treats as a fresh terminal's.
std::string TermState::restore(std::uint16_t cols, std::uint16_t rows) const {
    const Impl& s = *impl_;
    const VtScan::Modes& m = scan_.modes();
    std::string out;
    VTermPos cursor;
    vterm_state_get_cursorpos(s.state, &cursor);
    // A smaller screen shows the lines that hold the cursor, as a shrinking
    // terminal keeps them.
    auto first_row_for = [&](int cursor_row) { return cursor_row >= rows ? cursor_row - rows + 1 : 0; };

    if (s.on_alt) {
        const int first = first_row_for(s.normal_cursor.row);
        grid_draw(out, s.normal, s.ncols, cols, rows, first);
        out += fmt::format("\x1b[{};{}H", s.normal_cursor.row - first + 1, std::min<int>(s.normal_cursor.col, cols - 1) + 1);
        // The same mode number the shell used, or 1049 when the scanner saw none.
        out += fmt::format("\x1b[?{}h", m.alt_screen != 0 ? m.alt_screen : 1049);
    }
    const int first = first_row_for(cursor.row);
    grid_draw(out, s.on_alt ? s.alt : s.normal, s.ncols, cols, rows, first);

    // Margins, then the cursor (relative to them in origin mode), then the pen.
    if (m.top != 0 || m.bottom != 0) {
        // A top alone gives "ESC [ top r"; with a bottom both are written, top at least 1, so top
        // 0 and bottom 20 give "ESC [ 1 ; 20 r".
        out += m.bottom != 0 ? fmt::format("\x1b[{};{}r", std::max(1, m.top), m.bottom) : fmt::format("\x1b[{}r", m.top);
    }
    if (m.origin) out += "\x1b[?6h";
    // In origin mode CUP counts from the top margin: the cursor on row 9 with top 5 and first 0
    // gives 10 - 4 = 6.
    const int row = cursor.row - first + 1 - (m.origin && m.top > 1 ? m.top - 1 : 0);
    // A fresh screen's cursor is already at the top left, so CUP is left out there when origin
    // mode is off; a column past the new width is clamped to the last.
    if (row != 1 || cursor.col != 0 || m.origin) out += fmt::format("\x1b[{};{}H", std::max(1, row), std::min<int>(cursor.col, cols - 1) + 1);
    Pen pen = s.pen;
    if (!pen_same(pen, pen_default())) pen_sgr(out, pen);

    // Charsets and shifts come after the cells, so the cells' text is drawn in the fresh
    // terminal's default set.
    if (m.charset[0] != 'B') out += fmt::format("\x1b({}", m.charset[0]);
    if (m.charset[1] != 'B') out += fmt::format("\x1b){}", m.charset[1]);
    if (m.charset[2] != 'B') out += fmt::format("\x1b*{}", m.charset[2]);
    if (m.charset[3] != 'B') out += fmt::format("\x1b+{}", m.charset[3]);
    if (m.shift == 1) out += "\x0e";
    if (m.shift == 2) out += "\x1bn";
    if (m.shift == 3) out += "\x1bo";

    if (m.cursor_keys) out += "\x1b[?1h";
    if (m.reverse_video) out += "\x1b[?5h";
    if (!m.autowrap) out += "\x1b[?7l";
    if (m.cursor_blink) out += "\x1b[?12h";
    if (!m.cursor_visible) out += "\x1b[?25l";
    if (m.keypad) out += "\x1b=";
    if (m.insert) out += "\x1b[4h";
    if (m.newline) out += "\x1b[20h";
    if (m.mouse != 0) out += fmt::format("\x1b[?{}h", m.mouse);
    if (m.mouse_encoding != 0) out += fmt::format("\x1b[?{}h", m.mouse_encoding);
    if (m.focus) out += "\x1b[?1004h";
    if (m.bracketed_paste) out += "\x1b[?2004h";
    if (m.cursor_style != 0) out += fmt::format("\x1b[{} q", m.cursor_style);
    if (!m.title.empty()) out += fmt::format("\x1b]2;{}\x07", m.title);
    // Last, so a string cut open at the start of the kept bytes resumes in the replaying terminal.
    out += scan_.reopen();
    return out;
}

}  // namespace sorvin
