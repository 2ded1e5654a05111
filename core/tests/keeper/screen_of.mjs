// Renders terminal output through xterm.js (headless) and prints what a
// person would see: every cell of the visible screen of both buffers, the
// cursor, the active buffer and the modes, as JSON.
//   node screen_of.mjs <input file> [the @xterm/headless folder]
// The input file is a sequence of steps, each a line: "W <base64 bytes>"
// writes output, "R <cols> <rows>" resizes; the first line is "T <cols> <rows>".
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const modulePath = process.argv[3] || '@xterm/headless';
const { Terminal } = require(modulePath);

const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);
const [kind, c0, r0] = lines[0].split(' ');
if (kind !== 'T') throw new Error('the first step must be T <cols> <rows>');
const term = new Terminal({ cols: Number(c0), rows: Number(r0), scrollback: 10000, allowProposedApi: true });

const write = (bytes) => new Promise((resolve) => term.write(bytes, resolve));

for (const line of lines.slice(1)) {
  const [step, a, b] = line.split(' ');
  if (step === 'W') await write(Buffer.from(a ?? '', 'base64'));
  else if (step === 'R') term.resize(Number(a), Number(b));
}

function screen(buffer) {
  const rows = [];
  for (let y = 0; y < term.rows; y++) {
    const line = buffer.getLine(buffer.baseY + y);
    const cells = [];
    for (let x = 0; x < term.cols; x++) {
      const cell = line?.getCell(x);
      if (!cell) { cells.push(''); continue; }
      const flags = [cell.isBold() && 'b', cell.isItalic() && 'i', cell.isUnderline() && 'u', cell.isBlink() && 'k',
        cell.isInverse() && 'r', cell.isInvisible() && 'h', cell.isStrikethrough() && 's', cell.isDim() && 'd']
        .filter(Boolean).join('');
      const fg = cell.isFgDefault() ? '' : `${cell.getFgColorMode()}:${cell.getFgColor()}`;
      const bg = cell.isBgDefault() ? '' : `${cell.getBgColorMode()}:${cell.getBgColor()}`;
      cells.push(`${cell.getChars() || (cell.getWidth() === 0 ? '' : ' ')}|${fg}|${bg}|${flags}`);
    }
    rows.push(cells);
  }
  return rows;
}

const core = term._core;
const active = term.buffer.active;
const out = {
  buffer: active.type,
  cursor: [active.cursorX, active.cursorY],
  modes: {
    ...term.modes,
    cursorHidden: core?.coreService?.isCursorHidden ?? null,
    scrollTop: core?.buffer?.scrollTop ?? null,
    scrollBottom: core?.buffer?.scrollBottom ?? null,
    mouseEncoding: core?.coreMouseService?.activeEncoding ?? null,
  },
  screen: screen(active),
  normal: active.type === 'alternate' ? screen(term.buffer.normal) : null,
};
process.stdout.write(JSON.stringify(out));
