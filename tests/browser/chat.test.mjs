// Guards the chat window in Chromium with two visitors: a typed message
// appears in both lists, a private message reaches only its recipient, and
// chat icons are sent, shown and can be deselected, with one icon offered too;
// a search folds case and accents and the toolbar leads back from it; a
// message too long is refused with its reason and given back whole.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openChat, say, waitForRow, frameText, until } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test('two visitors talk publicly, privately and with icons', async () => {
  const server = await startServer();
  try {
    const ann = await openChat(browser, server, 'ann');
    const bo = await openChat(browser, server, 'bo');

    await say(ann, 'hello from ann');
    await waitForRow(ann, 'hello from ann');
    // bo's list is reloaded by the synchronisation frame when a newer message exists.
    await waitForRow(bo, 'hello from ann');
    assert.equal(await ann.frame('FBOTTOM').inputValue('input[type=text][name=message]'), '', 'the field is emptied');

    // bo chooses ann in the user list and writes to her alone.
    await until(async () => (await frameText(bo, 'FUSERS')) !== '' &&
                  await bo.frame('FUSERS').locator('select[name=USERS] option', { hasText: 'ann' }).count() === 1,
                'ann in bo\'s user list');
    await bo.frame('FUSERS').selectOption('select[name=USERS]', { label: 'ann' });
    await say(bo, 'a secret for ann');
    await waitForRow(bo, 'a secret for ann');
    await waitForRow(ann, 'a secret for ann');
    assert.match(await frameText(ann, 'FLIST'), /private : from bo to ann\./);

    // An icon goes with the message and is unchecked afterwards.
    const form = ann.frame('FBOTTOM');
    await form.check('input[name=ID_ICON][value=smile]');
    await say(ann, 'smiling now');
    await waitForRow(bo, 'smiling now');
    const icon = bo.frame('FLIST').locator('img[alt=smile]');
    assert.equal(await icon.count(), 1);
    assert.match(await icon.getAttribute('src'), /\/smile\.gif$/);
    assert.equal(await form.isChecked('input[name=ID_ICON][value=smile]'), false);

    // A second click on the same icon deselects it: the next message has none.
    await form.click('input[name=ID_ICON][value=wink]');
    await form.click('input[name=ID_ICON][value=wink]');
    assert.equal(await form.isChecked('input[name=ID_ICON][value=wink]'), false);
    await say(ann, 'no icon this time');
    await waitForRow(bo, 'no icon this time');
    assert.equal(await bo.frame('FLIST').locator('img[alt=wink]').count(), 0);
    await ann.context.close();
    await bo.context.close();
  } finally {
    await server.stop();
  }
});

test('with exactly one icon offered it is sent and can be deselected', async () => {
  const server = await startServer('[icons]\nstar = star.gif\n');
  try {
    const ann = await openChat(browser, server, 'ann');
    const form = ann.frame('FBOTTOM');
    await form.click('input[name=ID_ICON]');
    await form.click('input[name=ID_ICON]');
    assert.equal(await form.isChecked('input[name=ID_ICON]'), false, 'a second click deselects');
    await form.click('input[name=ID_ICON]');
    await say(ann, 'under a star');
    await waitForRow(ann, 'under a star');
    assert.equal(await ann.frame('FLIST').locator('img[alt=star]').count(), 1);
    await ann.context.close();
  } finally {
    await server.stop();
  }
});

test('paging and search work on the list', async () => {
  const server = await startServer('[chat]\nMaxMsgDisp = 3\nLastMsgNb = -1\n');
  try {
    const ann = await openChat(browser, server, 'ann');
    for (let n = 1; n <= 7; n++) {
      await say(ann, `line ${n}`);
      await waitForRow(ann, `line ${n}`);
    }
    const list = ann.frame('FLIST');
    // Eight events (the entry and seven lines), three a page: page 1 shows the newest.
    assert.match(await frameText(ann, 'FLIST'), /line 7[\s\S]*line 5/);
    await list.click('a[href="JavaScript:page(3);"] >> nth=0');
    await until(async () => (await frameText(ann, 'FLIST')).includes('line 1'), 'page 3');
    assert.doesNotMatch(await frameText(ann, 'FLIST'), /line 3/);
    await list.evaluate(() => { document.FormRefresh.TEXT.value = 'line 4'; document.FormRefresh.PAGE.value = '1'; document.FormRefresh.submit(); });
    await until(async () => { const t = await frameText(ann, 'FLIST'); return t.includes('line 4') && !t.includes('line 5'); }, 'the search');
    await ann.context.close();
  } finally {
    await server.stop();
  }
});

test('a search folds case and accents and the toolbar leads back; a message too long is refused and given back', async () => {
  const server = await startServer();
  try {
    const ann = await openChat(browser, server, 'ann');
    const dialogs = [];
    ann.page.on('dialog', async (dialog) => { dialogs.push(dialog.message()); await dialog.dismiss(); });
    await say(ann, 'Un café ?');
    await waitForRow(ann, 'Un café ?');
    await say(ann, 'Ångström');
    await waitForRow(ann, 'Ångström');

    const search = ann.frame('FSEARCH');
    for (const [criteria, found, notFound] of [['CAFÉ', 'Un café ?', 'Ångström'], ['ångström', 'Ångström', 'Un café ?']]) {
      await search.fill('input[name=CRITERIA]', criteria);
      await search.press('input[name=CRITERIA]', 'Enter');
      await until(async () => { const t = await frameText(ann, 'FLIST'); return t.includes(found) && !t.includes(notFound); },
                  `the search for ${criteria}`);
    }
    // The search put ann on a break: the toolbar offers the way back, which
    // clears the search and shows every message again.
    const back = ann.frame('FHEADER').locator('a[href="javascript:Refresh();"]');
    await until(async () => await back.count() === 1, 'Reconnect offered');
    await back.click();
    await until(async () => { const t = await frameText(ann, 'FLIST'); return t.includes('Un café ?') && t.includes('Ångström'); },
                'the whole list again');
    assert.equal(await search.inputValue('input[name=CRITERIA]'), '');

    // 256 emoji: 512 UTF-16 units, one character past the limit. The field
    // keeps all of them; the send is refused and they come back.
    const long = '😀'.repeat(256);
    const form = ann.frame('FBOTTOM');
    await form.click('input[type=text][name=message]');
    await ann.page.keyboard.insertText(long);
    assert.equal(await form.inputValue('input[type=text][name=message]'), long, 'the field cuts nothing');
    await form.press('input[type=text][name=message]', 'Enter');
    await until(async () => dialogs.some((d) => d.includes('too long')), 'the sender is told');
    await until(async () => await form.inputValue('input[type=text][name=message]') === long, 'the message given back');
    await say(ann, '😀'.repeat(255));
    await waitForRow(ann, '😀'.repeat(255));
    assert.equal(dialogs.filter((d) => d.includes('too long')).length, 1);
    await ann.context.close();
  } finally {
    await server.stop();
  }
});
