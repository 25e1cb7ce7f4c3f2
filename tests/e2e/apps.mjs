// Real applications of several toolkits, each holding a text field that the
// keyboard tools type into, and a way to read back exactly what it received:
//
//   xterm        a shell in a terminal; `cat` writes what the terminal
//                delivered to a file
//   GTK 3        zenity --entry, which prints its entry on Enter
//   Qt 5         a PyQt5 line edit (qt_entry.py), which prints on Enter
//   Chromium     a textarea of a page, read back through playwright-core
//   Tk           the text box of text_target.py, which also reports every
//                key event the X server delivered
//   Java Swing   a JTextField (java/SwingField.java), which prints on Enter
//   LibreOffice  the find toolbar's field of Writer, with LibreOffice's own
//                X11 toolkit (gen); read back by copying it (Ctrl+A, Ctrl+C)
//                to xclip
//   KWrite       a document of KDE's text editor part (KTextEditor, Qt 5),
//                saved (Ctrl+S) to its file and read from there
//   Alacritty    a shell in a terminal drawn with OpenGL (Mesa's software
//                renderer on the test screen), read back as in xterm
//
// On X11 there is no window manager on the test screen, so a click does not
// move the keyboard focus: each driver gives its window the focus (xdotool)
// before the assistant types, as a person's click would. On a Wayland
// compositor (onWayland) the terminal is a VTE one (GNOME Terminal's widget),
// the toolkits run natively, and a new window takes the focus when it maps.
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, readFileSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { sleep, xdotool } from './lib.mjs';

const HERE = new URL('.', import.meta.url).pathname;
// Debian's Python, which has the Debian PyQt5 and Tk packages whatever
// other Python comes first on PATH.
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const UTF8 = { LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };

async function until(what, fn, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// The visible top-level window with exactly this title.
async function windowNamed(title) {
  return until(`a window named ${title}`, () => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' })
        .trim().split('\n')[0];
    } catch {
      return null;
    }
  });
}

const X11 = {
  env: { QT_QPA_PLATFORM: 'xcb', GDK_BACKEND: 'x11' },
  window: windowNamed,
  focus: async (wid) => {
    xdotool('windowfocus', wid);
    await sleep(100);
  },
};
let desktop = X11;

// The drivers from here on start their applications on the Wayland
// compositor that `env` reaches; onX11() goes back to the X server.
export function onWayland(env) {
  desktop = {
    env: { ...env, GDK_BACKEND: 'wayland', QT_QPA_PLATFORM: 'wayland' },
    // No tool here lists a compositor's windows: give a new one the time to
    // map (and take the focus).
    window: () => sleep(1500),
    focus: async () => {},
  };
}
export function onX11() {
  desktop = X11;
}

const appWindow = (title) => desktop.window(title);
const focusWindow = (wid) => desktop.focus(wid);
export const appEnv = () => ({ ...process.env, ...UTF8, ...desktop.env });

// What a field that reports no "done" holds once it holds `want`, or after
// a while: keys still in flight get their time.
async function settled(read, want, ms = 3000) {
  const end = Date.now() + ms;
  let have;
  while ((have = await read()) !== want && Date.now() < end) await sleep(20);
  return have;
}

// "old", select all, delete, "new": what an entry then holds is "new".
async function replaceAll(call) {
  await call('type_text', { text: 'old' });
  await call('press_key', { keys: 'ctrl+a' });
  await call('press_key', { keys: 'delete' });
  await call('type_text', { text: 'new' });
}

// Lines of a child's standard output, each handed to the oldest waiter.
class Lines {
  constructor(stream) {
    this.queue = [];
    this.waiters = [];
    createInterface({ input: stream }).on('line', (l) => {
      const w = this.waiters.shift();
      if (w) w(l); else this.queue.push(l);
    });
  }
  next(ms = 5000) {
    if (this.queue.length) return Promise.resolve(this.queue.shift());
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error('no line from the application')), ms);
      this.waiters.push((l) => { clearTimeout(t); resolve(l); });
    });
  }
}

