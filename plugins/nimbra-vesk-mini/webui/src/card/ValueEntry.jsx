import { useLayoutEffect, useRef, useState } from "react";
import { kColours } from "./colours.js";

const kFont = '300 11px "Inter Display", "Inter", system-ui, sans-serif';
let measureContext;

export function entryTextWidth(text) {
  const chars = Array.from(text).length;
  if (measureContext === undefined) {
    try {
      measureContext = document.createElement("canvas").getContext("2d");
    } catch {
      measureContext = null;
    }
  }
  if (!measureContext) return chars * 11 * 0.6;
  measureContext.font = kFont;
  return measureContext.measureText(text).width + chars * 0.03 * 11;
}

// Typed value in place of a knob's value text. Acts once: commit or cancel.
export function ValueEntry({ initialText, knobWidth, size, onCommit, onCancel }) {
  const [text, setText] = useState(initialText);
  const input = useRef(null);
  const done = useRef(false);

  useLayoutEffect(() => {
    const el = input.current;
    el.focus();
    el.select();
  }, []);

  const finish = (commit) => {
    if (done.current) return;
    done.current = true;
    const value = input.current ? input.current.value : text;
    if (commit && value !== initialText) onCommit(value);
    else onCancel();
  };

  const limit = knobWidth - (size === "hero" ? 24 : 10);
  const width = Math.min(limit, Math.max(12, Math.ceil(entryTextWidth(text)) + 4));
  const stop = (e) => e.stopPropagation();

  return (
    <input
      ref={input}
      type="text"
      className="qv-value-entry"
      value={text}
      spellCheck={false}
      autoComplete="off"
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          finish(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          finish(false);
        }
      }}
      onKeyUp={stop}
      onPointerDown={stop}
      onMouseDown={stop}
      onDoubleClick={stop}
      onBlur={() => finish(true)}
      style={{
        position: "absolute",
        left: knobWidth / 2 - width / 2,
        top: knobWidth / 2 - 8,
        width,
        height: 16,
        boxSizing: "border-box",
        padding: 0,
        margin: 0,
        border: "none",
        borderBottom: `1px solid ${kColours.accent}`,
        borderRadius: 0,
        outline: "none",
        background: "transparent",
        textAlign: "center",
        color: kColours.accent,
        fontFamily: '"Inter Display", "Inter", system-ui, sans-serif',
        fontWeight: 300,
        fontSize: 11,
        letterSpacing: "0.03em",
        pointerEvents: "auto",
      }}
    />
  );
}
