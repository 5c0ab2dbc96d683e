// Guards the pushed window (/room/N) in Chromium at a phone's size and a desktop's: its visitors talk with the
// frameset's, publicly and privately, pause, come back and quit; axe-core finds nothing serious on it; right-to-left
// text shows as written; a removed message leaves every open window; a closed tab leaves the room within 10 s; and
// a host restart behind nginx loses and doubles no message.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, launchBrowser, corvaloBinary, openChat, frameText, say, waitForRow, until } from './support.mjs';

const sourceDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const sizes = [{ width: 390, height: 844 }, { width: 1280, height: 800 }];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// A visitor of its own context who logs in at the lobby and follows its link to room 1's pushed window.
async function openWindow(server, name, viewport, options = {}) {
  const context = await browser.newContext({ viewport, ...options });
  const page = await context.newPage();
  await page.goto(server.url + '/');
  await page.fill('input[name=UserName]', name);
  await Promise.all([page.waitForNavigation(), page.press('input[name=UserName]', 'Enter')]);
  await Promise.all([page.waitForNavigation(), page.locator('#rooms li').first().locator('a').first().click()]);
  assert.match(page.url(), /\/room\/1$/);
  await page.locator('#text:not([disabled])').waitFor();
  await until(async () => (await people(page)).some((p) => p.name === name), `${name} among the present`);
  return { name, context, page };
}

// The texts of the log's lines, top to bottom.
function lines(page) {
  return page.locator('#log > li').evaluateAll((items) => items.map((item) => item.innerText.replace(/\s+/g, ' ')));
}

// Who the window shows as present: [{name, away}].
function people(page) {
  return page.locator('#people > li').evaluateAll((items) => items.map((item) => ({
    name: item.querySelector('bdi').textContent,
    away: item.textContent.includes('on a break'),
  })));
}

async function waitForLine(visitor, piece) {
  return until(async () => (await lines(visitor.page)).some((line) => line.includes(piece)),
               `"${piece}" in ${visitor.name}'s window`);
}

async function send(visitor, text) {
  await visitor.page.fill('#text', text);
  await visitor.page.press('#text', 'Enter');
  await until(async () => (await visitor.page.inputValue('#text')) === '', `${visitor.name}'s message sent`);
}

// On a phone the people fold away above the conversation.
async function showPeople(page) {
  await page.evaluate(() => { document.getElementById('people-box').open = true; });
}

