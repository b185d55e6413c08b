// Value texts, typed-value parsers and reset values of the page's knobs, in each
// parameter's own units.

// Values from the host are single precision: 0.7 arrives just below 0.7 and shows 69%.
export const percentFloor = (v) => `${Math.floor(v * 100)}%`;
export const percentRound = (v) => `${Math.round(v * 100)}%`;
// wow_rnd (0 to 4, skew 0.5) shows its normalised position.
export const modulationPercent = (v) => `${Math.round(Math.sqrt(Math.max(0, v) / 4) * 100)}%`;

export function frequencyText(v) {
  if (v < 1000) return `${Math.round(v)}Hz`;
  return `${(v / 1000).toFixed(v < 10000 ? 2 : 1)}kHz`;
}

// The first signed decimal number in the text, commas ignored; null when there is none.
export function typedNumber(text) {
  const m = String(text).replace(/,/g, "").match(/-?\d*\.?\d+/);
  return m ? Number(m[0]) : null;
}

export const parsePercent = (text) => {
  const n = typedNumber(text);
  return n === null ? null : n / 100;
};

export const parseModulation = (text) => {
  const n = typedNumber(text);
  return n === null ? null : 4 * (n / 100) ** 2;
};

// "1.5k" and "2.5" are kilohertz; "bypass" is the bottom of the range.
export function parseFrequency(text) {
  const s = String(text);
  if (/bypass/i.test(s)) return 20;
  const n = typedNumber(s);
  if (n === null) return null;
  return /k/i.test(s) || s.includes(".") ? n * 1000 : n;
}

export const kKnobTable = Object.freeze({
  nimbra: { defaultValue: 0.701, format: percentFloor, parse: parsePercent },
  drive: { defaultValue: 0.2, format: percentFloor, parse: parsePercent },
  derez: { defaultValue: 0, format: percentFloor, parse: parsePercent },
  hiss: { defaultValue: 1, format: percentRound, parse: parsePercent },
  wow_rnd: { defaultValue: 0.02, format: modulationPercent, parse: parseModulation },
  drive_freq: { defaultValue: 400, format: frequencyText, parse: parseFrequency },
});

// Normalised position of a value in the parameter's own units, or null when the range is
// unusable (not received yet, or not increasing).
export function normalisedFromScaled(value, { start, end, skew }) {
  if (!Number.isFinite(start) || !Number.isFinite(end) || !(end > start)) return null;
  const clamped = Math.min(end, Math.max(start, value));
  let u = (clamped - start) / (end - start);
  if (Number.isFinite(skew) && skew !== 1) u = u ** skew;
  return u;
}
