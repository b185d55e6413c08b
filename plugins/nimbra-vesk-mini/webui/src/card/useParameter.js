import { useEffect, useMemo, useReducer } from "react";
import { getSliderState, isNativeHost } from "../bridge/juce.js";
import { kKnobTable, normalisedFromScaled } from "./valueTables.js";

const finiteOr0 = (v) => (Number.isFinite(v) ? v : 0);

// Sends one complete gesture with a normalised value. Without a native host nothing echoes
// the value back, so the page's own listeners are told directly.
export function sendGesture(state, normalised) {
  state.sliderDragStarted();
  state.setNormalisedValue(normalised);
  state.sliderDragEnded();
  if (!isNativeHost) state.valueChangedEvent.callListeners();
}

// A component's view of one parameter's slider state; redraws when the native side sends a
// value or new properties.
export function useParameter(id) {
  const state = useMemo(() => getSliderState(id), [id]);
  const [, redraw] = useReducer((x) => x + 1, 0);

  useEffect(() => {
    const a = state.valueChangedEvent.addListener(redraw);
    const b = state.propertiesChangedEvent.addListener(redraw);
    // The native side may have answered the initial-update request before this effect ran
    // (after the first render): draw whatever arrived in between.
    redraw();
    return () => {
      state.valueChangedEvent.removeListener(a);
      state.propertiesChangedEvent.removeListener(b);
    };
  }, [state]);

  const setScaledWith = (value, notify) => {
    const u = normalisedFromScaled(value, state.properties);
    if (u === null) return null;
    state.sliderDragStarted();
    state.setNormalisedValue(u);
    state.sliderDragEnded();
    if (notify && !isNativeHost) state.valueChangedEvent.callListeners();
    return u;
  };

  return {
    state,
    normalised: finiteOr0(state.getNormalisedValue()),
    scaled: finiteOr0(state.getScaledValue()),
    setNormalised: (n) => state.setNormalisedValue(n),
    dragStart: () => state.sliderDragStarted(),
    dragEnd: () => state.sliderDragEnded(),
    resetToDefault: () => {
      const entry = kKnobTable[id];
      if (entry) setScaledWith(entry.defaultValue, false);
    },
    setScaled: (value) => setScaledWith(value, false),
  };
}
