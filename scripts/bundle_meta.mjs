#!/usr/bin/env node
// Writes what scripts/bundle.sh packs and publishes beside the binary:
//
//   node scripts/bundle_meta.mjs manifest <stage dir> <tools.json> <version> <platform>
//     manifest.json of an MCP Bundle and its Korean strings
//     (mcpb-resources/ko-KR.json). The tools are the binary's own answer to
//     tools/list (`mirevo --list-tools`), so the catalogue in the source stays
//     the one place they are written.
//   node scripts/bundle_meta.mjs server-json <bundle dir> <version> <owner/repo>
//     server.json for the MCP Registry: every mirevo-<version>-*.mcpb found in
//     <bundle dir>, as a release download of <owner/repo>, with its SHA-256.
//
// No packages: plain Node, so a hosted runner needs nothing beyond node.
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

// The manifest format this writes: the current version of the MCPB manifest.
export const MANIFEST_VERSION = '0.3';

const DESCRIPTION_EN =
  'Lets an AI assistant see this desktop and work its mouse and keyboard, while you watch every action on a local dashboard and can pause or stop it at once.';
const DESCRIPTION_KO =
  'AI 비서가 이 데스크톱 화면을 보고 마우스와 키보드를 조작하게 합니다. 모든 동작은 내 컴퓨터의 감시 대시보드에서 실시간으로 보이고, 언제든 일시정지하거나 정지할 수 있습니다.';

const LONG_EN = `mirevo is a local MCP server: one native program that takes screenshots and moves the mouse and types
for the assistant, on this computer only.

**The dashboard.** At start mirevo opens a small web page on this computer (http://127.0.0.1:8787, or
another free port). Its address is written to the server's log, which the chat app keeps for each
server, as the line \`[mirevo] 감시 대시보드: http://127.0.0.1:8787\`. Open it in a browser to watch the live
screen and the log of the assistant's actions, and to pause, resume or stop it at once.

**Permissions on a Mac.** Turn the chat app on under System Settings → Privacy & Security → Screen & System
Audio Recording and → Accessibility, then quit and reopen the app.

**Systems.** macOS 14 or later; Linux with glibc 2.36 or later (Debian 12, Ubuntu 23.04 and newer) on X11,
GNOME or a wlroots compositor (sway, Hyprland); Windows is not supported yet.`;

const LONG_KO = `mirevo는 이 컴퓨터에서만 동작하는 MCP 서버입니다. AI 비서를 위해 화면을 캡처하고 마우스를 움직이고 키보드를 입력합니다.

**감시 대시보드.** 시작하면 이 컴퓨터에만 열리는 웹 페이지(http://127.0.0.1:8787, 사용 중이면 다른 빈 포트)를
띄웁니다. 그 주소는 채팅 앱이 서버마다 남기는 로그에 \`[mirevo] 감시 대시보드: http://127.0.0.1:8787\` 줄로 적힙니다.
브라우저로 열면 실시간 화면과 비서의 동작 기록이 보이고, 언제든 일시정지·재개·정지할 수 있습니다.

**Mac 권한.** 시스템 설정 → 개인정보 보호 및 보안 → 화면 및 시스템 오디오 녹음, 그리고 → 손쉬운 사용에서 채팅 앱을
켠 뒤, 앱을 종료하고 다시 여세요.

**지원 시스템.** macOS 14 이상. Linux는 glibc 2.36 이상(Debian 12, Ubuntu 23.04 이후)의 X11, GNOME,
wlroots 컴포지터(sway, Hyprland). Windows는 아직 지원하지 않습니다.`;

// The settings a person may want, each one environment variable the program
// reads at start. The defaults are the program's own.
export const USER_CONFIG = {
  screenshot_width: {
    env: 'MIREVO_TARGET_W',
    type: 'number',
    title: 'Screenshot width (스크린샷 너비)',
    description:
      'Width in pixels of the screenshots the assistant gets; wider screens are scaled down to it. 비서가 받는 스크린샷의 너비(픽셀). 화면이 더 넓으면 이 너비로 줄입니다.',
    default: 1366,
    min: 320,
    max: 7680,
  },
  max_result_bytes: {
    env: 'MIREVO_MAX_RESULT_BYTES',
    type: 'number',
    title: 'Largest tool result in bytes (도구 결과 최대 크기)',
    description:
      'Screenshots larger than this go out as JPEG; 0 means no limit. Chat apps refuse results over 1 MB. 이보다 큰 스크린샷은 JPEG로 보냅니다. 0이면 제한 없음.',
    default: 1000000,
    min: 0,
    max: 100000000,
  },
  dashboard_port: {
    env: 'MIREVO_PORT',
    type: 'number',
    title: 'Dashboard port (대시보드 포트)',
    description:
      'Port of the dashboard on 127.0.0.1; when it is taken the system picks a free one, and the log names it. 127.0.0.1의 대시보드 포트. 사용 중이면 빈 포트를 쓰고 로그에 그 주소를 적습니다.',
    default: 8787,
    min: 0,
    max: 65535,
  },
  extra_tools: {
    env: 'MIREVO_EXTRA_TOOLS',
    type: 'string',
    title: 'Extra tools (추가 도구)',
    description:
      'Empty for the eleven tools alone; "zoom", "elements" (comma-separated) or "all" adds a zoomed view of a region and the accessibility elements of the focused window. 비워 두면 기본 도구 11개만 씁니다. "zoom", "elements"(쉼표로 구분) 또는 "all"을 적으면 영역 확대와 포커스된 창의 접근성 요소 도구를 더합니다.',
    default: '',
  },
};

