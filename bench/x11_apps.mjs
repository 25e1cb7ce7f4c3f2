// The applications of the X11 test table that the typing benchmarks drive
// (settle.mjs, map_reads.mjs), each with a label. drivers(VAR) keeps those
// whose label contains one of the comma-separated parts of the environment
// variable VAR, or all of them when it is unset.
const apps = await import('../tests/e2e/apps.mjs');

const DRIVERS = [
  ['xterm', () => new apps.Xterm()],
  ['GTK 3 (zenity)', () => new apps.Zenity()],
  ['Qt 5 line edit', () => new apps.QtLineEdit()],
  ['Konsole', () => new apps.KonsoleTerminal()],
  ['Alacritty', () => new apps.AlacrittyTerminal()],
  ['KWrite', () => new apps.KWrite()],
  ['Tk', () => new apps.TkText()],
  ['Java Swing', () => new apps.SwingField()],
  ['Chromium', () => new apps.ChromiumTextarea()],
  ['LibreOffice (X11)', () => new apps.LibreOfficeWriter('gen')],
  ['LibreOffice (GTK 3)', () => new apps.LibreOfficeWriter('gtk3')],
];

export function drivers(only) {
  const parts = process.env[only]?.split(',');
  return DRIVERS.filter(([label]) => !parts || parts.some((o) => label.includes(o)));
}

let next = 0;
// Ten Hangul syllables none of the texts before used.
export const fresh = () => Array.from({ length: 10 }, () => String.fromCodePoint(0xac00 + (next++ * 97) % 11172)).join('');
