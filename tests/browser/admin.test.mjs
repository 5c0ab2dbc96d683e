// Guards the admin page in Chromium: log in, add a room that the lobby then lists, put a present visitor out and see that visitor's window leave.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startServer, launchBrowser, corvaloBinary, frameText, until } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const password = 'a long admin password';

test('the admin page adds a room and puts a present visitor out', async () => {
  const hash = execFileSync(corvaloBinary(), ['hash-password'], { input: `${password}\n`, encoding: 'utf8' }).trim();
  const server = await startServer(`admin_password_hash = ${hash}\n[chat]\nRefreshRate = 1000\n`);
  const admin = await browser.newContext();
  const visitorContext = await browser.newContext();
  try {
    const page = await admin.newPage();
    await page.goto(server.url + '/admin');
    await page.fill('input[name=password]', 'not the password');
    await Promise.all([page.waitForNavigation(), page.click('button:has-text("Log in")')]);
    assert.match(await page.textContent('[role=alert]'), /Wrong password/);
    assert.equal(await page.locator('table#rooms').count(), 0, 'no rooms without the password');

    // A failed login locks the address out for a moment; the right password then opens the page.
    await until(async () => {
      await page.fill('input[name=password]', password);
      await Promise.all([page.waitForNavigation(), page.click('button:has-text("Log in")')]);
      return (await page.locator('table#rooms').count()) === 1;
    }, 'the rooms table after logging in');

    await page.fill('input[aria-label="New room title"]', 'Garden');
    await Promise.all([page.waitForNavigation(), page.click('button:has-text("Add room")')]);
    const garden = page.locator('table#rooms tr', { hasText: 'Garden' });
    assert.equal(await garden.count(), 1);
    const roomId = (await garden.locator('td').first().innerText()).trim();

    // A visitor finds the new room in the lobby and opens its classic window in a window of its own.
    const lobby = await visitorContext.newPage();
    await lobby.goto(server.url + '/');
    await lobby.fill('input[name=UserName]', 'dee');
    await Promise.all([lobby.waitForNavigation(), lobby.press('input[name=UserName]', 'Enter')]);
    const item = lobby.locator('li', { hasText: 'Garden' });
    assert.equal(await item.getByRole('link', { name: 'Garden' }).getAttribute('href'), `/room/${roomId}`);
    const link = item.getByRole('link', { name: 'classic window' });
    assert.equal(await link.getAttribute('href'), `/chat?room=${roomId}`);
    const [chat] = await Promise.all([lobby.waitForEvent('popup'), link.click()]);
    const dee = { name: 'dee', page: chat, frame: (frameName) => chat.frame({ name: frameName }) };
    await until(async () => (await frameText(dee, 'FLIST')).includes('dee has entered the room.'), 'dee in Garden');

    // The admin page lists dee among those present and puts dee out.
    await page.click('table#rooms a:has-text("Garden")');
    const row = page.locator('table#present tr', { hasText: 'dee' });
    await row.waitFor();
    await Promise.all([page.waitForNavigation(), row.locator('button:has-text("Put out")').click()]);
    assert.equal(page.url(), `${server.url}/admin?room=${roomId}`);
    assert.match(await page.textContent('body'), /Nobody is in this room\./);

    // dee's window notices at its next synchronisation and leaves for the lobby.
    await until(() => chat.url() === server.url + '/', 'dee\'s window on the lobby');
    await chat.waitForSelector('h2:has-text("Rooms")');
  } finally {
    await admin.close();
    await visitorContext.close();
    await server.stop();
  }
});
