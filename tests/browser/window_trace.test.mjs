// Keeps the bench's chat window a browser: Chromium's window and the bench's
// (build/corvalo_window_trace, one window of bench/site/window_load) each enter
// a room of the same kind of site, beat while another visitor posts ten
// messages one beat apart, and post one message of their own. What each asked
// is compared by kind of request (method, path, QUERY; an image by its
// address) and by phase, not by its exact interleaving, which the frames'
// timing decides: the entry's requests, the requests of each beat that
// brought news, those after the window's own save, and the header bytes of
// each kind within 10 %. Then each sees a silent visitor time out and posts
// form_quit for it, and sees its beats fail: the frameset's watchdog loads
// the sync frame again from its SRC.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { startServer, launchBrowser, openChat, say, corvaloBinary, until } from './support.mjs';

const REFRESH_MS = 1000;
const NEWS_BEATS = 10;

function benchBinary() {
  return process.env.CORVALO_BENCH_BINARY || join(dirname(corvaloBinary()), 'corvalo_window_trace');
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const isSync = (e) => e.method === 'POST' && e.query === 'CHAT_SYNC';
const isList = (e) => e.method === 'POST' && e.query === 'CHAT_MSG_LIST';

function kindOf(e) {
  const path = e.target.split('?')[0];
  if (/\.(gif|png|jpe?g|webp|svg|ico)$/i.test(path)) return `GET ${path}`;
  return `${e.method} ${path} ${e.query}`;
}

function countKinds(events) {
  const counts = {};
  for (const e of events) counts[kindOf(e)] = (counts[kindOf(e)] || 0) + 1;
  return counts;
}

// Chromium's window: the requests that reached the server, in the order they
// ended. A request answered from the memory cache never reaches it: Chromium
// reports it with no Host header of its own.
async function chromiumWindow(server, name) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const events = [];
  const record = async (request, status) => {
    const headers = await request.headersArray();
    if (!headers.some(({ name: header }) => header.toLowerCase() === 'host')) return;  // from the cache
    const url = new URL(request.url());
    const body = request.postData() || '';
    const query = url.searchParams.get('QUERY') || new URLSearchParams(body).get('QUERY') || '';
    const header_bytes = headers.reduce((n, { name: header, value }) => n + header.length + value.length + 4, 0);
    events.push({ method: request.method(), target: url.pathname + url.search, query, status, header_bytes });
  };
  page.on('requestfinished', async (request) => {
    const response = await request.response();
    await record(request, response ? response.status() : 0);
  });
  page.on('requestfailed', (request) => record(request, 0));
  await page.goto(server.url + '/');
  await page.fill('input[name=UserName]', name);
  await Promise.all([page.waitForNavigation(), page.press('input[name=UserName]', 'Enter')]);
  await page.goto(server.url + '/chat?room=1');
  return {
    events,
    async say(text) {
      const form = page.frame({ name: 'FBOTTOM' });
      await form.fill('input[type=text][name=message]', text);
      await form.press('input[type=text][name=message]', 'Enter');
    },
    async close() {
      await context.close();
      return events;
    },
  };
}

// The bench's window, its requests read from the program's lines.
async function benchWindow(server, name) {
  const binary = benchBinary();
  assert.ok(existsSync(binary), `the bench window ${binary} is missing: build it (make build)`);
  const port = new URL(server.url).port;
  const child = spawn(binary, ['--port', port, '--room', '1', '--name', name, '--refresh-ms', String(REFRESH_MS)],
                      { stdio: ['pipe', 'pipe', 'inherit'] });
  const ended = new Promise((ok) => child.on('exit', ok));
  const events = [];
  createInterface({ input: child.stdout }).on('line', (line) => events.push(JSON.parse(line)));
  return {
    events,
    async say(text) { child.stdin.write(`say ${text}\n`); },
    async close() {
      child.stdin.end();
      const code = await ended;
      assert.equal(code, 0, 'the bench window ended badly');
      return events;
    },
  };
}

const endedSince = (events, from, probe) => events.slice(from).some(probe);

