import { useEffect, useRef } from "react";
import { subscribeBackendEvent } from "./juce.js";

// Subscribes for the component's lifetime; always calls the latest handler.
export function useBackendEvent(eventId, handler) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const remove = subscribeBackendEvent(eventId, (payload) => latest.current(payload));
    return () => {
      if (remove) remove();
    };
  }, [eventId]);
}

export const kEmptyMeters = Object.freeze({
  inRms: 0,
  outRms: 0,
  inL: 0,
  inR: 0,
  outL: 0,
  outR: 0,
  bass: 0,
  mid: 0,
  high: 0,
});

// The latest "meters" payload, replaced whole by each event. It is handed back as a ref
// (read it in animation frames): meters arrive 60 times a second and must not re-render.
export function useMeters() {
  const meters = useRef(kEmptyMeters);
  useBackendEvent("meters", (payload) => {
    meters.current = payload && typeof payload === "object" ? payload : kEmptyMeters;
  });
  return meters;
}
