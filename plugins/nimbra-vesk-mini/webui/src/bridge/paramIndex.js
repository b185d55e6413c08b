import { readInitialisationData } from "./juce.js";

let table = null;

function parameterIndexTable() {
  if (table === null) {
    const value = readInitialisationData("paramIndices");
    table = value && typeof value === "object" && !Array.isArray(value) ? value : {};
  }
  return table;
}

// Attributes that let the host find the parameter under the mouse.
export function parameterIndexAttributes(id) {
  const attrs = { "data-qv-control": id };
  const index = parameterIndexTable()[id];
  if (index !== undefined && index !== null) attrs.controlparameterindex = String(index);
  return attrs;
}
