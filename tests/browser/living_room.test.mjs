// Guards a whole visit in Chromium: heartbeat, pause, search, order, come-back, quit, the time-out of a closed window
// and the machine-wide language.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, launchBrowser, openChat, say, waitForRow, frameText, until } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// The alerts a visitor's window shows, in order; each one is dismissed.
function collectDialogs(visitor) {
  const seen = [];
  visitor.page.on('dialog', async (dialog) => {
    seen.push(dialog.message());
    await dialog.dismiss();
  });
  return seen;
}

function occurrences(text, piece) {
  return text.split(piece).length - 1;
}

// Whether `name` is one of the recipients offered in the visitor's user list.
async function inUserList(visitor, name) {
  const users = visitor.frame('FUSERS');
  if (!users) return false;
  const options = await users.locator('select[name=USERS] option').allInnerTexts();
  return options.some((text) => text.trim() === name);
}

async function formValue(visitor, frameName, expression) {
  return visitor.frame(frameName).evaluate(expression);
}

const pauseLink = 'a[href^="javascript:StandBy("]';
const reconnectLink = 'a[href="javascript:Refresh();"]';
const quitLink = 'a[href="javascript:Quit();"]';

async function toolbarOffers(visitor, selector) {
  const header = visitor.frame('FHEADER');
  return header && (await header.locator(selector).count()) === 1;
}

test('a message reaches a silent window within RefreshRate plus one second', async () => {
  const refreshRate = 1000;
  const server = await startServer(`[chat]\nRefreshRate = ${refreshRate}\n`);
  try {
    const ann = await openChat(browser, server, 'ann');
    const bo = await openChat(browser, server, 'bo');
    // bo does nothing from here on: only the heartbeat can reload the list.
    const started = Date.now();
    await say(ann, 'is anyone there');
    await until(async () => (await frameText(bo, 'FLIST')).includes('is anyone there'),
                'the message in bo\'s list', refreshRate + 5000);
    const took = Date.now() - started;
    assert.ok(took <= refreshRate + 1000, `bo's list showed the message after ${took} ms`);
    await ann.context.close();
    await bo.context.close();
  } finally {
    await server.stop();
  }
});

test('a visitor pauses, searches, flips the order, comes back and quits', async () => {
  const server = await startServer('[chat]\nRefreshRate = 1000\nShowDate = true\n');
  try {
    const ann = await openChat(browser, server, 'ann');
    const bo = await openChat(browser, server, 'bo');
    const boAlerts = collectDialogs(bo);
    await until(() => inUserList(ann, 'bo'), 'bo in ann\'s user list');
    await say(ann, 'apple pie');
    await waitForRow(bo, 'apple pie');
    await say(ann, 'banana split');
    await waitForRow(bo, 'banana split');

    // Pause, with a double click: the toolbar sends the break once.
    assert.equal(await toolbarOffers(bo, reconnectLink), false, 'Reconnect is greyed out while bo takes part');
    await bo.frame('FHEADER').dblclick(pauseLink);
    await until(() => toolbarOffers(bo, reconnectLink), 'Reconnect in bo\'s toolbar');
    assert.equal(await toolbarOffers(bo, pauseLink), false, 'Pause is greyed out during the break');
    await waitForRow(ann, 'bo takes a break.');
    await until(async () => !(await inUserList(ann, 'bo')), 'bo out of ann\'s recipients during the break');

    // The form refuses to send and keeps the text.
    await say(bo, 'sent during the break');
    await until(() => boAlerts.length === 1, 'the alert in bo\'s window');
    assert.equal(boAlerts[0], 'You are disconnected : please reconnect to send a message');
    assert.equal(await bo.frame('FBOTTOM').inputValue('input[type=text][name=message]'), 'sent during the break');

    // An empty search sends nothing; a search during the break shows its result at once.
    const search = bo.frame('FSEARCH');
    await search.press('input[name=CRITERIA]', 'Enter');
    await until(() => boAlerts.length === 2, 'the empty-search alert');
    assert.equal(boAlerts[1], 'You must enter text');
    await search.fill('input[name=CRITERIA]', 'apple');
    await search.press('input[name=CRITERIA]', 'Enter');
    await until(async () => {
      const list = await frameText(bo, 'FLIST');
      return list.includes('apple pie') && !list.includes('banana split');
    }, 'the search result in bo\'s list');

    // Flipping the order during the break reloads the list directly, oldest first.
    const columns = bo.frame('FCOLUMNS');
    const order = () => formValue(bo, 'FLIST', () => document.FormRefresh.SORT_ORDER.value);
    await columns.click('a[href="JavaScript:Sort();"]');
    await until(async () => (await order()) === 'ASC', 'the list in ascending order');
    let list = await frameText(bo, 'FLIST');
    assert.ok(list.indexOf('bo has entered the room.') < list.indexOf('banana split'), list);
    assert.match(await columns.getAttribute('img[name=imgDate]', 'src'), /\/sort_up\.gif$/);
    await columns.click('a[href="JavaScript:Sort();"]');
    await until(async () => (await order()) === 'DESC', 'the list in descending order');
    list = await frameText(bo, 'FLIST');
    assert.ok(list.indexOf('banana split') < list.indexOf('bo has entered the room.'), list);
    assert.match(await columns.getAttribute('img[name=imgDate]', 'src'), /\/sort_down\.gif$/);
    await search.fill('input[name=CRITERIA]', 'apple');

    // Coming back: the search is cleared, the list is newest first, Pause is offered again.
    await bo.frame('FHEADER').click(reconnectLink);
    await until(() => toolbarOffers(bo, pauseLink), 'Pause in bo\'s toolbar');
    await waitForRow(ann, 'bo comes back.');
    await until(() => inUserList(ann, 'bo'), 'bo back among ann\'s recipients');
    assert.equal(await search.inputValue('input[name=CRITERIA]'), '');
    assert.equal(await formValue(bo, 'FBOTTOM', () => document.FORM_CONNECTED.CONNECTED.value), 'true');
    await until(async () => (await formValue(bo, 'FLIST', () => document.FormRefresh.TEXT.value)) === '' &&
                  (await frameText(bo, 'FLIST')).includes('banana split'), 'bo\'s list without the search');
    assert.equal(await order(), 'DESC');

    // Flipping the order while taking part goes through a break.
    await columns.click('a[href="JavaScript:Sort();"]');
    await until(() => toolbarOffers(bo, reconnectLink), 'Reconnect after the flip');
    await until(async () => occurrences(await frameText(ann, 'FLIST'), 'bo takes a break.') === 2,
                'the second break in ann\'s list');
    assert.equal(await order(), 'ASC');
    await bo.frame('FHEADER').click(reconnectLink);
    await until(() => toolbarOffers(bo, pauseLink), 'Pause after the second come-back');

    await say(bo, 'bo is back');
    await waitForRow(ann, 'bo is back');
    list = await frameText(ann, 'FLIST');
    assert.ok(!list.includes('sent during the break'), 'the refused message was never stored');
    assert.equal(occurrences(list, 'bo takes a break.'), 2, 'one break per pause, none for the double click');
    assert.equal(occurrences(list, 'bo comes back.'), 2);
    assert.equal(boAlerts.length, 2);

    // Quit: bo's window goes to the lobby, ann sees bo leave.
    await bo.frame('FHEADER').click(quitLink);
    await until(() => bo.page.url() === server.url + '/', 'bo\'s window on the lobby');
    await bo.page.waitForSelector('h2:has-text("Rooms")');
    await waitForRow(ann, 'bo left the room.');
    await until(async () => !(await inUserList(ann, 'bo')), 'bo out of ann\'s user list');
    await ann.context.close();
    await bo.context.close();
  } finally {
    await server.stop();
  }
});

