// Guards a window against faults in Chromium: answers that fail (a proxy's 502, a connection cut, no
// answer at all) never silence a heartbeat or a list for good, and a message the server refuses says
// so to its sender.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openChat, say, frameText, until } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// For `ms`, every heartbeat and list request of the visitor fails as `fail` says; then the network is
// whole again.
async function failHeartbeatsAndLists(visitor, ms, fail) {
  const handler = async (route) => {
    const body = route.request().postData() || route.request().url();
    if (/QUERY=CHAT_(SYNC|MSG_LIST)/.test(body)) return fail(route);
    return route.continue();
  };
  await visitor.context.route('**/chat*', handler);
  await sleep(ms);
  await visitor.context.unroute('**/chat*', handler);
}

for (const [kind, fail] of [
  ['a 502 from a proxy', (route) => route.fulfill({ status: 502, contentType: 'text/html', body: '<h1>Bad Gateway</h1>' })],
  ['a connection cut', (route) => route.abort('connectionreset')],
  // The request stays open and the frame keeps its old page and form.
  ['an answer that never comes', () => new Promise(() => {})],
]) {
  test(`a window carries on by itself after ${kind}`, async () => {
    const refreshRate = 1000;
    const server = await startServer(`[chat]\nRefreshRate = ${refreshRate}\n`);
    try {
      const ann = await openChat(browser, server, 'ann');
      const bo = await openChat(browser, server, 'bo');
      // Long enough that every heartbeat and list of bo's window meets the fault at least once.
      await failHeartbeatsAndLists(bo, 4 * refreshRate, fail);
      await say(ann, 'after the storm');
      // The watchdog reloads a frame after three silent periods; the heartbeat then reloads the list.
      await until(async () => (await frameText(bo, 'FLIST')).includes('after the storm'),
                  'the message in bo\'s list', 3 * refreshRate + 8000);
      await say(ann, 'and again');
      await until(async () => (await frameText(bo, 'FLIST')).includes('and again'),
                  'a later message in bo\'s list', refreshRate + 5000);
    } finally {
      await server.stop();
    }
  });
}

test('a message the server refuses tells its sender', async () => {
  // A slow heartbeat: ann's user list still offers bo after he has gone.
  const server = await startServer('[chat]\nRefreshRate = 30000\n');
  try {
    const bo = await openChat(browser, server, 'bo');
    const ann = await openChat(browser, server, 'ann');  // after bo: her user list offers him
    const alerts = [];
    ann.page.on('dialog', async (dialog) => {
      alerts.push(dialog.message());
      await dialog.dismiss();
    });
    await until(async () => ann.frame('FUSERS') &&
                  await ann.frame('FUSERS').locator('select[name=USERS] option', { hasText: /^bo$/ }).count() === 1,
                'bo in ann\'s user list');
    await ann.frame('FUSERS').selectOption('select[name=USERS]', { label: 'bo' });
    await bo.frame('FHEADER').click('a[href="javascript:Quit();"]');
    await until(async () => bo.page.isClosed() || !bo.page.url().includes('/chat'), 'bo\'s window to close');
    await until(async () => ann.frame('FBOTTOM') && await ann.frame('FBOTTOM').evaluate(() => !!document.form_message),
                'ann\'s message form');
    await say(ann, 'are you still there');
    await until(async () => alerts.length > 0, 'an alert in ann\'s window');
    assert.deepEqual(alerts, ['Your message was not sent']);
    assert.ok(!(await frameText(ann, 'FLIST')).includes('are you still there'));
  } finally {
    await server.stop();
  }
});