for (const viewport of sizes) {
  const size = `${viewport.width}x${viewport.height}`;

  test(`${size}: a frameset visitor and a pushed one talk publicly and privately, pause, come back and quit`, async () => {
    const server = await startServer('[chat]\nRefreshRate = 1000\n');
    try {
      const ann = await openChat(browser, server, 'ann');
      const bob = await openWindow(server, 'bob', viewport);
      const cy = await openWindow(server, 'cy', viewport);
      await waitForRow(ann, 'bob has entered the room.');
      await until(async () => (await people(bob.page)).map((p) => p.name).sort().join() === 'ann,bob,cy',
                  'everyone in bob\'s list');

      await say(ann, 'hello from the frameset');
      await waitForLine(bob, 'hello from the frameset');
      await send(bob, 'hello from the pushed window');
      await waitForRow(ann, 'hello from the pushed window');
      await waitForLine(cy, 'hello from the pushed window');

      // bob writes to ann alone, choosing her in the list; ann answers him alone.
      await showPeople(bob.page);
      await bob.page.locator('#people button', { hasText: 'ann' }).click();
      assert.equal(await bob.page.locator('#people button', { hasText: 'ann' }).getAttribute('aria-pressed'), 'true');
      assert.ok(await bob.page.locator('#text').evaluate((field) => field === document.activeElement),
                'the message field has the focus');
      await send(bob, 'a secret for ann');
      await waitForRow(ann, 'a secret for ann');
      assert.match(await frameText(ann, 'FLIST'), /private : from bob to ann\./);
      await ann.frame('FUSERS').selectOption('select[name=USERS]', { label: 'bob' });
      await say(ann, 'a secret for bob');
      await waitForLine(bob, 'a secret for bob');
      await bob.page.click('#recipient-clear');
      await send(bob, 'everyone again');
      await waitForLine(cy, 'everyone again');
      const privateLines = await bob.page.locator('#log > li.private').allInnerTexts();
      assert.equal(privateLines.length, 2);
      assert.match(privateLines[0].replace(/\s+/g, ' '), /Private bob \(you\) to ann: a secret for ann/);
      assert.match(privateLines[1].replace(/\s+/g, ' '), /Private ann to bob: a secret for bob/);
      assert.equal(await bob.page.locator('#log > li.own', { hasText: 'hello from the pushed window' }).count(), 1);
      assert.equal(await bob.page.locator('#log > li.own', { hasText: 'hello from the frameset' }).count(), 0);

      // bob pauses and comes back; ann pauses and comes back.
      await bob.page.click('#break');
      await waitForRow(ann, 'bob takes a break.');
      await until(async () => (await people(cy.page)).some((p) => p.name === 'bob' && p.away), 'bob away in cy\'s list');
      await bob.page.click('#back');
      await waitForRow(ann, 'bob comes back.');
      await until(async () => (await people(cy.page)).some((p) => p.name === 'bob' && !p.away), 'bob back in cy\'s list');
      await ann.frame('FHEADER').locator('a[href^="javascript:StandBy("]').click();
      await waitForLine(bob, 'ann takes a break.');
      await until(async () => (await people(bob.page)).some((p) => p.name === 'ann' && p.away), 'ann away in bob\'s list');
      await ann.frame('FHEADER').locator('a[href="javascript:Refresh();"]').click();
      await waitForLine(bob, 'ann comes back.');

      // The same conversation in every window, oldest at the top of the pushed ones; cy never saw the secrets.
      const said = ['hello from the frameset', 'hello from the pushed window', 'a secret for ann', 'a secret for bob',
                    'everyone again'];
      const flist = await frameText(ann, 'FLIST');
      for (const text of said) assert.ok(flist.includes(text), `"${text}" in ann's list`);
      const order = (all) => said.filter((text) => all.some((line) => line.includes(text)))
        .sort((a, b) => all.findIndex((l) => l.includes(a)) - all.findIndex((l) => l.includes(b)));
      assert.deepEqual(order(await lines(bob.page)), said);
      assert.deepEqual(order(await lines(cy.page)), said.filter((text) => !text.includes('secret')));

      // bob quits: the window says so and leads back to the lobby; the others see him go.
      await bob.page.click('#quit');
      await bob.page.getByText('You left the room.').waitFor();
      assert.equal(await bob.page.getByRole('link', { name: 'Back to the lobby' }).getAttribute('href'), '/');
      assert.ok(await bob.page.locator('#text').isDisabled());
      await waitForRow(ann, 'bob left the room.');
      await waitForLine(cy, 'bob left the room.');
      await until(async () => !(await people(cy.page)).some((p) => p.name === 'bob'), 'bob gone from cy\'s list');
      // ann quits the frameset.
      await ann.frame('FHEADER').evaluate(() => Quit());
      await waitForLine(cy, 'ann left the room.');
      for (const v of [ann, bob, cy]) await v.context.close();
    } finally {
      await server.stop();
    }
  });

  test(`${size}: axe-core finds no serious or critical violation in the pushed window`, async () => {
    const server = await startServer();
    try {
      const dee = await openWindow(server, 'dee', viewport);
      const eve = await openWindow(server, 'eve', viewport);
      await send(dee, 'a public line');
      await showPeople(dee.page);
      await dee.page.locator('#people button', { hasText: 'eve' }).click();
      await send(dee, 'a private line');
      await eve.page.click('#break');
      await until(async () => (await people(dee.page)).some((p) => p.name === 'eve' && p.away), 'eve away');
      await waitForLine(dee, 'eve takes a break.');
      await dee.page.addScriptTag({ content: axeSource });
      const found = await dee.page.evaluate(async () => {
        // eslint-disable-next-line no-undef
        const result = await axe.run(document, { resultTypes: ['violations'] });
        return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.html) }));
      });
      const serious = found.filter((v) => v.impact === 'serious' || v.impact === 'critical');
      assert.deepEqual(serious, [], JSON.stringify(serious, null, 1));
      // No text under 14 px, whatever the rules above take for text.
      const small = await dee.page.evaluate(() => [...document.querySelectorAll('body *')]
        .filter((node) => [...node.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim()))
        .filter((node) => node.getClientRects().length && parseFloat(getComputedStyle(node).fontSize) < 14)
        .map((node) => node.outerHTML.slice(0, 80)));
      assert.deepEqual(small, []);
      // Nothing wider than the screen, down to 320 px, and the message field and its button on it.
      for (const width of [viewport.width, 320]) {
        await dee.page.setViewportSize({ width, height: viewport.height });
        assert.ok(await dee.page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), `${width} px`);
        for (const control of ['#text', '#send-button', '#quit']) {
          const box = await dee.page.locator(control).boundingBox();
          assert.ok(box && box.x >= 0 && box.x + box.width <= width && box.y + box.height <= viewport.height,
                    `${control} on a ${width} px screen: ${JSON.stringify(box)}`);
        }
      }
      for (const v of [dee, eve]) await v.context.close();
    } finally {
      await server.stop();
    }
  });
}

