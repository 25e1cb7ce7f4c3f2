// The GTK 3 probe window of the Wayland tests (gtk_probe.py) on the
// compositor that `env` reaches: the oracle for input (pointer and key events
// as GTK delivered them, the text its view holds) and a known picture.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { sleep } from './lib.mjs';

const HERE = new URL('.', import.meta.url).pathname;

export class Probe {
  constructor(env) {
    this.proc = spawn('/usr/bin/python3', [join(HERE, 'gtk_probe.py')],
      { env: { ...process.env, ...env, GDK_BACKEND: 'wayland' }, stdio: ['pipe', 'pipe', 'ignore'] });
    this.events = [];
    this.replies = [];
    this.ready = new Promise((resolve) => {
      createInterface({ input: this.proc.stdout }).on('line', (line) => {
        const m = JSON.parse(line);
        if (m.type === 'ready') resolve(m);
        else if (m.type === 'text' || m.type === 'cleared') this.replies.push(m);
        else this.events.push(m);
      });
    });
  }
  async ask(cmd, type) {
    this.proc.stdin.write(cmd + '\n');
    for (let i = 0; i < 300; i++) {
      const at = this.replies.findIndex((r) => r.type === type);
      if (at >= 0) return this.replies.splice(at, 1)[0];
      await sleep(10);
    }
    throw new Error(`probe never answered ${cmd}`);
  }
  async holding(want) {
    let have;
    for (let i = 0; i < 150 && (have = (await this.ask('text', 'text')).text) !== want; i++) await sleep(20);
    return have;
  }
  async until(pred, what) {
    for (let i = 0; i < 150; i++) {
      if (pred(this.events)) return;
      await sleep(20);
    }
    assert.fail(`probe never saw ${what}: ${JSON.stringify(this.events.slice(-5))}`);
  }
  // What the window holds down now, from the events it got: buttons pressed
  // and not released, and keys likewise (by their hardware code: a key
  // pressed as Meta_L may come back up as Alt_L once Shift is gone).
  held() {
    const buttons = new Map();
    const keys = new Set();
    for (const e of this.events) {
      if (e.type === 'press') buttons.set(e.button, (buttons.get(e.button) ?? 0) + 1);
      else if (e.type === 'release') buttons.set(e.button, (buttons.get(e.button) ?? 0) - 1);
      else if (e.type === 'key' && e.down) keys.add(e.code);
      else if (e.type === 'key') keys.delete(e.code);
    }
    return { buttons: [...buttons].filter(([, n]) => n > 0).map(([b]) => b), keys: [...keys] };
  }
  close() {
    this.proc.stdin.end();
    return new Promise((r) => this.proc.once('exit', r));
  }
}
