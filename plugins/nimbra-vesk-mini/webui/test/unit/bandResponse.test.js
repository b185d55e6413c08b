import { describe, expect, it } from "vitest";
import { bandMagnitude, curvePath, freqToX, magnitudeToY, responsePoints } from "../../src/drawing/bandResponse.js";

const dB = (m) => 20 * Math.log10(m);
const OFF = 0;
const LPF = 1;
const BPF = 2;
const HPF = 3;

describe("drive band response", () => {
  it("LPF 12 dB/oct is -3 dB at the corner and falls 12 dB per octave well above it", () => {
    expect(dB(bandMagnitude(1000, LPF, 1000, 1))).toBeCloseTo(-3.01, 2);
    const drop = dB(bandMagnitude(16000, LPF, 1000, 1)) - dB(bandMagnitude(32000, LPF, 1000, 1));
    expect(drop).toBeCloseTo(12.04, 1);
  });

  it("LPF and HPF 6 dB/oct are -3 dB at the corner and fall 6 dB per octave", () => {
    expect(dB(bandMagnitude(500, LPF, 500, 0))).toBeCloseTo(-3.01, 2);
    expect(dB(bandMagnitude(500, HPF, 500, 0))).toBeCloseTo(-3.01, 2);
    expect(dB(bandMagnitude(16000, LPF, 500, 0)) - dB(bandMagnitude(32000, LPF, 500, 0))).toBeCloseTo(6.02, 1);
    expect(dB(bandMagnitude(20, HPF, 5000, 0)) - dB(bandMagnitude(40, HPF, 5000, 0))).toBeCloseTo(-6.02, 1);
  });

  it("BPF peaks at 0 dB at the corner for both slopes", () => {
    for (const slope of [0, 1]) {
      expect(bandMagnitude(2000, BPF, 2000, slope)).toBeCloseTo(1, 12);
      expect(bandMagnitude(200, BPF, 2000, slope)).toBeLessThan(0.5);
      expect(bandMagnitude(20000, BPF, 2000, slope)).toBeLessThan(0.5);
    }
  });

  it("OFF is flat at 0 dB, drawn at y 8", () => {
    const pts = responsePoints(120, 58, OFF, 400, 0);
    expect(pts).toHaveLength(121);
    for (const [, y] of pts) expect(y).toBe(8);
  });

  it("spans 20 Hz to 20 kHz across the width and -36 dB to the bottom", () => {
    expect(freqToX(20, 120)).toBe(0);
    expect(freqToX(20000, 120)).toBeCloseTo(120, 9);
    expect(freqToX(632.4555, 120)).toBeCloseTo(60, 3);
    expect(magnitudeToY(1, 58)).toBe(8);
    expect(magnitudeToY(10 ** (-18 / 20), 58)).toBeCloseTo(33, 9);
    expect(magnitudeToY(1e-9, 58)).toBe(58);
    expect(magnitudeToY(0, 58)).toBe(58);
  });

  it("writes the curve with two decimals from the left edge", () => {
    const path = curvePath(responsePoints(120, 58, LPF, 1000, 1));
    expect(path.startsWith("M0.00 8.00 L")).toBe(true);
    expect(path.split("L")).toHaveLength(121);
    expect(path).toMatch(/^[ML0-9. -]+$/);
  });
});
