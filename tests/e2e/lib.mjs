// Shared helpers for the end-to-end tests: start the real binary under the
// official MCP SDK client, talk raw lines to it, and run X tools.
import http from 'node:http';
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const BIN = process.env.MIREVO_BIN ?? new URL('../../build/mirevo', import.meta.url).pathname;
// The same program with the test switches (MIREVO_TEST_*), which the one a
// user runs does not read.
export const TEST_BIN = process.env.MIREVO_TEST_BIN ?? new URL('../../build/mirevo_test', import.meta.url).pathname;
export const TOOLS = process.env.MIREVO_TOOLS ?? new URL('../../build/tests', import.meta.url).pathname;

// Environment for a server under test: the dashboard on a port the system
// picks unless a test asks for one, so suites never fight over 8787.
// The server's environment: the test X server, never the Wayland desktop the
// tests may have been started from (a test that wants a compositor names it
// in `extra`).
export function serverEnv(extra = {}) {
  const { WAYLAND_DISPLAY, XDG_SESSION_TYPE, ...base } = process.env;
  return { ...base, MIREVO_PORT: '0', ...extra };
}

// Starts the binary (or `bin`) through the SDK's stdio transport. Resolves
// to { client, stderr(), port(), close() }; stderr() is everything the
// server wrote on its standard error so far.
export async function startClient(extra = {}, { bin = BIN } = {}) {
  const transport = new StdioClientTransport({ command: bin, args: [], env: serverEnv(extra), stderr: 'pipe' });
  let err = '';
  transport.stderr.on('data', (d) => { err += d.toString(); });
  const client = new Client({ name: 'mirevo-e2e', version: '1.0.0' });
  await client.connect(transport);
  const port = async () => {
    for (let i = 0; i < 100; i++) {
      const m = err.match(/http:\/\/127\.0\.0\.1:(\d+)/);
      if (m) return Number(m[1]);
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error(`no dashboard banner on stderr: ${err}`);
  };
  return { client, transport, stderr: () => err, port, close: () => client.close() };
}

// The text of a tool result's first content item.
export function textOf(result) {
  return result.content?.[0]?.text;
}

// Runs the binary, writes the chunks to its input exactly as given, closes
// it and collects everything. Resolves to { code, stdoutLines, stdout, stderr }.
// The input closes after keepOpenMs, or once `answers` lines have come out
// (an ending halts control actions still under way and answers none).
export function rawBytes(chunks, extra = {}, { keepOpenMs = 0, answers = 0 } = {}) {
  return new Promise((resolve, reject) => {
    const p = spawn(BIN, [], { env: serverEnv(extra), stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const close = () => { if (!p.stdin.writableEnded) p.stdin.end(); };
    p.stdout.on('data', (d) => {
      out += d.toString();
      if (answers && out.split('\n').length - 1 >= answers) close();
    });
    p.stderr.on('data', (d) => { err += d.toString(); });
    p.on('error', reject);
    // A program that ends before taking all its input (refusing a setting,
    // say) is what some tests look for: a write that meets the closed pipe is
    // not the test's failure.
    p.stdin.on('error', () => {});
    p.on('close', (code) => resolve({ code, stdoutLines: out.split('\n').filter((l) => l !== ''), stdout: out, stderr: err }));
    for (const c of chunks) p.stdin.write(c);
    if (!answers) setTimeout(close, keepOpenMs);
  });
}

// The same for whole lines; a missing line end is added.
export function rawSession(lines, extra = {}, opts = {}) {
  return rawBytes(lines.map((l) => (l.endsWith('\n') ? l : l + '\n')), extra, opts);
}

// Posts one switch action to a dashboard, as its page does.
export function postControl(port, action) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/control' }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`status ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end(JSON.stringify({ action }));
  });
}

export const INIT = JSON.stringify({
  jsonrpc: '2.0', id: 0, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});
export const INITIALIZED = JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' });

export function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

export function pointerLocation() {
  const out = xdotool('getmouselocation', '--shell');
  const v = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y) };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The binary under a raw client that stays connected: send() writes one
// message, answer(id) waits for the response to that id, exited resolves to
// { code, signal, at } (at: when, by performance.now()).
export function startRaw(extra = {}) {
  const proc = spawn(BIN, [], { env: serverEnv(extra), stdio: ['pipe', 'pipe', 'pipe'] });
  const messages = [];
  let err = '';
  let buf = '';
  proc.stdout.on('data', (d) => {
    buf += d.toString();
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      messages.push(JSON.parse(buf.slice(0, nl)));
      buf = buf.slice(nl + 1);
    }
  });
  proc.stderr.on('data', (d) => { err += d.toString(); });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal, at: performance.now() })));
  const send = (msg) => proc.stdin.write(JSON.stringify(msg) + '\n');
  const answer = async (id, ms = 5000) => {
    const end = Date.now() + ms;
    for (;;) {
      const m = messages.find((x) => x.id === id);
      if (m) return m;
      if (Date.now() > end) return undefined;
      await sleep(5);
    }
  };
  // A backend that starts a desktop session (GNOME's) may take seconds on a
  // busy machine before the dashboard is up.
  const port = async () => {
    for (let i = 0; i < 1000; i++) {
      const m = err.match(/http:\/\/127\.0\.0\.1:(\d+)/);
      if (m) return Number(m[1]);
      await sleep(10);
    }
    throw new Error(`no dashboard banner on stderr: ${err}`);
  };
  send(JSON.parse(INIT));
  send(JSON.parse(INITIALIZED));
  return { proc, messages, send, answer, port, exited, stderr: () => err };
}

// Puts tests/tools/xpattern's image ('blocks', 'desktop', 'photo') over the
// whole screen. Resolves once it shows, to { fill(x, y, w, h, 'rrggbb'),
// scroll(rows), close() }: fill paints a rectangle and scroll moves the
// image, each resolving once the server drew it.
export function startPattern(mode) {
  const p = spawn(`${TOOLS}/xpattern`, [mode], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let wake = () => {};
  let exited = null;
  createInterface({ input: p.stdout }).on('line', (l) => { lines.push(l); wake(); });
  p.on('exit', (code) => { exited = code; wake(); });
  const nextLine = async () => {
    while (!lines.length) {
      if (exited !== null) throw new Error(`xpattern exited ${exited}`);
      await new Promise((r) => { wake = r; });
    }
    return lines.shift();
  };
  return (async () => {
    const ready = await nextLine();
    if (!ready.startsWith('ready')) throw new Error(`xpattern: ${ready}`);
    return {
      async fill(x, y, w, h, rgb) {
        p.stdin.write(`fill ${x} ${y} ${w} ${h} ${rgb}\n`);
        const l = await nextLine();
        if (l !== 'filled') throw new Error(`xpattern: ${l}`);
      },
      // Draws the image again moved up by `rows` (0: as it started).
      async scroll(rows) {
        p.stdin.write(`scroll ${rows}\n`);
        const l = await nextLine();
        if (l !== 'scrolled') throw new Error(`xpattern: ${l}`);
      },
      close() { p.stdin.end(); },
    };
  })();
}
