export function ThemeProvider({ children }) {
  return (
    <div className="qv-theme" data-variant="a" style={{ "--bg": "#181617" }}>
      {children}
    </div>
  );
}
