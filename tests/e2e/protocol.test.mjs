// The MCP front end of the real binary: the SDK client's handshake and tool
// list, protocol errors over raw lines, the size limit, end of input, and
// refused settings at start. Every line on stdout must be a JSON-RPC message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { INIT, INITIALIZED, rawBytes, rawSession, startClient } from './lib.mjs';

const int = { type: 'integer' };
const str = { type: 'string' };
const xy = { x: int, y: int };

// The eleven tools as the client must see them, in registration order.
const EXPECTED_TOOLS = [
  ['screenshot', '지금 화면을 캡처해 PNG 이미지로 반환한다.\n이후 click/move 등의 x,y 좌표는 **이 이미지의 픽셀 좌표**를 그대로 쓰면 된다.', {}],
  ['screen_size', '스크린샷 픽셀 크기 / 논리 좌표 크기 / 스케일 배율을 반환.', {}],
  ['cursor_position', '현재 마우스 커서 위치(스크린샷 픽셀 기준 및 논리 좌표).', {}],
  ['move_mouse', '마우스를 화면의 (x,y) 픽셀로 이동(스크린샷 좌표 기준).', xy],
  ['click', '(x,y) 픽셀을 클릭. button: left/right/middle.', { ...xy, button: { type: 'string', default: 'left' } }],
  ['double_click', '(x,y) 픽셀을 더블클릭.', xy],
  ['right_click', '(x,y) 픽셀을 우클릭.', xy],
  ['drag', '(x1,y1)에서 (x2,y2)로 드래그.', { x1: int, y1: int, x2: int, y2: int }],
  ['type_text', '현재 포커스된 곳에 문자열을 타이핑(영문/기호 위주).', { text: str }],
  ['press_key', "키 입력. 예: 'enter', 'esc', 'tab', 'cmd+space', 'ctrl+c'. 조합은 '+'로 연결.", { keys: str }],
  ['scroll', '세로 스크롤. 양수=위, 음수=아래.', { amount: int }],
];

function expectedSchema(properties) {
  const required = Object.entries(properties).filter(([, p]) => !('default' in p)).map(([n]) => n);
  return { type: 'object', properties, ...(required.length ? { required } : {}), additionalProperties: false };
}

// Parses every stdout line as JSON-RPC 2.0 and indexes the answers by id.
function parseLines(stdoutLines) {
  const byId = new Map();
  const all = stdoutLines.map((line) => {
    const msg = JSON.parse(line);
    assert.equal(msg.jsonrpc, '2.0', line);
    assert.ok('id' in msg, line);
    assert.notEqual('result' in msg, 'error' in msg, line);
    return msg;
  });
  for (const m of all) if (m.id !== null) byId.set(m.id, m);
  return { all, byId, nullIds: all.filter((m) => m.id === null) };
}


const req = (id, method, params) => JSON.stringify({ jsonrpc: '2.0', id, method, ...(params ? { params } : {}) });

test('the SDK client initializes and lists the tools with their declared schemas', async () => {
  const s = await startClient();
  try {
    assert.deepEqual(s.client.getServerVersion(), { name: 'mirevo', version: '0.1.0' });
    assert.deepEqual(s.client.getServerCapabilities(), { tools: {} });
    assert.equal(s.client.getInstructions(), undefined);
    assert.deepEqual(await s.client.ping(), {});

    const { tools } = await s.client.listTools();
    const byName = new Map(tools.map((t) => [t.name, t]));
    for (const [name, description, properties] of EXPECTED_TOOLS) {
      const t = byName.get(name);
      assert.ok(t, `tool ${name} is listed`);
      assert.equal(t.description, description, name);
      assert.deepEqual(t.inputSchema, expectedSchema(properties), name);
      assert.deepEqual(Object.keys(t.inputSchema.properties), Object.keys(properties), `${name}: parameter order`);
    }
    assert.deepEqual(tools.map((t) => t.name), EXPECTED_TOOLS.map(([n]) => n));
    const optional = tools.flatMap((t) => Object.entries(t.inputSchema.properties)
      .filter(([p]) => !(t.inputSchema.required ?? []).includes(p)).map(([p]) => `${t.name}.${p}`));
    assert.deepEqual(optional, ['click.button']);
  } finally {
    await s.close();
  }
});