function exited(proc) {
  return new Promise((resolve) => (proc.exitCode !== null ? resolve() : proc.once('exit', resolve)));
}

// Each driver: start(), close(), receive(call, text, want) -> what the
// application received when `text` was typed into it, and clearAndRetype(call)
// -> what it holds after a key combination edited it: `retyped`, after "old",
// Ctrl+A (select all), Delete, "new"; or where Ctrl+A goes to the start of the
// line, after "world", Ctrl+A, "hello ". `lines`/`tabs`: whether the field
// takes line breaks and tabs as text (an entry submits on Enter; a browser
// moves the focus on Tab).

export class Xterm {
  label = 'xterm (a shell)';
  title = 'mirevo-xterm';
  retyped = 'world';
  lines = true;
  tabs = true;
  spawnTerminal() {
    return spawn('xterm', ['-T', this.title, '-geometry', '100x20+0+0', '-e', 'bash', '--norc', '--noprofile'],
      { env: { ...appEnv(), PS1: '$ ' }, stdio: 'ignore' });
  }
  async start() {
    this.dir = mkdtempSync(join(tmpdir(), 'mirevo-xterm-'));
    this.n = 0;
    this.proc = this.spawnTerminal();
    this.wid = await appWindow(this.title);
    await sleep(300);  // the shell's first prompt
  }
  async close() {
    this.proc?.kill();
    await exited(this.proc);
    rmSync(this.dir, { recursive: true, force: true });
  }
  async command(call, line) {
    await call('type_text', { text: line });
    await call('press_key', { keys: 'enter' });
  }
  // Runs until the shell has written `file.done`, then reads `file`.
  async read(call, file) {
    await this.command(call, `: > ${file}.done`);
    await until(`${file}.done`, () => existsSync(`${file}.done`));
    return readFileSync(file, 'utf8');
  }
  async receive(call, text) {
    await focusWindow(this.wid);
    const file = join(this.dir, `r${++this.n}`);
    await this.command(call, `cat > ${file}`);
    await sleep(100);
    await call('type_text', { text });
    await call('press_key', { keys: 'enter' });
    await call('press_key', { keys: 'ctrl+d' });
    return (await this.read(call, file)).replace(/\n$/, '');
  }
  async clearAndRetype(call) {
    // Readline's Ctrl+A goes to the start of the line, where the rest of the
    // command is typed in front of what is there.
    await focusWindow(this.wid);
    const file = join(this.dir, `r${++this.n}`);
    await call('type_text', { text: `rld > ${file}` });
    await call('press_key', { keys: 'ctrl+a' });
    await this.command(call, 'echo wo');
    return (await this.read(call, file)).replace(/\n$/, '');
  }
}

// vte_terminal.py: the same shell in a VTE terminal.
export class VteTerminal extends Xterm {
  label = 'VTE terminal (a shell)';
  title = 'mirevo-vte';
  spawnTerminal() {
    return spawn(PYTHON, [join(HERE, 'vte_terminal.py')], { env: appEnv(), stdio: 'ignore' });
  }
}

// foot: a terminal with no toolkit, native on Wayland, drawn without a GPU.
// Nothing of it is on the accessibility bus, so on GNOME the server cannot
// tell it is a terminal: characters outside the layout are refused there
// (Ctrl+V would reach the shell as a control character).
export class FootTerminal extends Xterm {
  label = 'foot terminal (a shell)';
  title = 'mirevo-foot';
  // Not on the accessibility bus: what the layout lacks is refused.
  refusesBeyondLayout = /포커스된 앱이 접근성 버스에 보이지 않아/;
  spawnTerminal() {
    return spawn('foot', ['--title', this.title, 'bash', '--norc', '--noprofile'],
      { env: { ...appEnv(), PS1: '$ ' }, stdio: 'ignore' });
  }
}

