// Guards a conversation in Chromium on one site of three hosts: two visitors talk through nginx, whose round
// robin sends each request of their windows to any of the hosts, all on one throw-away PostgreSQL database.
// Without PostgreSQL or nginx the test fails.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, readdirSync, existsSync, chmodSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, launchBrowser, openChat, say, waitForRow, frameText, until } from './support.mjs';

const sourceDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const nginxBinary = '/usr/sbin/nginx';
const asRoot = process.getuid() === 0;

// A loopback port free right now; the server given it binds it a moment later.
function freePort() {
  return new Promise((ok, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => ok(port));
    });
  });
}

// A throw-away PostgreSQL cluster on loopback, as tools/with-postgres makes one; the server refuses to run as
// root, so root runs it as the postgres user.
async function startPostgres() {
  const versions = existsSync('/usr/lib/postgresql') ? readdirSync('/usr/lib/postgresql') : [];
  const bin = versions.map((v) => `/usr/lib/postgresql/${v}/bin`).filter((dir) => existsSync(`${dir}/initdb`))
    .sort((a, b) => a.localeCompare(b, undefined, { numeric: true })).pop();
  if (!bin) throw new Error('no PostgreSQL server under /usr/lib/postgresql: tools/setup installs it');
  const dir = mkdtempSync(join(tmpdir(), 'corvalo-browser-pg-'));
  if (asRoot) execFileSync('chown', ['postgres:', dir]);
  const run = (tool, args) => (asRoot ? execFileSync('runuser', ['-u', 'postgres', '--', `${bin}/${tool}`, ...args])
                                      : execFileSync(`${bin}/${tool}`, args));
  const port = await freePort();
  run('initdb', ['-D', `${dir}/data`, '-U', 'postgres', '-A', 'trust', '-E', 'UTF8', '--no-locale']);
  run('pg_ctl', ['-D', `${dir}/data`, '-l', `${dir}/server.log`, '-w', '-o',
                 `-h 127.0.0.1 -p ${port} -k ${dir} -c fsync=off -c synchronous_commit=off`, 'start']);
  run('createdb', ['-h', '127.0.0.1', '-p', String(port), '-U', 'postgres', 'corvalo_browser']);
  return {
    connect: `postgresql://host=127.0.0.1 port=${port} dbname=corvalo_browser user=postgres`,
    stop() {
      try { run('pg_ctl', ['-D', `${dir}/data`, '-m', 'immediate', 'stop']); } catch { /* already gone */ }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A `corvalo serve` of the build on the database, trusting the proxy; `answered()` counts the requests it
// answered (its access log).
async function startHost(connect) {
  let answered = 0;
  const host = await startServer('trusted_proxies = 127.0.0.1/32\naccess_log = true\n[chat]\nRefreshRate = 1000\n', {
    db: connect,
    onLog: (chunk) => { answered += String(chunk).split(']: access ').length - 1; },
  });
  return { port: host.port, answered: () => answered, stop: () => host.stop() };
}

// nginx with docs/nginx-several-hosts.conf in front of the hosts, in the foreground with `dir` as its prefix.
async function startProxy(dir, hosts) {
  if (!existsSync(nginxBinary)) throw new Error(`no nginx at ${nginxBinary}: tools/setup installs it`);
  const port = await freePort();
  const config = readFileSync(join(sourceDir, 'docs/nginx-several-hosts.conf'), 'utf8')
    .replaceAll('@USER@', asRoot ? 'root' : userInfo().username)
    .replaceAll('@LISTEN@', `127.0.0.1:${port}`)
    .replaceAll('@SERVERS@', hosts.map((h) => `server 127.0.0.1:${h.port};`).join('\n    '));
  writeFileSync(join(dir, 'nginx.conf'), config);
  const child = spawn(nginxBinary, ['-p', `${dir}/`, '-c', join(dir, 'nginx.conf'), '-g', 'daemon off;'],
                      { stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  child.stderr.on('data', (chunk) => { said += chunk; });
  let ended = false;
  child.on('exit', () => { ended = true; });
  const url = `http://127.0.0.1:${port}`;
  await until(async () => {
    if (ended) throw new Error(`nginx ended: ${said}${readLog(dir)}`);
    return (await fetch(`${url}/healthz`)).ok;
  }, 'nginx to answer', 10000).catch((error) => { child.kill('SIGTERM'); throw new Error(`${error.message}\n${said}${readLog(dir)}`); });
  return {
    url,
    async stop() {
      if (ended) return;
      const gone = new Promise((ok) => child.on('exit', ok));
      child.kill('SIGTERM');
      await gone;
    },
  };
}

function readLog(dir) {
  const path = join(dir, 'error.log');
  return existsSync(path) ? readFileSync(path, 'utf8') : '';
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test('two visitors talk through the proxy in front of three hosts', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'corvalo-browser-hosts-'));
  chmodSync(dir, 0o700);
  const hosts = [];
  let postgres;
  let proxy;
  try {
    postgres = await startPostgres();
    // One after the other: the first creates the tables.
    for (let n = 0; n < 3; n++) hosts.push(await startHost(postgres.connect));
    proxy = await startProxy(dir, hosts);
    const before = hosts.map((h) => h.answered());

    const ann = await openChat(browser, proxy, 'ann');
    const bo = await openChat(browser, proxy, 'bo');
    await until(async () => await bo.frame('FUSERS').locator('select[name=USERS] option', { hasText: 'ann' }).count() === 1,
                'ann in bo\'s user list');

    await say(ann, 'hello from ann');
    await waitForRow(ann, 'hello from ann');
    await waitForRow(bo, 'hello from ann');
    await say(bo, 'and hello from bo');
    await waitForRow(bo, 'and hello from bo');
    await waitForRow(ann, 'and hello from bo');

    // bo writes to ann alone.
    await bo.frame('FUSERS').selectOption('select[name=USERS]', { label: 'ann' });
    await say(bo, 'a secret for ann');
    await waitForRow(ann, 'a secret for ann');
    assert.match(await frameText(ann, 'FLIST'), /private : from bo to ann\./);

    hosts.forEach((h, n) => assert.ok(h.answered() > before[n], `host ${n} answered some of the windows' requests`));
    await ann.context.close();
    await bo.context.close();
  } finally {
    if (proxy) await proxy.stop();
    for (const h of hosts) await h.stop();
    if (postgres) postgres.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
