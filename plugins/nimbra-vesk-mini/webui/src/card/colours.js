export const kColours = Object.freeze({
  accent: "#00F6FF",
  grey: "#A9A9A9",
  ivory: "#F1F1EE",
  line: "#4E4C4C",
  card: "#101010",
  arcStart: "#39658F",
  arcEnd: "#00E1FF",
  knobCentre: "#2A2A2A",
});