// Konsole (Qt 5): on the accessibility bus only when asked to, where its
// terminal says it is one (the paste chord of a terminal is Ctrl+Shift+V).
export class KonsoleTerminal extends Xterm {
  label = 'Konsole (a shell)';
  title = 'mirevo-konsole';
  spawnTerminal() {
    return spawn('konsole', ['--separate', '--nofork', '-p', `tabtitle=${this.title}`, '-e', 'bash', '--norc',
      '--noprofile'], { env: { ...appEnv(), PS1: '$ ', QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1' }, stdio: 'ignore' });
  }
}

// QTerminal (Qt 5) with accessibility on: on the bus, but its terminal
// says it is a plain filler, so nothing may be pasted there.
export class QTerminal extends Xterm {
  label = 'QTerminal (a shell)';
  title = 'mirevo-qterminal';
  refusesBeyondLayout = /포커스된 곳\(역할: filler\)이 글 상자로도 터미널로도 보이지 않아/;
  spawnTerminal() {
    return spawn('qterminal', ['-e', 'bash --norc --noprofile'],
      { env: { ...appEnv(), PS1: '$ ', QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1' }, stdio: 'ignore' });
  }
}

// Alacritty: a terminal with no toolkit, drawn with OpenGL; the test screen
// has no GPU, so Mesa draws it in software.
export class AlacrittyTerminal extends Xterm {
  label = 'Alacritty (a shell)';
  title = 'mirevo-alacritty';
  race = true;
  spawnTerminal() {
    return spawn('alacritty', ['--title', this.title, '-e', 'bash', '--norc', '--noprofile'],
      { env: { ...appEnv(), PS1: '$ ', LIBGL_ALWAYS_SOFTWARE: '1' }, stdio: 'ignore' });
  }
}

export class Zenity {
  label = 'GTK 3 entry (zenity)';
  retyped = 'new';
  lines = false;
  tabs = false;
  async start() {}
  async close() {
    this.proc?.kill();
    if (this.proc) await exited(this.proc);
  }
  // One zenity per entry: it ends when Enter submits. Resolves to { done },
  // a promise of what it printed (wrapped: an async function would wait for
  // a promise it returned).
  async open() {
    this.proc = spawn('zenity', ['--entry', '--title', 'mirevo-gtk', '--text', 'type here'],
      { env: appEnv(), stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    this.proc.stdout.on('data', (d) => { out += d; });
    const done = exited(this.proc).then(() => out);
    await focusWindow(await appWindow('mirevo-gtk'));
    await sleep(200);  // GTK maps the window before its entry takes keys
    return { done };
  }
  async submit(call, { done }) {
    await call('press_key', { keys: 'enter' });
    const out = await Promise.race([done, sleep(5000).then(() => null)]);
    assert.notEqual(out, null, 'zenity did not end on Enter');
    return out.replace(/\n$/, '');
  }
  async receive(call, text) {
    const done = await this.open();
    await call('type_text', { text });
    return this.submit(call, done);
  }
  async clearAndRetype(call) {
    const done = await this.open();
    await replaceAll(call);
    return this.submit(call, done);
  }
}

export class QtLineEdit {
  label = 'Qt 5 line edit';
  retyped = 'new';
  lines = false;
  tabs = false;
  async start() {
    // Qt joins the accessibility bus only when asked to; on GNOME that is
    // how the server learns the focus is in Qt and pastes what the layout
    // lacks (without it, such text is refused, as in foot below).
    this.proc = spawn(PYTHON, [join(HERE, 'qt_entry.py')],
      { env: { ...appEnv(), QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1' }, stdio: ['pipe', 'pipe', 'ignore'] });
    this.lines_ = new Lines(this.proc.stdout);
    assert.equal(JSON.parse(await this.lines_.next(15000)).type, 'ready');
    this.wid = await appWindow('mirevo-qt');
  }
  async close() {
    this.proc?.stdin.end();
    if (this.proc) await exited(this.proc);
  }
  async submit(call) {
    await call('press_key', { keys: 'enter' });
    return JSON.parse(await this.lines_.next()).text;
  }
  async receive(call, text) {
    await focusWindow(this.wid);
    await call('type_text', { text });
    return this.submit(call);
  }
  async clearAndRetype(call) {
    await focusWindow(this.wid);
    await replaceAll(call);
    return this.submit(call);
  }
}

export class ChromiumTextarea {
  label = 'Chromium textarea';
  retyped = 'new';
  lines = true;
  tabs = false;
  async start() {
    this.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: false,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--window-position=0,1000', '--window-size=900,500'],
    });
    this.page = await this.browser.newPage();
    await this.page.setContent('<title>mirevo-chromium</title><textarea id="t" style="width:800px;height:300px"></textarea>');
    this.wid = await appWindow('mirevo-chromium - Chromium');
  }
  async close() {
    await this.browser?.close();
  }
  async ready() {
    await this.page.fill('#t', '');
    await focusWindow(this.wid);
    await this.page.focus('#t');
  }
  // The browser reports no "done".
  holding(want) {
    return settled(() => this.page.inputValue('#t'), want);
  }
  async receive(call, text, want) {
    await this.ready();
    await call('type_text', { text });
    return this.holding(want);
  }
  async clearAndRetype(call) {
    await this.ready();
    await replaceAll(call);
    return this.holding('new');
  }
}

// text_target.py: a Tk text box that also reports every key event.
export class TkText {
  label = 'Tk text box';
  retyped = 'hello world';
  lines = true;
  tabs = true;
  constructor() {
    this.events = [];
    this.replies = [];
  }
  async start() {
    this.proc = spawn(PYTHON, [join(HERE, 'text_target.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.exited = exited(this.proc);
    await new Promise((resolve, reject) => {
      this.proc.on('exit', (code) => reject(new Error(`text target exited ${code}`)));
      createInterface({ input: this.proc.stdout }).on('line', (line) => {
        const msg = JSON.parse(line);
        if (msg.type === 'ready') resolve();
        else if (msg.type === 'press' || msg.type === 'release') this.events.push(msg);
        else this.replies.push(msg);
      });
    });
  }
  async ask(line, type) {
    this.proc.stdin.write(line + '\n');
    const end = Date.now() + 3000;
    for (;;) {
      const i = this.replies.findIndex((r) => r.type === type);
      if (i >= 0) return this.replies.splice(i, 1)[0];
      if (Date.now() > end) assert.fail(`text target never answered ${line}`);
      await sleep(10);
    }
  }
  async text() { return (await this.ask('text', 'text')).text; }
  async clear() { await this.ask('clear', 'cleared'); this.events = []; }
  async own(text) { await this.ask(`own ${JSON.stringify(text)}`, 'owned'); }
  async focus() { await this.ask('focus', 'focused'); }
  // Waits until the box holds `want`; keys still in flight get their time.
  async until(want, ms = 3000) {
    const end = Date.now() + ms;
    let have;
    while ((have = await this.text()) !== want) {
      if (Date.now() > end) assert.equal(have, want);
      await sleep(20);
    }
  }
  holding(want) {
    return settled(() => this.text(), want);
  }
  async receive(call, text, want) {
    await this.clear();
    await this.focus();
    await call('type_text', { text });
    return this.holding(want);
  }
  // Tk's Ctrl+A goes to the start of the line, as in a terminal.
  async clearAndRetype(call) {
    await this.clear();
    await this.focus();
    await call('type_text', { text: 'world' });
    await call('press_key', { keys: 'ctrl+a' });
    await call('type_text', { text: 'hello ' });
    return this.holding('hello world');
  }
  async close() {
    this.proc.stdin.end();
    await this.exited;
  }
}

// java/SwingField.java, compiled once into a temporary folder.
export class SwingField extends QtLineEdit {
  label = 'Java Swing text field';
  // Java's X11 toolkit makes one 16-bit character of a key's symbol.
  refusesAstral = /Java 프로그램이/;
  async start() {
    this.dir = mkdtempSync(join(tmpdir(), 'mirevo-swing-'));
    execFileSync('javac', ['-d', this.dir, join(HERE, 'java', 'SwingField.java')]);
    this.proc = spawn('java', ['-cp', this.dir, 'SwingField'], { env: appEnv(), stdio: ['pipe', 'pipe', 'ignore'] });
    this.lines_ = new Lines(this.proc.stdout);
    assert.equal(JSON.parse(await this.lines_.next(30000)).type, 'ready');
    this.wid = await appWindow('mirevo-swing');
  }
  async close() {
    await super.close();
    rmSync(this.dir, { recursive: true, force: true });
  }
  // Java takes the keyboard from a click, not from the X input focus alone.
  async focus() {
    xdotool('mousemove', '100', '640', 'click', '1');
    await sleep(200);
  }
  async receive(call, text) {
    await this.focus();
    await call('type_text', { text });
    return this.submit(call);
  }
  async clearAndRetype(call) {
    await this.focus();
    await replaceAll(call);
    return this.submit(call);
  }
}

// The search field of Writer's find toolbar (a text field of LibreOffice's
// own toolkit that corrects nothing, unlike the document), in a profile of
// its own that opens with no tips.
export class LibreOfficeWriter {
  retyped = 'new';
  race = true;
  lines = false;
  tabs = false;
  constructor(plugin) {
    this.plugin = plugin;
    this.label = `LibreOffice Writer (${plugin})`;
  }
  async start() {
    this.dir = mkdtempSync(join(tmpdir(), 'mirevo-lo-'));
    const user = join(this.dir, 'user');
    execFileSync('mkdir', ['-p', user]);
    const props = [
      ['/org.openoffice.Office.Common/Misc', 'ShowTipOfTheDay', 'false'],
      ['/org.openoffice.Office.Common/Misc', 'FirstRun', 'false'],
      ['/org.openoffice.Office.Common/AutoCorrect', 'CapitalStartSentence', 'false'],
      ['/org.openoffice.Office.Common/AutoCorrect', 'CapitalStartWord', 'false'],
      ['/org.openoffice.Office.Common/AutoCorrect', 'ChangeDash', 'false'],
      ['/org.openoffice.Office.Common/AutoCorrect', 'UseReplacementTable', 'false'],
      ['/org.openoffice.Office.Common/AutoCorrect/SingleQuoteAtStart', 'Enable', 'false'],
      ['/org.openoffice.Office.Common/AutoCorrect/DoubleQuoteAtStart', 'Enable', 'false'],
    ];
    writeFileSync(join(user, 'registrymodifications.xcu'),
      '<?xml version="1.0" encoding="UTF-8"?>\n<oor:items xmlns:oor="http://openoffice.org/2001/registry" ' +
      'xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n' +
      props.map(([path, name, v]) => `<item oor:path="${path}"><prop oor:name="${name}" oor:op="fuse"><value>${v}</value></prop></item>\n`).join('') +
      '</oor:items>\n');
    this.proc = spawn('soffice', ['--writer', '--norestore', '--nologo', `-env:UserInstallation=file://${this.dir}`],
      { env: { ...appEnv(), SAL_USE_VCLPLUGIN: this.plugin }, stdio: 'ignore' });
    this.wid = await until('a Writer window', () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'LibreOffice Writer$'], { encoding: 'utf8' })
          .trim().split('\n')[0];
      } catch {
        return null;
      }
    }, 60000);
    await sleep(2000);  // the document takes keys a while after its window maps
    await focusWindow(this.wid);
    this.keys('ctrl+f');
    await sleep(1500);
  }
  // soffice hands the work to processes of its own: all of them go, by the
  // profile folder on their command lines.
  async close() {
    try {
      execFileSync('pkill', ['-KILL', '-f', this.dir]);
    } catch { /* none left */ }
    if (this.proc) await Promise.race([exited(this.proc), sleep(5000)]);
    rmSync(this.dir, { recursive: true, force: true });
  }
  // GTK ignores keys sent to a window (XSendEvent): with its plugin they go
  // through XTEST to the window with the focus, which is this one.
  keys(...k) {
    if (this.plugin === 'gen') xdotool('key', '--window', this.wid, '--clearmodifiers', ...k);
    else xdotool('key', '--clearmodifiers', ...k);
  }
  async clear() {
    await focusWindow(this.wid);
    this.keys('ctrl+a');
    this.keys('Delete');
    await sleep(200);
  }
  // The field's text, as LibreOffice copies it.
  async contents() {
    this.keys('ctrl+a');
    this.keys('ctrl+c');
    await sleep(150);
    try {
      return execFileSync('xclip', ['-selection', 'clipboard', '-o', '-t', 'UTF8_STRING'], { encoding: 'utf8', timeout: 3000 })
        .replace(/\n$/, '');
    } catch {
      return '';
    }
  }
  async receive(call, text, want) {
    await this.clear();
    await call('type_text', { text });
    return settled(() => this.contents(), want, 5000);
  }
  async clearAndRetype(call) {
    await this.clear();
    await replaceAll(call);
    return settled(() => this.contents(), 'new', 5000);
  }
}

// KWrite: a document of KDE's text editor part, in a configuration of its own
// that edits nothing typed (no closing brackets or quotes added, no
// completion popup taking a Return, tabs kept, no indentation); the editor
// saves it to its file on Ctrl+S, sent as a person's keys (XTEST) to the
// window with the focus, which is this one.
export class KWrite {
  label = 'KWrite (KTextEditor)';
  retyped = 'new';
  race = true;
  lines = true;
  tabs = true;
  // The editor's view drops a key's text of two UTF-16 units.
  refusesAstral = /KTextEditor/;
  async start() {
    this.dir = mkdtempSync(join(tmpdir(), 'mirevo-kwrite-'));
    const config = join(this.dir, 'config');
    execFileSync('mkdir', ['-p', config]);
    writeFileSync(join(config, 'kwriterc'), [
      '[KTextEditor Document]', 'Auto Detect Indent=false', 'Indentation Mode=none', 'Newline at End of File=false',
      'Remove Spaces=0', 'ReplaceTabsDyn=false', 'Tab Handling=0', 'Swap File Mode=0', '',
      '[KTextEditor View]', 'Auto Brackets=false', 'Auto Completion=false', 'Keyword Completion=false',
      'Word Completion=false', ''].join('\n'));
    this.file = join(this.dir, 'mirevo-kwrite.txt');
    writeFileSync(this.file, '');
    this.proc = spawn('kwrite', [this.file], { env: { ...appEnv(), XDG_CONFIG_HOME: config }, stdio: 'ignore' });
    this.wid = await until('a KWrite window', () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^mirevo-kwrite\\.txt'],
          { encoding: 'utf8' }).trim().split('\n')[0];
      } catch {
        return null;
      }
    }, 30000);
    await sleep(500);
  }
  async close() {
    this.proc?.kill();
    if (this.proc) await exited(this.proc);
    rmSync(this.dir, { recursive: true, force: true });
  }
  // An empty document with the focus.
  async focus() {
    await focusWindow(this.wid);
    xdotool('key', '--clearmodifiers', 'ctrl+a', 'Delete');
    await sleep(100);
  }
  // The document as the editor saves it: its title loses the mark of
  // unsaved changes (" * ") once it has.
  async submit() {
    xdotool('key', '--clearmodifiers', 'ctrl+s');
    await until('KWrite to save', () => !execFileSync('xdotool', ['getwindowname', this.wid], { encoding: 'utf8' })
      .includes(' * '));
    return readFileSync(this.file, 'utf8');
  }
  async receive(call, text) {
    await this.focus();
    await call('type_text', { text });
    return this.submit();
  }
  async clearAndRetype(call) {
    await this.focus();
    await replaceAll(call);
    return this.submit();
  }
}
