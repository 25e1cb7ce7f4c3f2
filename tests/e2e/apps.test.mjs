// What the keyboard tools type reaches real applications of every toolkit on
// every desktop: one table, desktop x application x input, each row
// asserting the exact text the application received (see apps.mjs for how
// each one reports it).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClient, textOf } from './lib.mjs';
import { Xterm, VteTerminal, FootTerminal, KonsoleTerminal, QTerminal, Zenity, QtLineEdit, ChromiumTextarea, TkText, SwingField, LibreOfficeWriter,
  KWrite, AlacrittyTerminal, onWayland, onX11 }
  from './apps.mjs';
import { WAYLAND_DESKTOPS, have } from './compositors.mjs';

const INPUTS = [
  { what: 'ASCII with shifted symbols', text: 'Hello, World! ~`!@#$%^&*()_+-={}[]|\\:";\'<>?,./ 0123456789 AZaz' },
  { what: 'Hangul', text: '안녕하세요 한국어 입력 테스트입니다' },
  { what: 'accented Latin', text: 'café déjà vu — ñ ü ß Ø Ĳ' },
  { what: 'an emoji', text: 'ok 😀👍 done' },
  { what: 'a tab', text: 'left\tright', needs: 'tabs' },
  { what: 'several lines', text: 'first line\nsecond 둘째 line', needs: 'lines' },
];
// Where an application reads remapped key codes late, a race would show:
// the same text three times, each exactly.
const RACE = { what: 'ten Hangul syllables, three times in a row', text: '가나다라마바사아자차' };

// One column per desktop: the X server of the tests with terminals, GTK,
// Qt, KDE's editor, a browser, Tk, Java and LibreOffice; each Wayland backend on its compositor with a VTE
// terminal, GTK and Qt running natively.
const DESKTOPS = [
  { name: 'x11', apps: [Xterm, Zenity, QtLineEdit, ChromiumTextarea, TkText, SwingField,
    () => new LibreOfficeWriter('gen'), () => new LibreOfficeWriter('gtk3'), KonsoleTerminal, KWrite,
    AlacrittyTerminal] },
  ...WAYLAND_DESKTOPS.map((d) => ({ ...d, apps: [VteTerminal, Zenity, QtLineEdit, ...(d.name === 'gnome' ? [FootTerminal, KonsoleTerminal, QTerminal] : [])] })),
];

for (const desktop of DESKTOPS) {
  const skip = desktop.needs && !have(...desktop.needs) && `no ${desktop.needs.join(', ')} here`;
  for (const App of desktop.apps) {
    const app = App.prototype ? new App() : App();
    const prefix = desktop.start ? `${desktop.name}: ` : '';
    describe(`${prefix}typing into ${app.label}`, { skip }, () => {
      let server, compositor;
      const call = async (name, args) => {
        const answer = textOf(await server.client.callTool({ name, arguments: args }));
        assert.ok(!/^(오류|⛔)/.test(answer), `${name}: ${answer}`);
        return answer;
      };

      before(async () => {
        let env = {};
        if (desktop.start) {
          compositor = await desktop.start(1);
          env = { ...compositor.env, MIREVO_BACKEND: desktop.name };
          onWayland(compositor.env);
        }
        await app.start();
        server = await startClient(env);
      });
      after(async () => {
        await server?.close();
        await app.close();
        await compositor?.stop();
        onX11();
      });

      for (const input of INPUTS.filter((i) => !i.needs || app[i.needs])) {
        // An application that cannot take a character as a key: the tool
        // says which, and nothing of the text is typed.
        if (input.what === 'an emoji' && app.refusesAstral) {
          test(`${input.what}: refused, nothing typed`, async () => {
            await app.focus();
            const answer = textOf(await server.client.callTool({ name: 'type_text', arguments: { text: input.text } }));
            assert.match(answer, /^오류: 입력할 수 없는 문자가 있습니다: U\+1F600\(4번째 문자\)는 U\+FFFF를 넘는 문자라/);
            assert.match(answer, app.refusesAstral);
            assert.equal(await app.submit(call), '');
          });
          continue;
        }
        // A window the server cannot place: what the layout lacks is
        // refused, and nothing reaches the shell (the next line arrives whole).
        if (app.refusesBeyondLayout && /[^\x00-\x7f]/u.test(input.text)) {
          test(`${input.what}: refused, nothing typed`, async () => {
            await app.focus?.();
            const answer = textOf(await server.client.callTool({ name: 'type_text', arguments: { text: input.text } }));
            assert.match(answer, /^오류: 입력할 수 없는 문자가 있습니다: U\+[0-9A-F]{4,}\(\d+번째 문자\)는 키보드 배치에 없는 문자인데, /);
            assert.match(answer, app.refusesBeyondLayout);
            assert.equal(await app.receive(call, 'after'), 'after');
          });
          continue;
        }
        test(input.what, async () => {
          assert.equal(await app.receive(call, input.text, input.text), input.text);
        });
      }
      if (app.race) {
        test(RACE.what, async () => {
          for (let run = 0; run < 3; run++) assert.equal(await app.receive(call, RACE.text, RACE.text), RACE.text, `run ${run + 1}`);
        });
      }

      test('a key combination edits what was typed', async () => {
        assert.equal(await app.clearAndRetype(call), app.retyped);
      });
    });
  }
}
