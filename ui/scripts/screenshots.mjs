#!/usr/bin/env node
// Serves the built interface (ui/dist) with the window's content security policy, opens it in the
// system's Chromium with the mock command bridge injected, and saves one screenshot per state and
// window size into test-results/. Exits non-zero when the page reports a policy violation or an
// error, when a text misses its contrast or is cut off, or when a control the user is about to
// click again moves (see legibility.mjs and `steady` below).
//
// Chromium is Debian's /usr/bin/chromium (or $CHROMIUM); no browser is ever downloaded.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { FLAG_HOST } from '../src/config.js';
import { HIDE_TEXT_CSS, inspectPage } from './legibility.mjs';
import { ACCOUNT_STATES } from './account-states.mjs';
import { CONNECTION_STATES } from './connection-states.mjs';

const uiDir = fileURLToPath(new URL('..', import.meta.url));
const distDir = join(uiDir, 'dist');
const outDir = join(uiDir, 'test-results');
const browserPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'application/font-woff',
};

function basePolicy() {
  return [
    "default-src 'self'",
    `img-src 'self' asset: http://asset.localhost ${FLAG_HOST} data:`,
    "style-src 'self' 'unsafe-inline'",
    "connect-src 'self' ipc: http://ipc.localhost",
  ].join('; ');
}

// The page's policy as the shell composes it: the configured directives plus script-src with
// 'self' and the hash of the one script module.
function pagePolicy() {
  const html = readFileSync(join(distDir, 'index.html'), 'utf8');
  const script = /<script[^>]+src="([^"]+)"/.exec(html)?.[1];
  if (!script) throw new Error('dist/index.html names no script');
  const digest = createHash('sha256').update(readFileSync(join(distDir, script))).digest('base64');
  return `${basePolicy()}; script-src 'self' 'sha256-${digest}'`;
}

function startServer(policy) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    let file = normalize(join(distDir, path));
    if (!file.startsWith(distDir + sep) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(distDir, 'index.html');
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type };
    if (type === 'text/html') headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A 1 × 1 PNG standing in for the outside flag host, which is not reachable from here.
const FLAG_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

function watchViolations() {
  globalThis.__policyViolations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    globalThis.__policyViolations.push(`${event.violatedDirective} blocked ${event.blockedURI || 'inline'}`);
  });
}

// The window's usual size, and the smallest it allows, where the layout changes and text sits
// lowest on the background. A state's file name ends in the width when it is not the first.
const VIEWPORTS = [
  { width: 840, height: 780, suffix: '' },
  { width: 760, height: 640, suffix: '-760' },
];

const signInButton = (page) => page.getByRole('button', { name: 'Sign In' });
const reachCodeStep = async (page) => {
  await page.getByLabel('Email Address').fill('alex@example.com');
  await page.getByLabel('Password', { exact: true }).fill('correct horse');
  await signInButton(page).click();
};
const signInControls = [
  signInButton,
  (page) => page.getByRole('button', { name: 'Forgot password?' }),
  (page) => page.getByLabel('Password', { exact: true }),
];

