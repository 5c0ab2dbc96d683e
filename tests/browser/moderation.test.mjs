// Guards moderation in Chromium: an operator deletes a visitor's message, which leaves the other window's list, and
// bans the visitor, whose window is put out at its next heartbeat and who cannot come back nor log in again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startServer, launchBrowser, corvaloBinary, openChat, frameText, say, waitForRow, until } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const password = 'a long admin password';

test('an operator deletes a message and bans its author, who is put out and cannot return', async () => {
  const hash = execFileSync(corvaloBinary(), ['hash-password'], { input: `${password}\n`, encoding: 'utf8' }).trim();
  const server = await startServer(`admin_password_hash = ${hash}\n[chat]\nRefreshRate = 1000\n`);
  const admin = await browser.newContext();
  let troll;
  let kim;
  try {
    troll = await openChat(browser, server, 'troll');
    kim = await openChat(browser, server, 'kim');
    await say(troll, 'buy cheap pills');
    await waitForRow(kim, 'buy cheap pills');

    const page = await admin.newPage();
    await page.goto(server.url + '/admin');
    await page.fill('input[name=password]', password);
    await Promise.all([page.waitForNavigation(), page.click('button:has-text("Log in")')]);
    await page.goto(server.url + '/admin?room=1');
    const message = page.locator('table#messages tr', { hasText: 'buy cheap pills' });
    await Promise.all([page.waitForNavigation(), message.locator('button:has-text("Delete")').click()]);
    assert.equal(await page.locator('table#messages tr', { hasText: 'buy cheap pills' }).count(), 0);

    // kim's list drops it at its next load: kim's own message makes the list reload.
    await say(kim, 'thanks');
    await waitForRow(kim, 'thanks');
    assert.ok(!(await frameText(kim, 'FLIST')).includes('buy cheap pills'), 'the message is gone from kim\'s list');

    await page.goto(server.url + '/admin');
    await page.selectOption('select[name=kind]', 'name');
    await page.fill('input[aria-label="Name or address"]', 'troll');
    await page.fill('input[aria-label="Reason"]', 'spam');
    await Promise.all([page.waitForNavigation(), page.click('button:has-text("Ban")')]);
    assert.equal(await page.locator('table#bans tr', { hasText: 'spam' }).count(), 1);

    // troll's window leaves for the lobby at its next heartbeat; kim's user list no longer shows troll.
    await until(() => troll.page.url() === server.url + '/', 'troll\'s window on the lobby');
    await until(async () => !(await frameText(kim, 'FUSERS')).includes('troll'), 'troll gone from kim\'s user list');

    // The room does not take troll back, and a new login under that name is refused.
    await troll.page.goto(server.url + '/chat?room=1');
    await until(() => troll.page.url() === server.url + '/', 'troll sent back to the lobby');
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.ok(!(await frameText(kim, 'FUSERS')).includes('troll'), 'troll did not come back');
    const fresh = await browser.newContext();
    try {
      const lobby = await fresh.newPage();
      await lobby.goto(server.url + '/');
      await lobby.fill('input[name=UserName]', 'troll');
      await Promise.all([lobby.waitForNavigation(), lobby.press('input[name=UserName]', 'Enter')]);
      assert.match(await lobby.textContent('.refusal'), /You may not log in here: spam\./);
    } finally {
      await fresh.close();
    }
  } finally {
    await admin.close();
    if (troll) await troll.context.close();
    if (kim) await kim.context.close();
    await server.stop();
  }
});
