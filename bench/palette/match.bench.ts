// The palette's matcher over 10,000 rows (the action list, remembered
// folders, known hosts), one keystroke at a time: each query of a typed word
// must filter the whole list well within a frame (16.7 ms).
import { bench, describe } from "vitest";
import { haystacks, matchMade, matchRows, paletteList } from "../../web/model/actions/palette";

const folders = Array.from({ length: 5000 }, (_, i) => `/home/me/work/project-${i}/src/module-${i % 97}`);
const hosts = Array.from({ length: 4901 }, (_, i) => `build-${i}.cluster-${i % 13}.example.org`);
const rows = paletteList({ recentFolders: folders, home: "/home/me", sshHosts: hosts, agents: {}, t: (s, ...v) => v.reduce((a, x, i) => a.replace(`{${i}}`, x), s) });
if (rows.length < 10000) throw new Error(`only ${rows.length} rows`);

const hay = haystacks(rows);
const queries = ["n", "nt", "ntb", "new tab", "proj42mod", "ztq"];

// As the palette runs it: the lower-cased texts are made once per list.
describe(`matching ${rows.length} rows, texts made once`, () => {
  for (const q of queries) bench(`query ${JSON.stringify(q)}`, () => void matchMade(rows, hay, q));
});

// Texts made again at every keystroke, for comparison.
describe(`matching ${rows.length} rows, texts made each time`, () => {
  for (const q of queries) bench(`query ${JSON.stringify(q)}`, () => void matchRows(rows, q));
});
