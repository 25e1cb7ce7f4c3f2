// GNOME's frame stream against a PipeWire producer whose frames carry damage
// metadata (tests/pipewire/stream_damage.cpp): the mutter here (43) sends
// none, newer ones do. Runs on the private PipeWire and WirePlumber that the
// headless mutter of the Wayland tests comes with.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { TOOLS } from './lib.mjs';
import { have, startMutter } from './compositors.mjs';

const TOOL = join(TOOLS, 'stream_damage');

test('frames with damage: only the damaged rows are compared, and what the damage cannot vouch for is compared in full',
  { skip: (!have('mutter', 'pipewire', 'wireplumber', 'dbus-daemon') && 'no mutter here') ||
    (!existsSync(TOOL) && 'stream_damage not built (no PipeWire headers)') }, async () => {
    const compositor = await startMutter(1);
    try {
      const r = spawnSync(TOOL, [], {
        env: { PATH: process.env.PATH, ...compositor.env }, encoding: 'utf8', timeout: 30000,
      });
      const lines = r.stdout.trim().split('\n');
      assert.deepEqual(lines.filter((l) => !l.startsWith('ok ')), [], r.stdout + r.stderr);
      assert.equal(r.status, 0, r.stdout + r.stderr);
      assert.equal(lines.length, 15, r.stdout);
    } finally {
      await compositor.stop();
    }
  });