// The executable inside a bundle, per platform (a Mac bundle's is universal
// when the build was).
export function entryPoint(platform) {
  return platform === 'win32' ? 'server/mirevo.exe' : 'server/mirevo';
}

export function manifestFor(tools, version, platform) {
  const env = {};
  const userConfig = {};
  for (const [key, { env: name, ...option }] of Object.entries(USER_CONFIG)) {
    env[name] = `\${user_config.${key}}`;
    userConfig[key] = option;
  }
  return {
    manifest_version: MANIFEST_VERSION,
    name: 'mirevo',
    display_name: 'mirevo — desktop control',
    version,
    description: DESCRIPTION_EN,
    long_description: LONG_EN,
    author: { name: 'mirevo developers' },
    localization: { resources: 'mcpb-resources/${locale}.json', default_locale: 'en-US' },
    server: {
      type: 'binary',
      entry_point: entryPoint(platform),
      mcp_config: {
        command: '${__dirname}/server/mirevo',
        args: [],
        env,
        platform_overrides: { win32: { command: '${__dirname}/server/mirevo.exe' } },
      },
    },
    tools: tools.map((t) => ({ name: t.name, description: t.description })),
    tools_generated: false,
    keywords: ['desktop', 'screenshot', 'mouse', 'keyboard', 'automation', 'computer use', 'dashboard'],
    compatibility: { platforms: [platform] },
    user_config: userConfig,
  };
}

// The Korean strings: overrides of the manifest's own, which are English.
export const KOREAN = { display_name: 'mirevo — 데스크톱 제어', description: DESCRIPTION_KO, long_description: LONG_KO };

// One line for the registry (at most 100 characters there).
const REGISTRY_DESCRIPTION = 'Lets an AI assistant see and work this desktop, watched and stoppable from a local dashboard';

function writeJson(path, value) {
  writeFileSync(path, JSON.stringify(value, null, 2) + '\n');
}

function writeManifest(stage, toolsFile, version, platform) {
  const listed = JSON.parse(readFileSync(toolsFile, 'utf8'));
  if (!Array.isArray(listed.tools) || listed.tools.length === 0) throw new Error(`${toolsFile}: no tools`);
  writeJson(join(stage, 'manifest.json'), manifestFor(listed.tools, version, platform));
  mkdirSync(join(stage, 'mcpb-resources'), { recursive: true });
  writeJson(join(stage, 'mcpb-resources', 'ko-KR.json'), KOREAN);
}

// mirevo-<version>-<platform>-<arch>.mcpb, as bundle.sh names them.
export function bundlesIn(dir, version) {
  const pattern = new RegExp(`^mirevo-${version.replace(/\./g, '\\.')}-(darwin|linux|win32)-[a-z0-9_]+\\.mcpb$`);
  return readdirSync(dir).filter((f) => pattern.test(f)).sort();
}

export function serverJson(dir, version, repo) {
  if (REGISTRY_DESCRIPTION.length > 100) throw new Error('registry description longer than 100 characters');
  const envVars = Object.values(USER_CONFIG).map((o) => ({
    name: o.env,
    description: o.description,
    isRequired: false,
    format: o.type === 'number' ? 'number' : 'string',
    default: String(o.default),
  }));
  const packages = bundlesIn(dir, version).map((file) => ({
    registryType: 'mcpb',
    identifier: `https://github.com/${repo}/releases/download/v${version}/${file}`,
    version,
    fileSha256: createHash('sha256').update(readFileSync(join(dir, file))).digest('hex'),
    transport: { type: 'stdio' },
    environmentVariables: envVars,
  }));
  if (packages.length === 0) throw new Error(`no mirevo-${version}-*.mcpb in ${dir}`);
  const [owner, name] = repo.split('/');
  return {
    $schema: 'https://static.modelcontextprotocol.io/schemas/2025-12-11/server.schema.json',
    name: `io.github.${owner}/${name}`,
    title: 'mirevo',
    description: REGISTRY_DESCRIPTION,
    version,
    repository: { url: `https://github.com/${repo}`, source: 'github' },
    packages,
  };
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const [what, ...rest] = process.argv.slice(2);
  if (what === 'manifest' && rest.length === 4) {
    writeManifest(...rest);
  } else if (what === 'server-json' && rest.length === 3) {
    const [dir, version, repo] = rest;
    writeJson(join(dir, 'server.json'), serverJson(dir, version, repo));
  } else {
    console.error('usage: bundle_meta.mjs manifest <stage> <tools.json> <version> <platform>\n' +
      '       bundle_meta.mjs server-json <bundle dir> <version> <owner/repo>');
    process.exit(2);
  }
}
