const kMaxLineLength = 300;

const two = (n) => String(n).padStart(2, "0");

// "hh:mm:ss.mmm message", cut to 300 characters (whole code points).
export function formatDiagLine(date, message) {
  const time = `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}.${String(
    date.getMilliseconds()
  ).padStart(3, "0")}`;
  const chars = Array.from(`${time} ${message}`);
  return chars.length > kMaxLineLength ? chars.slice(0, kMaxLineLength).join("") : chars.join("");
}

// An error's stack (else its message); anything else as text.
export function valueText(value) {
  if (value instanceof Error) return value.stack || value.message;
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}
