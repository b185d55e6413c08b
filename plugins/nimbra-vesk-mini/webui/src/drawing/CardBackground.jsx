import { kColours } from "../card/colours.js";
import { kCardGradient } from "./ditherGradient.js";
import { DitheredGradient } from "./DitheredGradient.jsx";

const kRadius = 50;
const kInset = 8;
const kInnerRadius = 42;

// The card body, its gradient panel between the rules, the inner outline and the rules.
export function CardBackground({ x, y, width, height, topRuleY, bottomRuleY }) {
  const ix = x + kInset;
  const iy = y + kInset;
  const iw = width - 2 * kInset;
  const ih = height - 2 * kInset;
  return (
    <div className="qv-card-background" style={{ position: "absolute", inset: 0, pointerEvents: "none" }}>
      <div style={{ position: "absolute", left: x, top: y, width, height, borderRadius: kRadius, background: kColours.card }} />
      <DitheredGradient
        width={iw - 2}
        height={bottomRuleY - topRuleY}
        gradient={kCardGradient}
        style={{ position: "absolute", left: ix + 1, top: topRuleY }}
      />
      <div
        style={{ position: "absolute", left: ix, top: iy, width: iw, height: ih, borderRadius: kInnerRadius, boxSizing: "border-box", border: `1px solid ${kColours.line}` }}
      />
      <div style={{ position: "absolute", left: ix, top: topRuleY, width: iw, height: 1, background: kColours.line }} />
      <div style={{ position: "absolute", left: ix, top: bottomRuleY, width: iw, height: 1, background: kColours.line }} />
    </div>
  );
}