// An open window's heartbeat keeps its visitor present, however silent; a
// window closed without quitting stops beating, and the others report its
// visitor once UserTimeOut has passed.
test('a window closed without quitting is timed out, while silent open ones stay', async () => {
  const server = await startServer('[chat]\nRefreshRate = 1000\nUserTimeOut = 3\n');
  try {
    const ann = await openChat(browser, server, 'ann');
    const cy = await openChat(browser, server, 'cy');
    const bo = await openChat(browser, server, 'bo');
    await until(() => inUserList(ann, 'bo'), 'bo in ann\'s user list');
    await bo.context.close();
    await waitForRow(ann, 'bo left the room (timeout).');
    await until(async () => !(await inUserList(ann, 'bo')), 'bo out of ann\'s user list');
    // Twice the time-out more, and nobody has said a word.
    await sleep(6000);
    const list = await frameText(ann, 'FLIST');
    // Both open windows saw bo expire; the event is stored once.
    assert.equal(occurrences(list, 'bo left the room (timeout).'), 1, list);
    assert.ok(!list.includes('ann left the room') && !list.includes('cy left the room'), list);
    assert.ok(await inUserList(ann, 'cy'), 'cy, silent, stays');
    assert.ok(await inUserList(cy, 'ann'), 'ann, silent, stays');
    await ann.context.close();
    await cy.context.close();
  } finally {
    await server.stop();
  }
});

test('the machine-wide language sets the labels of the window', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'corvalo-registry-'));
  const registry = join(dir, 'registry.reg');
  writeFileSync(registry, '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\Corvalo]\r\n"Language"="FR"\r\n');
  // The page asks for English; the machine-wide setting wins.
  const server = await startServer('[chat]\nLanguage = EN\nShowDate = true\n', { env: { CORVALO_REGISTRY: registry } });
  try {
    const ann = await openChat(browser, server, 'ann');
    const alerts = collectDialogs(ann);
    const expected = [
      ['FHEADER', ['Interrompre', 'Reprendre', 'Quitter']],
      ['FSEARCH', ['Rechercher']],
      ['FCOLUMNS', ['Auteur', 'Message', 'Date']],
    ];
    for (const [frameName, labels] of expected) {
      const text = await frameText(ann, frameName);
      for (const label of labels) assert.ok(text.includes(label), `${frameName} shows "${label}": ${text}`);
    }
    assert.ok(!(await frameText(ann, 'FHEADER')).includes('Pause'), 'no English caption is left');
    assert.match(await ann.frame('FUSERS').locator('select[name=USERS] option').first().innerText(),
                 /^tout le monde \(1 connecté\)$/);
    assert.equal(await ann.frame('FHEADER').getAttribute(pauseLink + ' img', 'alt'), 'Interrompre');

    await say(ann, '');
    await until(() => alerts.length === 1, 'the empty-message alert');
    assert.equal(alerts[0], 'Vous devez entrer du texte');
    await ann.frame('FHEADER').click(pauseLink);
    await until(() => toolbarOffers(ann, reconnectLink), 'Reprendre in the toolbar');
    await say(ann, 'pendant la pause');
    await until(() => alerts.length === 2, 'the disconnected alert');
    assert.equal(alerts[1], 'Vous êtes déconnecté, reconnectez-vous pour envoyer un message');
    await ann.context.close();
  } finally {
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