test('older messages come on scrolling up, a visitor scrolled up is told of new ones, and a search finds its matches', async () => {
  const server = await startServer('[limits]\nmessages = 0\nmessages_per_address = 0\n');
  try {
    // The reader is there first: a visitor sees the room's history from a little before its entry on.
    const zone = { locale: 'en-US', timezoneId: 'Asia/Kolkata' };
    const reader = await openWindow(server, 'reader', sizes[0], zone);
    const poster = await openWindow(server, 'poster', sizes[1]);
    await poster.page.evaluate(async () => {
      for (let n = 1; n <= 70; n++) {
        const answer = await fetch('/room/1/messages', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                                        body: JSON.stringify({ text: `line ${n}.`, to: null, icon: null }) });
        if (answer.status !== 201) throw new Error(`line ${n}: ${answer.status}`);
      }
    });
    await reader.page.reload();
    await reader.page.locator('#text:not([disabled])').waitFor();
    const numbered = async () => (await lines(reader.page)).map((line) => /line (\d+)\./.exec(line))
      .filter(Boolean).map((m) => Number(m[1]));
    await until(async () => (await numbered()).includes(70), 'the newest line');
    const first = await numbered();
    assert.ok(first.length < 70, `a page of history first (${first.length} lines)`);
    assert.ok(await reader.page.locator('#log-box').evaluate((box) => box.scrollHeight - box.scrollTop - box.clientHeight < 40),
              'scrolled to the newest');
    for (let tries = 0; tries < 5 && !(await numbered()).includes(1); tries++) {
      await reader.page.locator('#log-box').evaluate((box) => { box.scrollTop = 0; });
      await until(async () => (await numbered()).length > first.length, 'older lines');
    }
    assert.deepEqual(await numbered(), Array.from({ length: 70 }, (_, i) => i + 1));
    assert.ok(await reader.page.locator('#older').isHidden(), 'nothing older to load');

    // Scrolled up, the reader keeps its place and is told of the new line.
    await reader.page.locator('#log-box').evaluate((box) => { box.scrollTop = 0; });
    await send(poster, 'something new');
    await waitForLine(reader, 'something new');
    await reader.page.locator('#new-messages').waitFor();
    assert.equal(await reader.page.locator('#new-messages').innerText(), '1 new message');
    assert.equal(await reader.page.locator('#log-box').evaluate((box) => box.scrollTop), 0);
    await reader.page.click('#new-messages');
    assert.ok(await reader.page.locator('#new-messages').isHidden());
    assert.ok(await reader.page.locator('#log-box').evaluate((box) => box.scrollHeight - box.scrollTop - box.clientHeight < 40));

    // The time in the visitor's own zone.
    const stamp = reader.page.locator('#log > li', { hasText: 'something new' }).locator('time');
    const utc = await stamp.getAttribute('datetime');
    assert.equal(await stamp.innerText(),
                 new Date(utc).toLocaleTimeString('en-US', { timeZone: zone.timezoneId, hour: '2-digit', minute: '2-digit' }));

    // While the page is hidden its title counts what came, until it shows again.
    const visibility = (hidden) => reader.page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    const title = await reader.page.title();
    await visibility(true);
    await send(poster, 'while hidden 1');
    await send(poster, 'while hidden 2');
    await waitForLine(reader, 'while hidden 2');
    assert.equal(await reader.page.title(), `(2) ${title}`);
    await visibility(false);
    assert.equal(await reader.page.title(), title);

    await reader.page.fill('#search-text', 'LINE 7');
    await reader.page.press('#search-text', 'Enter');
    await until(async () => (await reader.page.locator('#results-list > li').count()) > 0, 'the matches');
    const found = await reader.page.locator('#results-list > li').allInnerTexts();
    assert.deepEqual(found.map((t) => /line (\d+)\./.exec(t)[1]), ['7', '70']);
    await reader.page.click('#search-close');
    assert.ok(await reader.page.locator('#log-box').isVisible());
    for (const v of [poster, reader]) await v.context.close();
  } finally {
    await server.stop();
  }
});