// Each state: the mock scenario (and `mock`, further options of the mock), what to do before
// (`prepare`) and to reach it (`drive`), the text that shows it is reached, and the controls that
// must not move between before and after (`steady`: a refusal must leave the button the user
// presses again where it was).
const STATES = [
  { name: 'loading', scenario: 'loading', text: 'Starting Harrowlyne…' },
  { name: 'elevation-checking', scenario: 'elevationChecking', text: 'Waiting for administrator approval…' },
  { name: 'elevation-declined', scenario: 'elevationDeclined', text: 'Administrator rights are required to create the VPN tunnel.' },
  { name: 'elevation-declined-no-error', scenario: 'elevationCancelled', text: 'Approve the administrator authentication prompt' },
  { name: 'signin', scenario: 'signedOut', text: 'Welcome Back' },
  {
    name: 'signin-reset',
    scenario: 'signedOut',
    async drive(page) {
      await page.getByRole('button', { name: 'Forgot password?' }).click();
      await page.getByLabel('Email Address').fill('alex@example.com');
    },
    text: 'Reset Password',
  },
  {
    name: 'signin-code',
    scenario: 'twoFactor',
    drive: reachCodeStep,
    text: "Verify It's You",
  },
  {
    name: 'signin-code-error',
    scenario: 'twoFactor',
    async prepare(page) {
      await reachCodeStep(page);
      await page.getByLabel('Verification code').fill('0000');
    },
    async drive(page) {
      await page.getByRole('button', { name: 'Verify code' }).click();
    },
    steady: [(page) => page.getByRole('button', { name: 'Verify code' }), (page) => page.getByRole('button', { name: 'Back to sign in' })],
    text: 'The verification code is invalid.',
  },
  {
    name: 'signin-error',
    scenario: 'signedOut',
    async prepare(page) {
      await page.getByLabel('Email Address').fill('alex@example.com');
      await page.getByLabel('Password', { exact: true }).fill('wrong');
    },
    async drive(page) {
      await signInButton(page).click();
    },
    steady: signInControls,
    text: 'These credentials do not match our records.',
  },
  { name: 'subscription-chooser', scenario: 'chooser', text: 'Choose a subscription' },
  { name: 'shell', scenario: 'signedIn', mock: { unread: 12 }, text: 'Unprotected' },
  {
    // A tab chosen with the keyboard: the new page's heading takes the focus, without a ring.
    name: 'shell-keyboard',
    scenario: 'signedIn',
    async drive(page) {
      await page.getByRole('button', { name: 'Settings' }).focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.title.startsWith('Settings') && document.activeElement?.tagName === 'H1');
    },
    text: 'Unprotected',
  },
  {
    // A select menu low in a dialog whose body scrolls: it opens where it fits, whole.
    name: 'schedule-location-open',
    scenario: 'signedIn',
    mock: { catalogue: 'long', schedule: true },
    async drive(page) {
      await page.getByRole('button', { name: /^Scheduled · / }).click();
      await page.getByRole('combobox', { name: 'Location' }).click();
      await page.getByRole('listbox', { name: 'Location' }).waitFor();
    },
    text: 'Schedule connect',
  },
  ...ACCOUNT_STATES,
  ...CONNECTION_STATES,
];

// Scrolls every box that scrolls vertically to its end; true when there was one.
function scrollToEnds() {
  let any = false;
  for (const el of document.querySelectorAll('*')) {
    const { overflowY } = getComputedStyle(el);
    if (/auto|scroll/.test(overflowY) && el.scrollHeight > el.clientHeight + 1) {
      el.scrollTop = el.scrollHeight;
      any = true;
    }
  }
  return any;
}

const boxOf = async (locator) => {
  const box = await locator.boundingBox();
  if (!box) throw new Error('a steady control is not shown');
  return box;
};

