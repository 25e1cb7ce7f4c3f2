// The MCP Bundle that scripts/bundle.sh packs (MIREVO_BUNDLE), taken as a
// desktop chat app takes it: unpacked by the official MCPB tool into a
// folder of its own, started from its manifest's entry point with the
// user_config defaults put into its environment, and driven by the SDK client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync, spawnSync } from 'node:child_process';
import http from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { serverEnv } from './lib.mjs';

const BUNDLE = process.env.MIREVO_BUNDLE;
const MCPB = new URL('./node_modules/.bin/mcpb', import.meta.url).pathname;
const PAGE = new URL('../../static/index.html', import.meta.url).pathname;

function mcpb(...args) {
  const r = spawnSync(MCPB, args, { encoding: 'utf8' });
  return { status: r.status, out: (r.stdout ?? '') + (r.stderr ?? '') };
}

function get(port, path) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path, agent: false }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    }).on('error', reject);
  });
}

// Unpacks the bundle into a fresh folder; gives the folder and its manifest.
function unpacked() {
  const dir = mkdtempSync(join(tmpdir(), 'mirevo-bundle-'));
  const r = mcpb('unpack', BUNDLE, dir);
  assert.equal(r.status, 0, r.out);
  return { dir, manifest: JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8')) };
}

// What an app substitutes in mcp_config: the folder, and each user_config
// value (here its default, as a person who changed nothing has it).
function substitute(text, dir, userConfig) {
  return text.replaceAll('${__dirname}', dir).replace(/\$\{user_config\.([A-Za-z0-9_]+)\}/g, (_, key) => {
    assert.ok(key in userConfig, `mcp_config names user_config.${key}, which the manifest does not declare`);
    assert.ok('default' in userConfig[key], `user_config.${key} has no default`);
    return String(userConfig[key].default);
  });
}

test('the MCPB tool validates the bundle and packs its contents again; server.json lists it', async (t) => {
  if (!BUNDLE || !existsSync(BUNDLE)) return t.skip('no bundle packed (MIREVO_BUNDLE)');
  const { dir, manifest } = unpacked();
  try {
    const valid = mcpb('validate', join(dir, 'manifest.json'));
    assert.equal(valid.status, 0, valid.out);
    assert.match(valid.out, /Manifest schema validation passes/);
    const again = mcpb('pack', dir, join(dir, '..', `${basename(dir)}.mcpb`));
    rmSync(join(dir, '..', `${basename(dir)}.mcpb`), { force: true });
    assert.equal(again.status, 0, again.out);

    assert.equal(manifest.manifest_version, '0.3');
    assert.equal(manifest.name, 'mirevo');
    assert.equal(manifest.server.type, 'binary');
    assert.deepEqual(manifest.compatibility.platforms, [process.platform]);
    const entry = join(dir, manifest.server.entry_point);
    assert.ok(statSync(entry).mode & 0o111, 'the entry point is executable once unpacked');
    assert.equal(execFileSync(entry, ['--version'], { encoding: 'utf8' }).trim(), `mirevo ${manifest.version}`);
    assert.ok(existsSync(join(dirname(entry), 'static', 'index.html')), 'the dashboard page is beside the binary');

    // The settings: each environment variable the program reads comes from
    // a user_config entry whose default is the program's own.
    const env = manifest.server.mcp_config.env;
    assert.deepEqual(Object.keys(env).sort(),
      ['MIREVO_EXTRA_TOOLS', 'MIREVO_MAX_RESULT_BYTES', 'MIREVO_PORT', 'MIREVO_TARGET_W']);
    assert.deepEqual(
      Object.fromEntries(Object.entries(env).map(([k, v]) => [k, substitute(v, dir, manifest.user_config)])),
      { MIREVO_PORT: '8787', MIREVO_TARGET_W: '1366', MIREVO_MAX_RESULT_BYTES: '1000000', MIREVO_EXTRA_TOOLS: '' },
    );

    // Korean beside English.
    const ko = JSON.parse(readFileSync(join(dir, 'mcpb-resources', 'ko-KR.json'), 'utf8'));
    assert.match(ko.description, /[가-힣]/);
    assert.doesNotMatch(manifest.description, /[가-힣]/);

    // Libraries a desktop lacks resolve inside the bundle.
    if (process.platform === 'linux') {
      const ldd = execFileSync('ldd', [entry], { encoding: 'utf8' });
      assert.doesNotMatch(ldd, /not found/, ldd);
      const ours = ldd.split('\n').filter((l) => /lib(yuv|isal|jpeg)\.so/.test(l));
      assert.ok(ours.length > 0, ldd);
      for (const line of ours) assert.ok(line.includes(dir), `from the bundle: ${line}`);
    } else if (process.platform === 'darwin') {
      const linked = execFileSync('otool', ['-L', entry], { encoding: 'utf8' });
      assert.doesNotMatch(linked, /\/opt\/homebrew\/|\/usr\/local\//, linked);
    }

    const registry = JSON.parse(readFileSync(join(dirname(BUNDLE), 'server.json'), 'utf8'));
    const listed = registry.packages.find((p) => p.identifier.endsWith('/' + basename(BUNDLE)));
    assert.ok(listed, `server.json lists ${basename(BUNDLE)}`);
    assert.equal(listed.registryType, 'mcpb');
    assert.equal(listed.fileSha256, createHash('sha256').update(readFileSync(BUNDLE)).digest('hex'));
    assert.equal(registry.version, manifest.version);
    assert.ok(registry.description.length <= 100);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the unpacked bundle starts from its manifest with the default settings and serves a session', async (t) => {
  if (!BUNDLE || !existsSync(BUNDLE)) return t.skip('no bundle packed (MIREVO_BUNDLE)');
  const { dir, manifest } = unpacked();
  try {
    const config = manifest.server.mcp_config;
    const command = substitute(config.command, dir, manifest.user_config);
    assert.equal(command, join(dir, manifest.server.entry_point));
    const args = (config.args ?? []).map((a) => substitute(a, dir, manifest.user_config));
    const env = Object.fromEntries(
      Object.entries(config.env ?? {}).map(([k, v]) => [k, substitute(v, dir, manifest.user_config)]));
    const transport = new StdioClientTransport({ command, args, env: serverEnv(env), stderr: 'pipe', cwd: tmpdir() });
    let err = '';
    transport.stderr.on('data', (d) => { err += d.toString(); });
    const client = new Client({ name: 'mirevo-e2e', version: '1.0.0' });
    await client.connect(transport);
    try {
      // What tools/list says is what the manifest says, in the same order.
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((x) => ({ name: x.name, description: x.description })), manifest.tools);
      assert.equal(tools.length, 11);
      assert.equal(client.getServerVersion().version, manifest.version);

      // On the test screen (2880 wide) the default width applies; a hosted
      // Mac without Screen Recording may refuse, saying what to turn on.
      const size = await client.callTool({ name: 'screen_size', arguments: {} });
      if (process.platform === 'linux') assert.match(size.content[0].text, /^\{'image_px': \{'w': 1366, /);
      else assert.ok(size.isError || /^\{'image_px'/.test(size.content[0].text), size.content[0].text);

      // The banner (the app's log of the server) names the dashboard, which
      // serves the page found beside the unpacked binary.
      const port = await (async () => {
        for (let i = 0; i < 500; i++) {
          const m = err.match(/http:\/\/127\.0\.0\.1:(\d+)/);
          if (m) return Number(m[1]);
          await new Promise((r) => setTimeout(r, 10));
        }
        throw new Error(`no dashboard banner on stderr: ${err}`);
      })();
      const page = await get(port, '/');
      assert.equal(page.status, 200);
      assert.equal(page.body, readFileSync(PAGE, 'utf8'));
    } finally {
      await client.close();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
