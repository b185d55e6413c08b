import { createContext, useContext } from "react";

// zoom: window pixels per design pixel. correction: factor from bounding rectangles to
// pointer coordinates (1 where the engine reports zoomed rectangles).
export const StageContext = createContext({ zoom: 1, correction: 1 });

export function useStage() {
  return useContext(StageContext);
}
