// Guards moderation in Chromium: an operator removes a visitor's message from the room's page (newest first, with
// the poster's address, after a question), which leaves every open window within a beat, and bans the poster from
// its message's row, whose window is put out at its next heartbeat and who cannot come back nor log in again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startServer, launchBrowser, corvaloBinary, openChat, frameText, say, waitForRow, until } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const password = 'a long admin password';

test('an operator removes a message, which leaves every window within a beat, and bans its poster, who is put out and cannot return', async () => {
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
    // The newest message comes first, with the address it came from.
    const rows = page.locator('table#messages tr');
    assert.match(await rows.nth(1).innerText(), /buy cheap pills/);
    const message = page.locator('table#messages tr', { hasText: 'buy cheap pills' });
    assert.match(await message.innerText(), /127\.0\.0\.1/);
    // Removing asks first; keeping it changes nothing.
    await Promise.all([page.waitForNavigation(), message.getByRole('link', { name: 'remove' }).click()]);
    assert.match(await page.locator('h2').innerText(), /Remove this message\?/);
    await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Keep it' }).click()]);
    assert.equal(await page.locator('table#messages tr', { hasText: 'buy cheap pills' }).count(), 1);
    await Promise.all([page.waitForNavigation(), message.getByRole('link', { name: 'remove' }).click()]);
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Remove' }).click()]);
    assert.equal(await page.locator('table#messages tr', { hasText: 'buy cheap pills' }).count(), 0);

    // Both open windows drop it within a beat, though nobody posts.
    for (const visitor of [kim, troll]) {
      await until(async () => !(await frameText(visitor, 'FLIST')).includes('buy cheap pills'),
                  `the message gone from ${visitor.name}'s list`, 3000);
    }

    // The poster is banned from its message's row, by name, the form filled in.
    await say(troll, 'more pills');
    await waitForRow(kim, 'more pills');
    await page.goto(server.url + '/admin?room=1');
    const again = page.locator('table#messages tr', { hasText: 'more pills' });
    await Promise.all([page.waitForNavigation(), again.getByRole('link', { name: 'ban this poster (name)' }).click()]);
    assert.equal(await page.getByLabel('Name or address').inputValue(), 'troll');
    assert.equal(await page.getByLabel('Kind').inputValue(), 'name');
    await page.getByLabel('Reason').fill('spam');
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Ban' }).click()]);
    assert.equal(page.url(), server.url + '/admin?room=1', 'back on the room\'s page');
    await page.goto(server.url + '/admin');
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