// The same visit for either window: the entry, two quiet beats, ten beats
// with news from another visitor, then a message of its own.
async function visit(open, name) {
  const server = await startServer(`[chat]\nRefreshRate = ${REFRESH_MS}\n`);
  const other = await openChat(browser, server, 'other');
  try {
    const window = await open(server, name);
    const { events } = window;
    await until(() => events.some(isSync), `${name}'s first beat`, 30000);
    let from = events.length;
    await until(() => events.slice(from).filter(isSync).length >= 2, `${name}'s quiet beats`, 10000);
    const marks = { news: events.length };
    for (let i = 0; i < NEWS_BEATS; i++) {
      from = events.length;
      await say(other, `news ${i}`);
      await until(() => endedSince(events, from, isList), `${name}'s list showing news ${i}`, 10000);
      from = events.length;
      await until(() => endedSince(events, from, isSync), `${name}'s beat after news ${i}`, 10000);
    }
    marks.save = events.length;  // just after a beat
    await window.say('mine');
    await until(() => endedSince(events, marks.save, isList), `${name}'s own list after its save`, 10000);
    from = events.length;
    await until(() => endedSince(events, from, isSync), `${name}'s beat after its save`, 10000);
    marks.end = events.length;
    await other.context.close();
    await window.close();
    return { events: events.slice(0, marks.end), ...marks };
  } finally {
    await server.stop();
  }
}