async function main() {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error('ui/dist is missing: run `npm run build` first');
  if (!existsSync(browserPath)) throw new Error(`no Chromium at ${browserPath}`);
  mkdirSync(outDir, { recursive: true });
  const server = await startServer(pagePolicy());
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });

  const problems = [];
  const openPage = async (scenario, mock = {}, viewport = VIEWPORTS[0]) => {
    const { width, height } = viewport;
    const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
    await context.route(`${FLAG_HOST}/**`, (route) =>
      route.fulfill({ status: 200, contentType: 'image/png', body: FLAG_PNG }),
    );
    await context.addInitScript(watchViolations);
    await context.addInitScript(installMockBridge, { ...mock, scenario });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(`page error: ${err.message}`));
    page.on('console', (msg) => {
      if (msg.type() === 'error') errors.push(`console error: ${msg.text()}`);
    });
    await page.goto(`${origin}/`);
    return { context, page, errors };
  };

  // Shoots the state, then shoots it again with every glyph transparent and measures each text
  // against that background.
  async function shootAndInspect(page, file) {
    // Colours are read once the page is still: a transition half-way would be measured, not shown.
    await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: file, animations: 'disabled' });
    const hide = await page.addStyleTag({ content: HIDE_TEXT_CSS });
    const background = await page.screenshot({ animations: 'disabled' });
    await hide.evaluate((el) => el.remove());
    return page.evaluate(inspectPage, `data:image/png;base64,${background.toString('base64')}`);
  }

  let shots = 0;
  try {
    // SCREENSHOTS_ONLY=text shoots only the states whose name contains the text.
    const only = process.env.SCREENSHOTS_ONLY;
    const chosen = only ? STATES.filter((s) => s.name.includes(only)) : STATES;
    for (const [state, viewport] of chosen.flatMap((s) => VIEWPORTS.map((v) => [s, v]))) {
      const name = `${state.name}${viewport.suffix}`;
      const { context, page, errors } = await openPage(state.scenario, state.mock, viewport);
      try {
        if (state.prepare) await state.prepare(page);
        const steady = state.steady ?? [];
        const before = await Promise.all(steady.map((control) => boxOf(control(page))));
        if (state.drive) await state.drive(page);
        // Only a guard against a state that never comes: make check runs this beside other tests.
        await page.getByText(state.text, { exact: false }).first().waitFor({ timeout: 30000 });
        for (const [i, control] of steady.entries()) {
          const after = await boxOf(control(page));
          const moved = Math.max(Math.abs(after.x - before[i].x), Math.abs(after.y - before[i].y));
          if (moved > 0.5) errors.push(`${control(page)} moved by ${moved.toFixed(1)} px`);
        }
        const file = join(outDir, `${name}.png`);
        const { problems: found, lowest } = await shootAndInspect(page, file);
        shots += 1;
        errors.push(...found);
        // What lies below the fold sits just as low on the background once scrolled to: shoot the
        // state again with every scrolling box at its end.
        if (await page.evaluate(scrollToEnds)) {
          const { problems: below } = await shootAndInspect(page, join(outDir, `${name}-end.png`));
          shots += 1;
          errors.push(...below.map((p) => `scrolled to the end: ${p}`));
        }
        const violations = await page.evaluate(() => globalThis.__policyViolations);
        for (const v of violations) errors.push(`policy violation: ${v}`);
        console.log(`${errors.length ? 'FAIL' : 'ok  '} ${name} -> ${file} (lowest contrast ${lowest.ratio}:1)`);
      } catch (err) {
        errors.push(`could not reach the state: ${err.message.split('\n')[0]}`);
      } finally {
        for (const e of errors) problems.push(`${name}: ${e}`);
        await context.close();
      }
    }

    // The watcher must see a real violation, or a clean run proves nothing.
    const { context, page } = await openPage('signedOut');
    await page.getByText('Welcome Back').waitFor();
    await page.evaluate(() => {
      const img = document.createElement('img');
      img.src = 'https://outside.invalid/probe.png';
      document.body.append(img);
    });
    await page.waitForFunction(() => globalThis.__policyViolations.length > 0, null, { timeout: 5000 }).catch(() => {});
    const seen = await page.evaluate(() => globalThis.__policyViolations);
    if (!seen.some((v) => v.startsWith('img-src'))) problems.push('policy check: an outside image was not reported');

    // The same for the measurements: faint text, text cut by its box and a cut popup must be seen.
    await page.evaluate(() => {
      const probe = document.createElement('div');
      probe.style.cssText = 'position:fixed;left:10px;top:10px;width:300px;background:#1c1f22;z-index:1000';
      probe.innerHTML =
        '<p style="color:#3a3d40">faint probe</p>' +
        '<div style="height:8px;overflow:hidden"><span>cut probe</span></div>' +
        '<div style="height:30px;overflow:auto"><div role="listbox" style="height:60px">popup probe</div></div>';
      document.body.append(probe);
    });
    const file = join(outDir, 'probe.png');
    const { problems: found } = await shootAndInspect(page, file);
    for (const expected of ['contrast', 'clipped text', 'clipped popup']) {
      if (!found.some((p) => p.startsWith(expected))) problems.push(`legibility check: no "${expected}" reported for its probe`);
    }
    await context.close();
  } finally {
    await browser.close();
    server.close();
  }

  if (problems.length) {
    for (const p of problems) console.error(p);
    console.error(`screenshots: ${problems.length} problem(s)`);
    process.exit(1);
  }
  console.log(`screenshots: ${shots} shots, no policy violation, contrast and clipping clean`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
