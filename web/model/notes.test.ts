import { describe, expect, it } from "vitest";
import { readNotes } from "./notes";

describe("readNotes", () => {
  it("reads headings, paragraphs, lists and code, skipping the title", () => {
    const md = "# Changes\n\n## 1.2.0\n\nNew **bold** and `code`.\n\n- one\n- two\n\n```\nx = 1\n```\n";
    expect(readNotes(md)).toEqual([
      { kind: "version", pieces: [{ kind: "text", text: "1.2.0" }] },
      {
        kind: "paragraph",
        pieces: [
          { kind: "text", text: "New " },
          { kind: "bold", text: "bold" },
          { kind: "text", text: " and " },
          { kind: "code", text: "code" },
          { kind: "text", text: "." },
        ],
      },
      { kind: "list", items: [[{ kind: "text", text: "one" }], [{ kind: "text", text: "two" }]] },
      { kind: "code", text: "x = 1" },
    ]);
  });
});