// The phases of a visit. The entry is everything before the first beat but
// the list and user list reloads that the sync frame's first page asks for
// when those frames happened to be loaded already.
function phases(trace) {
  const { events } = trace;
  const firstBeat = events.findIndex(isSync);
  const entry = events.slice(0, firstBeat).filter((e) => e.method !== 'POST' ||
                                                         !['CHAT_MSG_LIST', 'CHAT_USER_LIST'].includes(e.query));
  const beats = [];
  for (const e of events.slice(trace.news, trace.save)) {
    if (isSync(e) || beats.length === 0) beats.push([]);
    beats[beats.length - 1].push(kindOf(e));
  }
  const newsBeats = beats.filter((beat) => beat.some((kind) => kind === 'POST /chat CHAT_MSG_LIST'))
    .map((beat) => beat.sort().join(' + '));
  // The save is posted just after a beat: what its answer loads comes before
  // the next one.
  const saved = events.slice(trace.save, trace.end);
  const afterSave = saved.slice(0, saved.findIndex(isSync));
  return { entry: countKinds(entry), newsBeats: newsBeats.sort(), afterSave: countKinds(afterSave) };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

test('the bench window asks what a Chromium window asks', { timeout: 240000 }, async () => {
  assert.ok(existsSync(benchBinary()), `the bench window ${benchBinary()} is missing: build it (make build)`);
  const chromium = await visit(chromiumWindow, 'chromew0');
  const bench = await visit(benchWindow, 'benchw');  // the bench names its window benchwv0

  for (const [who, trace] of [['Chromium', chromium], ['the bench', bench]]) {
    const failed = trace.events.filter((e) => e.status === 0 || e.status >= 400);
    assert.deepEqual(failed, [], `${who}'s failed requests`);
  }
  const want = phases(chromium);
  const got = phases(bench);
  // The frameset's twelve frames at least, or the recording itself is broken.
  assert.ok(Object.entries(want.entry).filter(([kind]) => kind.startsWith('GET /chat ')).length >= 7 &&
            want.entry['GET /chat BORDER'] >= 1, `Chromium's entry: ${JSON.stringify(want.entry)}`);
  assert.deepEqual(got.entry, want.entry, 'the entry, request by kind');
  assert.equal(want.newsBeats.length, NEWS_BEATS, `Chromium's beats with news: ${want.newsBeats.join(', ')}`);
  assert.deepEqual(got.newsBeats, want.newsBeats, 'the beats with news');
  assert.deepEqual(got.afterSave, want.afterSave, 'what follows the window\'s own save');

  const bytesByKind = (events) => {
    const by = {};
    for (const e of events) (by[kindOf(e)] ||= []).push(e.header_bytes);
    return by;
  };
  const chromiumBytes = bytesByKind(chromium.events);
  const benchBytes = bytesByKind(bench.events);
  for (const [kind, values] of Object.entries(chromiumBytes)) {
    if (!benchBytes[kind]) continue;  // a kind the bench never asked for is caught above
    const expected = median(values);
    const actual = median(benchBytes[kind]);
    assert.ok(Math.abs(actual - expected) <= 0.1 * expected,
              `${kind}: the bench sends ${actual} header bytes, Chromium ${expected}`);
  }
});

// A visitor who entered and fell silent is reported by the window's sync
// page once UserTimeOut has passed; the page posts form_quit for it.
async function quitVisit(open, name) {
  const server = await startServer(`[chat]\nRefreshRate = ${REFRESH_MS}\nUserTimeOut = 3\n`);
  try {
    const silent = await openChat(browser, server, 'silent');
    await silent.context.close();
    const window = await open(server, name);
    const { events } = window;
    const isQuit = (e) => e.method === 'POST' && e.query === 'CHAT_QUIT';
    await until(() => events.some(isQuit), `${name}'s form_quit for the silent visitor`, 20000);
    await window.close();
    return events.filter(isQuit);
  } finally {
    await server.stop();
  }
}

test('the bench window posts form_quit for a visitor timed out, as Chromium does', { timeout: 120000 }, async () => {
  assert.ok(existsSync(benchBinary()), `the bench window ${benchBinary()} is missing: build it (make build)`);
  const chromium = await quitVisit(chromiumWindow, 'chromew0');
  const bench = await quitVisit(benchWindow, 'benchw');
  const expected = median(chromium.map((e) => e.header_bytes));
  const actual = median(bench.map((e) => e.header_bytes));
  assert.ok(Math.abs(actual - expected) <= 0.1 * expected,
            `form_quit: the bench sends ${actual} header bytes, Chromium ${expected}`);
});

// A door in front of the host that can fail: while it refuses, every
// request's connection is cut before an answer, as when a host is gone.
async function refusingDoor(server) {
  const port = Number(new URL(server.url).port);
  const door = { refusing: false, sockets: new Set() };
  const listener = net.createServer((client) => {
    if (door.refusing) {
      client.destroy();
      return;
    }
    const upstream = net.connect(port, '127.0.0.1');
    door.sockets.add(client);
    door.sockets.add(upstream);
    client.on('data', (chunk) => {
      if (door.refusing) client.destroy();
      else upstream.write(chunk);
    });
    upstream.on('data', (chunk) => client.write(chunk));
    const end = () => { client.destroy(); upstream.destroy(); };
    client.on('close', end);
    upstream.on('close', end);
    client.on('error', end);
    upstream.on('error', end);
  });
  await new Promise((ok) => listener.listen(0, '127.0.0.1', ok));
  door.url = `http://127.0.0.1:${listener.address().port}`;
  door.close = async () => {
    for (const socket of door.sockets) socket.destroy();
    await new Promise((ok) => listener.close(ok));
  };
  return door;
}

async function failingHostVisit(open, name) {
  const server = await startServer(`[chat]\nRefreshRate = ${REFRESH_MS}\n`);
  const door = await refusingDoor(server);
  try {
    const window = await open({ url: door.url }, name);
    const { events } = window;
    await until(() => events.filter(isSync).length >= 2, `${name}'s first beats`, 30000);
    door.refusing = true;
    const from = events.length;
    // Past three periods without an answer, then the host answers again.
    await new Promise((ok) => setTimeout(ok, 4.5 * REFRESH_MS));
    door.refusing = false;
    const reloaded = (e) => e.method === 'GET' && e.query === 'CHAT_SYNC' && e.status === 200;
    await until(() => endedSince(events, from, reloaded), `${name}'s sync frame loaded again`, 20000);
    const after = events.length;
    await until(() => endedSince(events, after, isSync), `${name}'s beat after the reload`, 10000);
    await window.close();
    return events.slice(from);
  } finally {
    await door.close();
    await server.stop();
  }
}

test('the bench window\'s watchdog loads the sync frame again as Chromium\'s does', { timeout: 120000 }, async () => {
  assert.ok(existsSync(benchBinary()), `the bench window ${benchBinary()} is missing: build it (make build)`);
  for (const [who, open, name] of [['Chromium', chromiumWindow, 'chromew0'], ['the bench', benchWindow, 'benchw']]) {
    const events = await failingHostVisit(open, name);
    // The frame's address, as the frameset gave it, and no beat answered before it.
    const reload = events.findIndex((e) => e.method === 'GET' && e.query === 'CHAT_SYNC' && e.status === 200);
    assert.match(events[reload].target, /^\/chat\?QUERY=CHAT_SYNC&ID_ROOM=1&ID_CHAT_INDEX=/, who);
    assert.deepEqual(events.slice(0, reload).filter((e) => isSync(e) && e.status === 200), [],
                     `${who}: a beat answered while the host failed`);
  }
});
