import { describe, expect, it } from "vitest";
import {
  frequencyText,
  kKnobTable,
  modulationPercent,
  normalisedFromScaled,
  parseFrequency,
  parseModulation,
  parsePercent,
  percentFloor,
  percentRound,
  typedNumber,
} from "../../src/card/valueTables.js";

const f32 = (v) => Math.fround(v);

describe("value texts", () => {
  it.each([
    ["host 0.7 arrives below 0.7 and floors to 69%", percentFloor, f32(0.7), "69%"],
    ["default 0.701 shows 70%", percentFloor, f32(0.701), "70%"],
    ["zero", percentFloor, 0, "0%"],
    ["full", percentFloor, 1, "100%"],
    ["hiss rounds rather than floors", percentRound, f32(0.7), "70%"],
    ["hiss rounds 0.355 up", percentRound, 0.355, "36%"],
    ["modulation 1 is half travel", modulationPercent, 1, "50%"],
    ["modulation 4 is full travel", modulationPercent, 4, "100%"],
    ["modulation default 0.02", modulationPercent, f32(0.02), "7%"],
    ["modulation below range", modulationPercent, -1, "0%"],
    ["12,500 Hz", frequencyText, 12500, "12.5kHz"],
    ["1,000 Hz", frequencyText, 1000, "1.00kHz"],
    ["999 Hz", frequencyText, 999, "999Hz"],
    ["400 Hz", frequencyText, 400, "400Hz"],
    ["20 kHz", frequencyText, 20000, "20.0kHz"],
    ["2,345 Hz", frequencyText, 2345, "2.35kHz"],
  ])("%s", (_name, format, value, text) => {
    expect(format(value)).toBe(text);
  });
});

describe("typed values", () => {
  it.each([
    ["1.5k", 1500],
    ["250", 250],
    ["2.5", 2500],
    ["Bypass", 20],
    ["BYPASS now", 20],
    ["99999", 99999],
    ["1,000", 1000],
    ["3 kHz", 3000],
    ["12.5kHz", 12500],
  ])("drive frequency %j gives %d", (text, value) => {
    expect(parseFrequency(text)).toBeCloseTo(value, 9);
  });

  it.each([
    ["50", parseModulation, 1],
    ["100%", parseModulation, 4],
    ["35%", parsePercent, 0.35],
    ["-20", parsePercent, -0.2],
    [".5", parsePercent, 0.005],
  ])("%j gives %d", (text, parse, value) => {
    expect(parse(text)).toBeCloseTo(value, 12);
  });

  it.each(["", "abc", "%", "-", ".", "k"])("%j without digits gives nothing", (text) => {
    expect(parsePercent(text)).toBeNull();
    expect(parseModulation(text)).toBeNull();
    expect(parseFrequency(text)).toBeNull();
  });

  it("takes the first number only", () => {
    expect(typedNumber("abc 12.5 and 7")).toBe(12.5);
    expect(typedNumber("x-3y")).toBe(-3);
  });
});

describe("defaults and ranges", () => {
  it("holds the reset value of every knob", () => {
    expect(Object.fromEntries(Object.entries(kKnobTable).map(([id, e]) => [id, e.defaultValue]))).toEqual({
      nimbra: 0.701,
      drive: 0.2,
      derez: 0,
      hiss: 1,
      wow_rnd: 0.02,
      drive_freq: 400,
    });
  });

  it("maps values to normalised positions through the skew", () => {
    const wow = { start: 0, end: 4, skew: 0.5 };
    expect(normalisedFromScaled(1, wow)).toBeCloseTo(0.5, 12);
    const freq = { start: 20, end: 20000, skew: 0.198851392 };
    // 632 Hz sits at mid-travel of the drive frequency
    expect(normalisedFromScaled(632, freq)).toBeCloseTo(0.5, 4);
    expect(normalisedFromScaled(99999, freq)).toBe(1);
    expect(normalisedFromScaled(-5, freq)).toBe(0);
  });

  it.each([
    [{ start: 0, end: 0, skew: 1 }],
    [{ start: 1, end: 0, skew: 1 }],
    [{ start: NaN, end: 1, skew: 1 }],
    [{ start: 0, end: Infinity, skew: 1 }],
  ])("refuses an unusable range %j", (range) => {
    expect(normalisedFromScaled(0.5, range)).toBeNull();
  });
});
