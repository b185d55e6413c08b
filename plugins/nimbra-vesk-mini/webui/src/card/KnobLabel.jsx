import { kColours } from "./colours.js";

// A knob's caption, centred on (x, y).
export function KnobLabel({ x, y, text }) {
  return (
    <div
      className="qv-text11 qv-knob-label"
      style={{ position: "absolute", left: x - 60, top: y - 6, width: 120, height: 12, lineHeight: "12px", textAlign: "center", color: kColours.grey, userSelect: "none", pointerEvents: "none" }}
    >
      {text}
    </div>
  );
}
