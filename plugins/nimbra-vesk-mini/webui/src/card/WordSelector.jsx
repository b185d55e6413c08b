import { parameterIndexAttributes } from "../bridge/paramIndex.js";
import { kColours } from "./colours.js";
import { sendGesture, useParameter } from "./useParameter.js";

export const kBandWords = ["OFF", "LPF", "BPF", "HPF"];

export function bandIndex(normalised) {
  return Math.min(3, Math.max(0, Math.round(normalised * 3)));
}

// OFF LPF BPF HPF for drive_band, centred on (x, y).
export function WordSelector({ x, y }) {
  const param = useParameter("drive_band");
  const selected = bandIndex(param.normalised);
  return (
    <div
      className="qv-word-selector"
      style={{ position: "absolute", left: x, top: y - 7.5, height: 15, transform: "translateX(-50%)", display: "flex", gap: 14 }}
      {...parameterIndexAttributes("drive_band")}
    >
      {kBandWords.map((word, i) => (
        <button
          key={word}
          type="button"
          className="qv-text11 qv-word"
          aria-pressed={i === selected}
          style={{ height: 15, lineHeight: "15px", color: i === selected ? kColours.accent : kColours.grey }}
          onClick={() => {
            if (i !== selected) sendGesture(param.state, i / 3);
          }}
        >
          {word}
        </button>
      ))}
    </div>
  );
}
