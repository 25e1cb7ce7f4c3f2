// What the keyboard tools type reaches real applications of every toolkit:
// one table, application x input, each row asserting the exact text the
// application received (see apps.mjs for how each one reports it).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClient, textOf } from './lib.mjs';
import { Xterm, Zenity, QtLineEdit, ChromiumTextarea, TkText } from './apps.mjs';

const INPUTS = [
  { what: 'ASCII with shifted symbols', text: 'Hello, World! ~`!@#$%^&*()_+-={}[]|\\:";\'<>?,./ 0123456789 AZaz' },
  { what: 'Hangul', text: '안녕하세요 한국어 입력 테스트입니다' },
  { what: 'accented Latin', text: 'café déjà vu — ñ ü ß Ø Ĳ' },
  { what: 'an emoji', text: 'ok 😀👍 done' },
  { what: 'a tab', text: 'left\tright', needs: 'tabs' },
  { what: 'several lines', text: 'first line\nsecond 둘째 line', needs: 'lines' },
];

for (const App of [Xterm, Zenity, QtLineEdit, ChromiumTextarea, TkText]) {
  const app = new App();
  describe(`typing into ${app.label}`, () => {
    let server;
    const call = async (name, args) => {
      const answer = textOf(await server.client.callTool({ name, arguments: args }));
      assert.ok(!/^(오류|⛔)/.test(answer), `${name}: ${answer}`);
      return answer;
    };

    before(async () => {
      await app.start();
      server = await startClient();
    });
    after(async () => {
      await server?.close();
      await app.close();
    });

    for (const input of INPUTS.filter((i) => !i.needs || app[i.needs])) {
      test(input.what, async () => {
        assert.equal(await app.receive(call, input.text, input.text), input.text);
      });
    }

    test('a key combination edits what was typed', async () => {
      assert.equal(await app.clearAndRetype(call), app.retyped);
    });
  });
}