test('a right-to-left name and message show as written, each isolated from what stands around it', async () => {
  const server = await startServer();
  try {
    const name = 'مريم3';
    const message = 'سلام عليكم 42';
    const maryam = await openWindow(server, name, sizes[1]);
    const bob = await openWindow(server, 'bob', sizes[0]);
    await send(maryam, message);
    await waitForLine(bob, message);
    const layout = await bob.page.locator('#log > li.message', { hasText: message }).evaluate((item) => {
      const from = item.querySelector('bdi.from');
      const text = item.querySelector('bdi.text');
      // The left edge of each character of a text node, in logical order.
      const edges = (bdi) => [...bdi.firstChild.textContent].map((_, i) => {
        const range = document.createRange();
        range.setStart(bdi.firstChild, i);
        range.setEnd(bdi.firstChild, i + 1);
        return range.getBoundingClientRect().left;
      });
      return {
        from: from.textContent, text: text.textContent,
        fromDir: getComputedStyle(from).direction, textDir: getComputedStyle(text).direction,
        fromEdges: edges(from), textRight: text.getBoundingClientRect().right, fromRight: from.getBoundingClientRect().right,
        textLeft: text.getBoundingClientRect().left,
      };
    });
    assert.equal(layout.from, name);
    assert.equal(layout.text, message);
    assert.equal(layout.fromDir, 'rtl');
    assert.equal(layout.textDir, 'rtl');
    // The name reads from the right: its first letter rightmost, the 3 at its left end.
    const [first, , , , three] = layout.fromEdges;
    assert.ok(first > three, `the first letter (${first}) right of the 3 (${three})`);
    // In the English line the name stays before (left of) the message, not swapped with it.
    assert.ok(layout.fromRight <= layout.textLeft, `name ends (${layout.fromRight}) before the message (${layout.textLeft})`);
    // The host's sentence of the entry reads left to right, the name isolated inside it.
    const entry = await bob.page.locator('#log > li.notice', { hasText: 'has entered the room.' }).first()
      .locator('span.text').evaluate((span) => ({
        dir: getComputedStyle(span).direction, name: span.querySelector('bdi') && span.querySelector('bdi').textContent,
        nameRight: span.querySelector('bdi') && span.querySelector('bdi').getBoundingClientRect().right,
        restLeft: (() => { const r = document.createRange(); r.selectNode(span.lastChild); return r.getBoundingClientRect().left; })(),
      }));
    assert.deepEqual([entry.dir, entry.name], ['ltr', name]);
    assert.ok(entry.nameRight <= entry.restLeft + 1, `the name (${entry.nameRight}) before "has entered" (${entry.restLeft})`);
    // The people list isolates the name too.
    await showPeople(bob.page);
    assert.equal(await bob.page.locator('#people bdi', { hasText: name }).getAttribute('dir'), 'auto');
    for (const v of [maryam, bob]) await v.context.close();
  } finally {
    await server.stop();
  }
});

