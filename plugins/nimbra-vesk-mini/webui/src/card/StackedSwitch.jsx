import { parameterIndexAttributes } from "../bridge/paramIndex.js";
import { kColours } from "./colours.js";
import { sendGesture, useParameter } from "./useParameter.js";

const kWords = ["TAPE", "TUBE"];

// TAPE/TUBE for drive_mode: a dash, then the two words stacked, level with the knob centre.
export function StackedSwitch() {
  const param = useParameter("drive_mode");
  const selected = param.normalised >= 0.5 ? 1 : 0;
  const choose = (i) => {
    if (i !== selected) sendGesture(param.state, i);
  };
  return (
    <div className="qv-stacked-switch" style={{ position: "relative", height: 30, display: "flex", alignItems: "center" }} {...parameterIndexAttributes("drive_mode")}>
      <div style={{ width: 7, height: 1, background: kColours.grey, flex: "none" }} />
      <div style={{ marginLeft: 5, display: "flex", flexDirection: "column" }}>
        {kWords.map((word, i) => (
          <button
            key={word}
            type="button"
            className="qv-text11 qv-word"
            aria-pressed={i === selected}
            style={{ height: 15, lineHeight: "15px", textAlign: "left", color: i === selected ? kColours.accent : kColours.grey }}
            onClick={() => choose(i)}
          >
            {word}
          </button>
        ))}
      </div>
    </div>
  );
}
