// Guards two open windows through a database outage in Chromium: PostgreSQL becomes unreachable for
// ten seconds under them (a proxy in front of it cuts every connection and refuses new ones), a message
// typed meanwhile tells its sender it was not sent, and afterwards both windows carry on by themselves
// and a message sent after the recovery arrives. Runs on the throw-away server of tools/with-postgres.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import { startServer, launchBrowser, openChat, say, frameText, until } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// The PostgreSQL server of the run: host, port, database and user of CORVALO_TEST_PG.
function testServer() {
  const connect = process.env.CORVALO_TEST_PG;
  assert.ok(connect, 'CORVALO_TEST_PG is not set: run the browser tests through tools/with-postgres');
  const field = (name) => connect.match(new RegExp(`${name}=(\\S+)`))[1];
  return { host: field('host'), port: Number(field('port')), dbname: field('dbname'), user: field('user') };
}

// A TCP proxy to `target` that can be cut: while down, every connection is closed and new ones refused.
async function startProxy(target) {
  const sockets = new Set();
  let down = false;
  const server = net.createServer((client) => {
    if (down) return client.destroy();
    const upstream = net.connect(target.port, target.host);
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
      socket.on('error', () => {});
    }
    client.pipe(upstream);
    upstream.pipe(client);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    port: server.address().port,
    cut() {
      down = true;
      for (const socket of sockets) socket.destroy();
    },
    restore() { down = false; },
    async stop() {
      this.cut();
      await new Promise((ok) => server.close(ok));
    },
  };
}

test('two windows carry on by themselves after the database was away for ten seconds', async () => {
  const pg = testServer();
  const schema = `outage_${process.pid}`;
  const psql = (sql) => execFileSync('psql', ['-h', pg.host, '-p', String(pg.port), '-U', pg.user, '-d', pg.dbname,
                                              '-v', 'ON_ERROR_STOP=1', '-q', '-c', sql]);
  psql(`CREATE SCHEMA ${schema}`);
  const proxy = await startProxy(pg);
  const refreshRate = 1000;
  const server = await startServer(`[chat]\nRefreshRate = ${refreshRate}\n`, {
    db: `postgresql://host=127.0.0.1 port=${proxy.port} dbname=${pg.dbname} user=${pg.user}` +
        ` options='-csearch_path=${schema}'`,
  });
  try {
    const ann = await openChat(browser, server, 'ann');
    const bo = await openChat(browser, server, 'bo');
    const alerts = [];
    ann.page.on('dialog', async (dialog) => {
      alerts.push(dialog.message());
      await dialog.dismiss();
    });
    await say(ann, 'before the outage');
    await until(async () => (await frameText(bo, 'FLIST')).includes('before the outage'), 'the first message');

    proxy.cut();
    await sleep(3 * refreshRate);
    await say(ann, 'lost in the outage');
    await until(async () => alerts.length > 0, 'the sender to be told', 8000);
    assert.match(alerts[0], /not sent/);
    await sleep(7 * refreshRate);
    proxy.restore();

    // No one touches either window: their heartbeats must come back by themselves.
    await sleep(2 * refreshRate);
    await say(ann, 'after the recovery');
    for (const visitor of [ann, bo]) {
      await until(async () => (await frameText(visitor, 'FLIST')).includes('after the recovery'),
                  `the message after the recovery in ${visitor.name}'s list`, 6 * refreshRate + 10000);
    }
    assert.ok(!(await frameText(bo, 'FLIST')).includes('lost in the outage'));
  } finally {
    await server.stop();
    await proxy.stop();
    psql(`DROP SCHEMA ${schema} CASCADE`);
  }
});