test('markup in a name, a message or a search runs nothing and shows as typed', async () => {
  const server = await startServer();
  try {
    // Each payload calls xss(n) if it ever runs.
    const payloads = ['<script>xss(1)</script>', '<img src=x onerror=xss(2)>', '"><svg onload=xss(3)>',
                      '<a href="javascript:xss(4)">x</a>', '&lt;b&gt;xss(5)&lt;/b&gt;', '<bdi dir=rtl onclick=xss(6)>'];
    const ran = [];
    const watch = async (visitor) => {
      await visitor.page.exposeFunction('xss', (n) => { ran.push(n); });
      return visitor;
    };
    const attacker = await watch(await openWindow(server, '<img src=x onerror=xss(7)>', sizes[0]));
    const reader = await watch(await openWindow(server, 'reader', sizes[1]));
    for (const payload of payloads) await send(attacker, payload);
    await waitForLine(reader, payloads[payloads.length - 1]);
    const shown = await reader.page.locator('#log > li.message bdi.text').allTextContents();
    assert.deepEqual(shown, payloads);
    assert.deepEqual(await reader.page.locator('#log > li.message bdi.from').allTextContents(),
                     payloads.map(() => '<img src=x onerror=xss(7)>'));
    await reader.page.fill('#search-text', '<script>xss(8)</script>');
    await reader.page.press('#search-text', 'Enter');
    await until(async () => (await reader.page.locator('#results-list > li').count()) > 0, 'the search');
    await showPeople(reader.page);
    assert.equal(await reader.page.locator('#log script, #log img:not([src^="/Corvalo/"]), #people script, #results script').count(), 0);
    await new Promise((ok) => setTimeout(ok, 300));
    assert.deepEqual(ran, []);
    for (const v of [attacker, reader]) await v.context.close();
  } finally {
    await server.stop();
  }
});

test('a message an operator removes leaves every open pushed window at once, and a banned poster\'s window ends', async () => {
  const password = 'a long admin password';
  const hash = execFileSync(corvaloBinary(), ['hash-password'], { input: `${password}\n`, encoding: 'utf8' }).trim();
  const server = await startServer(`admin_password_hash = ${hash}\n`);
  const admin = await browser.newContext();
  try {
    const windows = [await openWindow(server, 'troll', sizes[0]), await openWindow(server, 'kim', sizes[1]),
                     await openWindow(server, 'lou', sizes[0])];
    await send(windows[0], 'buy cheap pills');
    await send(windows[1], 'a kind word');
    for (const w of windows) await waitForLine(w, 'a kind word');

    const page = await admin.newPage();
    await page.goto(server.url + '/admin');
    await page.fill('input[name=password]', password);
    await Promise.all([page.waitForNavigation(), page.click('button:has-text("Log in")')]);
    await page.goto(server.url + '/admin?room=1');
    const row = page.locator('table#messages tr', { hasText: 'buy cheap pills' });
    await Promise.all([page.waitForNavigation(), row.getByRole('link', { name: 'remove' }).click()]);
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Remove' }).click()]);
    const removed = Date.now();
    for (const w of windows) {
      await until(async () => !(await lines(w.page)).some((line) => line.includes('buy cheap pills')),
                  `the message gone from ${w.name}'s window`, 2000);
    }
    // At once: well within the frameset's beat, with no reload.
    assert.ok(Date.now() - removed < 2000, `gone from every window after ${Date.now() - removed} ms`);
    for (const w of windows) assert.ok((await lines(w.page)).some((line) => line.includes('a kind word')));

    // Banned from its next message's row, the poster's window says so, leads to the lobby and leaves the others' list.
    await send(windows[0], 'more pills');
    await waitForLine(windows[1], 'more pills');
    await page.goto(server.url + '/admin?room=1');
    const again = page.locator('table#messages tr', { hasText: 'more pills' });
    await Promise.all([page.waitForNavigation(), again.getByRole('link', { name: 'ban this poster (name)' }).click()]);
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Ban' }).click()]);
    await windows[0].page.getByText('You are banned from the chat.').waitFor({ timeout: 5000 });
    assert.ok(await windows[0].page.locator('#text').isDisabled());
    assert.equal(await windows[0].page.getByRole('link', { name: 'Back to the lobby' }).getAttribute('href'), '/');
    for (const w of windows.slice(1)) {
      await until(async () => !(await people(w.page)).some((p) => p.name === 'troll'), `troll gone from ${w.name}'s list`);
    }
    for (const w of windows) await w.context.close();
  } finally {
    await admin.close();
    await server.stop();
  }
});

test('a closed tab leaves the room within 10 s', async () => {
  const server = await startServer();
  try {
    const stay = await openWindow(server, 'stay', sizes[1]);
    const go = await openWindow(server, 'go', sizes[0]);
    await until(async () => (await people(stay.page)).some((p) => p.name === 'go'), 'go present');
    const closed = Date.now();
    await go.page.close();
    await until(async () => !(await people(stay.page)).some((p) => p.name === 'go'), 'go gone from the list', 10000);
    await waitForLine(stay, 'go left the room.');
    assert.ok(Date.now() - closed < 10000, `left after ${Date.now() - closed} ms`);
    for (const v of [stay, go]) await v.context.close();
  } finally {
    await server.stop();
  }
});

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

