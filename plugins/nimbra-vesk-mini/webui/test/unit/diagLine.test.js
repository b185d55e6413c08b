import { describe, expect, it } from "vitest";
import { formatDiagLine, valueText } from "../../src/bridge/diagLine.js";

describe("diagnostic lines", () => {
  const at = new Date(2024, 0, 2, 3, 4, 5, 6);

  it("starts with the local time of day to the millisecond", () => {
    expect(formatDiagLine(at, "hello")).toBe("03:04:05.006 hello");
  });

  it("cuts time, space and message together to 300 characters", () => {
    const line = formatDiagLine(at, "x".repeat(400));
    expect(line).toHaveLength(300);
    expect(line.startsWith("03:04:05.006 xxx")).toBe(true);
  });

  it("never splits a character outside the basic plane", () => {
    const line = formatDiagLine(at, "\u{1F600}".repeat(400));
    expect(Array.from(line)).toHaveLength(300);
    expect(line.endsWith("\u{1F600}")).toBe(true);
  });

  it("describes errors by their stack, else their message", () => {
    const e = new Error("boom");
    expect(valueText(e)).toBe(e.stack);
    const bare = new Error("bare");
    bare.stack = "";
    expect(valueText(bare)).toBe("bare");
    expect(valueText(42)).toBe("42");
    expect(valueText(Object.create(null))).toBe("[object Object]");
  });
});
