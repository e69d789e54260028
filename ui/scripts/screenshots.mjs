#!/usr/bin/env node
// Serves the built interface (ui/dist) with the window's content security policy, opens it in the
// system's Chromium with the mock command bridge injected, and saves one screenshot per start-up
// state into test-results/. Exits non-zero when the page reports a policy violation or an error.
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
    async drive(page) {
      await page.getByLabel('Email Address').fill('alex@example.com');
      await page.getByLabel('Password', { exact: true }).fill('correct horse');
      await page.getByRole('button', { name: 'Sign In' }).click();
    },
    text: "Verify It's You",
  },
  {
    name: 'signin-error',
    scenario: 'signedOut',
    async drive(page) {
      await page.getByLabel('Email Address').fill('alex@example.com');
      await page.getByLabel('Password', { exact: true }).fill('wrong');
      await page.getByRole('button', { name: 'Sign In' }).click();
    },
    text: 'The email or password is incorrect.',
  },
  { name: 'subscription-chooser', scenario: 'chooser', text: 'Choose a subscription' },
  { name: 'shell', scenario: 'signedIn', text: 'Unprotected' },
];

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
  const openPage = async (scenario) => {
    const context = await browser.newContext({ viewport: { width: 840, height: 780 }, deviceScaleFactor: 1 });
    await context.route(`${FLAG_HOST}/**`, (route) =>
      route.fulfill({ status: 200, contentType: 'image/png', body: FLAG_PNG }),
    );
    await context.addInitScript(watchViolations);
    await context.addInitScript(installMockBridge, { scenario });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(`page error: ${err.message}`));
    page.on('console', (msg) => {
      if (msg.type() === 'error') errors.push(`console error: ${msg.text()}`);
    });
    await page.goto(`${origin}/`);
    return { context, page, errors };
  };

  try {
    for (const state of STATES) {
      const { context, page, errors } = await openPage(state.scenario);
      try {
        if (state.drive) await state.drive(page);
        await page.getByText(state.text, { exact: false }).first().waitFor({ timeout: 10000 });
        await page.evaluate(() => document.fonts.ready);
        const file = join(outDir, `${state.name}.png`);
        await page.screenshot({ path: file, animations: 'disabled' });
        const violations = await page.evaluate(() => globalThis.__policyViolations);
        for (const v of violations) errors.push(`policy violation: ${v}`);
        console.log(`${errors.length ? 'FAIL' : 'ok  '} ${state.name} -> ${file}`);
      } catch (err) {
        errors.push(`could not reach the state: ${err.message.split('\n')[0]}`);
      } finally {
        for (const e of errors) problems.push(`${state.name}: ${e}`);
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
  console.log(`screenshots: ${STATES.length} states, no policy violation`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