// `corvalo serve` on a fixed port and database, so that a restart comes back where nginx expects it.
async function startHost(dir, port) {
  const configPath = join(dir, 'host.ini');
  writeFileSync(configPath, `[server]\nsecret = browser-test-secret-0123456789\nimages_dir = ${sourceDir}/site/images\n` +
                            'trusted_proxies = 127.0.0.1/32\n');
  const child = spawn(corvaloBinary(), ['serve', '--config', configPath, '--listen', `127.0.0.1:${port}`,
                                        '--db', `sqlite3://db=${join(dir, 'chat.db')}`],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((ok, fail) => {
    let seen = '';
    child.stdout.on('data', (chunk) => { seen += chunk; if (seen.includes('serving http://')) ok(); });
    child.on('exit', (code) => fail(new Error(`corvalo serve ended (${code}) before serving`)));
  });
  return {
    async stop() {
      const ended = new Promise((ok) => child.on('exit', ok));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

// nginx with the shipped docs/nginx-several-hosts.conf in front of one host.
async function startNginx(dir, hostPort) {
  const nginx = '/usr/sbin/nginx';
  if (!existsSync(nginx)) throw new Error(`no nginx at ${nginx}: tools/setup installs it`);
  const port = await freePort();
  const config = readFileSync(join(sourceDir, 'docs/nginx-several-hosts.conf'), 'utf8')
    .replaceAll('@USER@', process.getuid() === 0 ? 'root' : userInfo().username)
    .replaceAll('@LISTEN@', `127.0.0.1:${port}`)
    .replaceAll('@SERVERS@', `server 127.0.0.1:${hostPort};`);
  writeFileSync(join(dir, 'nginx.conf'), config);
  const child = spawn(nginx, ['-p', `${dir}/`, '-c', join(dir, 'nginx.conf'), '-g', 'daemon off;'],
                      { stdio: ['ignore', 'ignore', 'inherit'] });
  const url = `http://127.0.0.1:${port}`;
  await until(async () => (await fetch(`${url}/healthz`)).ok, 'nginx to answer', 10000);
  return {
    url,
    async stop() {
      const gone = new Promise((ok) => child.on('exit', ok));
      child.kill('SIGTERM');
      await gone;
    },
  };
}

test('a host restart behind nginx loses and doubles no message in the pushed windows', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'corvalo-browser-restart-'));
  const hostPort = await freePort();
  let host = await startHost(dir, hostPort);
  let proxy;
  try {
    proxy = await startNginx(dir, hostPort);
    const ann = await openWindow(proxy, 'ann', sizes[1]);
    const bob = await openWindow(proxy, 'bob', sizes[0]);
    const said = [];
    const post = async (text) => { said.push(text); await send(ann, text); };
    for (let n = 1; n <= 3; n++) await post(`before the restart ${n}`);
    await waitForLine(bob, 'before the restart 3');

    await host.stop();
    host = await startHost(dir, hostPort);
    // ann's window posts as soon as the host answers, before bob's stream is back.
    await until(async () => (await fetch(`${proxy.url}/healthz`)).ok, 'the host back');
    for (let n = 1; n <= 3; n++) await post(`after the restart ${n}`);
    await waitForLine(bob, 'after the restart 3');
    // Once more over the resumed stream.
    await post('over the resumed stream');
    await waitForLine(bob, 'over the resumed stream');

    for (const visitor of [ann, bob]) {
      const all = await lines(visitor.page);
      const counted = said.map((text) => all.filter((line) => line.endsWith(`: ${text}`)).length);
      assert.deepEqual(counted, said.map(() => 1), `each message once in ${visitor.name}'s window: ${all.join(' | ')}`);
      const order = said.map((text) => all.findIndex((line) => line.endsWith(`: ${text}`)));
      assert.deepEqual(order, [...order].sort((a, b) => a - b), `in order in ${visitor.name}'s window`);
    }
    for (const v of [ann, bob]) await v.context.close();
  } finally {
    if (proxy) await proxy.stop();
    await host.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
