// What the browser tests share: a `corvalo serve` of the build on a free
// port with a throw-away SQLite file, Debian's Chromium driven headless, and
// visitors that log in and open the chat window.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const sourceDir = resolve(here, '../..');

// The `corvalo` executable under test.
export function corvaloBinary() {
  return process.env.CORVALO_BINARY || join(sourceDir, 'build/corvalo');
}

// Starts a server: the one launcher of `corvalo serve` for the browser
// tests. `config` is added after the [server] section, so lines before its
// first section header belong to [server]. `env` adds variables to the
// server's environment; `db` replaces the throw-away SQLite file; `onLog`,
// when given, receives what the server writes to stderr (else the test's
// stderr shows it).
export async function startServer(config = '', { env = {}, db, onLog } = {}) {
  const binary = corvaloBinary();
  const dir = mkdtempSync(join(tmpdir(), 'corvalo-browser-'));
  const configPath = join(dir, 'corvalo.ini');
  writeFileSync(configPath, `[server]\nsecret = browser-test-secret-0123456789\nimages_dir = ${sourceDir}/site/images\n${config}`);
  const child = spawn(binary, ['serve', '--config', configPath, '--listen', '127.0.0.1:0',
                               '--db', db || `sqlite3://db=${join(dir, 'chat.db')}`],
                      { stdio: ['ignore', 'pipe', onLog ? 'pipe' : 'inherit'], env: { ...process.env, ...env } });
  if (onLog) child.stderr.on('data', onLog);
  const port = await new Promise((ok, fail) => {
    let seen = '';
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const m = seen.match(/serving http:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) ok(Number(m[1]));
    });
    child.on('exit', (code) => fail(new Error(`corvalo serve ended (${code}) before serving`)));
  });
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    async stop() {
      const ended = new Promise((ok) => child.on('exit', ok));
      child.kill('SIGTERM');
      await ended;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// Playwright gives each launch a fresh, temporary --user-data-dir of its own.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// Calls `probe` until it gives a true value; navigations in between are retried.
export async function until(probe, what, timeout = 15000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;  // the frame was navigating
    }
    await new Promise((ok) => setTimeout(ok, 100));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// A visitor: a browser context of its own (its own session cookie) with the
// chat window of room 1 open.
export async function openChat(browser, server, name, { onContext } = {}) {
  const context = await browser.newContext();
  if (onContext) await onContext(context);
  const page = await context.newPage();
  await page.goto(server.url + '/');
  await page.fill('input[name=UserName]', name);
  await Promise.all([page.waitForNavigation(), page.press('input[name=UserName]', 'Enter')]);
  await page.goto(server.url + '/chat?room=1');
  const frame = (frameName) => page.frame({ name: frameName });
  await until(async () => frame('FBOTTOM') && await frame('FBOTTOM').evaluate(() => !!document.form_message),
              `${name}'s message form`);
  await until(async () => frame('FUSERS') && await frame('FUSERS').evaluate(() => !!document.Form_Recipient),
              `${name}'s user list`);
  await until(async () => frame('FLIST') && await frame('FLIST').evaluate(() => !!document.FormRefresh),
              `${name}'s message list`);
  return { name, context, page, frame };
}

// The visible text of a frame, "" while it is loading.
// A frame caught reloading is read again once its new page is there, never
// as empty: a check that something is absent must see a real page.
export async function frameText(visitor, frameName) {
  for (let attempt = 1; ; attempt++) {
    const f = visitor.frame(frameName);
    if (!f) return '';
    try {
      return await f.evaluate(() => (document.body ? document.body.innerText : ''));
    } catch (e) {
      const reloading = /Execution context was destroyed|Frame was detached|navigat/i.test(String(e && e.message));
      if (!reloading || attempt === 20) throw e;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

// Types a message into the form and presses Enter, as a visitor does.
export async function say(visitor, text) {
  const form = visitor.frame('FBOTTOM');
  await form.fill('input[type=text][name=message]', text);
  await form.press('input[type=text][name=message]', 'Enter');
}

export async function waitForRow(visitor, piece) {
  return until(async () => (await frameText(visitor, 'FLIST')).includes(piece), `"${piece}" in ${visitor.name}'s list`);
}