test('a raw session answers protocol errors and goes on, and stdout holds only JSON-RPC', async () => {
  const { code, stdoutLines } = await rawSession([
    INIT,
    INITIALIZED,
    'this is not json',
    JSON.stringify([{ jsonrpc: '2.0', id: 90, method: 'ping' }]),
    '42',
    JSON.stringify({ id: 'no-version', method: 'ping' }),
    req('d', 'server/discover'),
    JSON.stringify({ jsonrpc: '2.0', method: 'server/discover' }),  // a notification: no answer
    req('u', 'tools/call', { name: 'no_such_tool', arguments: {} }),
    req('args', 'tools/call', { name: 'move_mouse', arguments: { x: '683', y: 1.5, z: 1 } }),
    req('extra', 'tools/call', { name: 'screen_size', arguments: { verbose: 1 } }),
    '{"jsonrpc":"2.0","id":12345678901234567890.50,"method":"ping"}',
    req('size', 'tools/call', { name: 'screen_size', arguments: {} }),
    req('shot', 'tools/call', { name: 'screenshot' }),
    req('last', 'ping'),
  ]);
  assert.equal(code, 0);
  const { all, byId, nullIds } = parseLines(stdoutLines);
  assert.equal(all.length, 13, stdoutLines.join('\n').slice(0, 2000));

  assert.equal(byId.get(0).result.protocolVersion, '2025-06-18');
  assert.deepEqual(nullIds.map((m) => m.error.code), [-32700, -32600, -32600]);
  assert.equal(byId.get('no-version').error.code, -32600);
  assert.equal(byId.get('d').error.code, -32601);
  assert.equal(byId.get('u').error.code, -32602);

  const refused = byId.get('args').result;
  assert.equal(refused.isError, true);
  for (const word of ["'x'", "'y'", "'z'", 'integer']) assert.ok(refused.content[0].text.includes(word), refused.content[0].text);
  assert.equal(byId.get('extra').result.isError, true);
  assert.ok(byId.get('extra').result.content[0].text.includes("'verbose'"));

  // A large fractional id comes back spelled as it was sent.
  assert.ok(stdoutLines.some((l) => l.startsWith('{"jsonrpc":"2.0","id":12345678901234567890.50,"result":{}')));
  assert.ok(byId.has('size') && byId.has('shot'));
  assert.deepEqual(byId.get('last').result, {});
});

test('invalid UTF-8 is a parse error and the session goes on', async () => {
  const bad = Buffer.concat([Buffer.from('{"jsonrpc":"2.0","id":1,"method":"p'), Buffer.from([0xff, 0xfe]), Buffer.from('ng"}\n')]);
  const { code, stdoutLines } = await rawBytes([bad, req(2, 'ping') + '\r\n']);
  assert.equal(code, 0);
  const { all } = parseLines(stdoutLines);
  assert.equal(all.length, 2);
  assert.equal(all[0].id, null);
  assert.equal(all[0].error.code, -32700);
  assert.deepEqual(all[1], { jsonrpc: '2.0', id: 2, result: {} });
});

test('a 17 MiB line is refused without ending the session', async () => {
  const huge = `{"jsonrpc":"2.0","id":"huge","method":"ping","params":{"pad":"${'a'.repeat(17 * 1024 * 1024)}"}}`;
  const { code, stdoutLines } = await rawSession([INIT, huge, req('after', 'ping')]);
  assert.equal(code, 0);
  const { all, byId } = parseLines(stdoutLines);
  assert.equal(all.length, 3);
  assert.equal(all[1].id, null);
  assert.equal(all[1].error.code, -32600);
  assert.deepEqual(byId.get('after').result, {});
});

test('end of input ends the program with status 0', { timeout: 20000 }, async () => {
  // The last line has no newline: it still counts.
  const { code, stdoutLines } = await rawBytes([INIT + '\n', req('tail', 'ping')]);
  assert.equal(code, 0);
  const { byId } = parseLines(stdoutLines);
  assert.deepEqual(byId.get('tail').result, {});
  // And with no input at all.
  assert.equal((await rawBytes([])).code, 0);
});

test('a setting that is not a usable whole number stops the program before MCP starts, saying why in Korean', async () => {
  const notWhole = ['', ' ', '1e6', '5x', '0x10', '1_000', '1.0', '+', '+-5', '٥'];
  const cases = [
    ...['MIREVO_TARGET_W', 'MIREVO_PORT', 'MIREVO_MAX_RESULT_BYTES'].flatMap((name) => notWhole.map((v) => [name, v])),
    ['MIREVO_TARGET_W', '0'],
    ['MIREVO_TARGET_W', '-5'],
    ['MIREVO_PORT', '70000'],
    ['MIREVO_PORT', '-1'],
    ['MIREVO_MAX_RESULT_BYTES', '-1'],
    ['MIREVO_MAX_RESULT_BYTES', '1MB'],
    ['MIREVO_MAX_RESULT_BYTES', '100'],
  ];
  for (const [name, value] of cases) {
    const { code, stdout, stderr } = await rawSession([INIT], { [name]: value });
    const what = `${name}=${JSON.stringify(value)}`;
    assert.notEqual(code, 0, what);
    assert.equal(stdout, '', what);
    assert.ok(stderr.includes(name), `${what}: stderr names the variable: ${stderr}`);
    assert.match(stderr, /[가-힣]/, `${what}: the error is Korean: ${stderr}`);
  }
});

test('every setting is read one way: a sign and white space around the number are fine', async () => {
  const cases = [
    ['MIREVO_TARGET_W', ' 1366'], ['MIREVO_TARGET_W', '+800'], ['MIREVO_TARGET_W', '1000 '],
    ['MIREVO_PORT', ' 0'], ['MIREVO_PORT', '+0'], ['MIREVO_PORT', '\t0\n'],
    ['MIREVO_MAX_RESULT_BYTES', ' 5000000'], ['MIREVO_MAX_RESULT_BYTES', '+1000000'],
    ['MIREVO_MAX_RESULT_BYTES', '1000000 '], ['MIREVO_MAX_RESULT_BYTES', ' -0 '],
  ];
  for (const [name, value] of cases) {
    const { code, stdoutLines, stderr } = await rawSession([INIT], { [name]: value }, { answers: 1 });
    const what = `${name}=${JSON.stringify(value)}`;
    assert.equal(code, 0, `${what}: ${stderr}`);
    assert.equal(JSON.parse(stdoutLines[0]).result.serverInfo.name, 'mirevo', what);
  }
});
