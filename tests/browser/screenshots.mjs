// Makes the README's pictures of a two-visitor conversation; run by hand:
//   CORVALO_BINARY=build/corvalo node tests/browser/screenshots.mjs
// It writes docs/screenshots/conversation-a.png and conversation-b.png.
import { mkdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, launchBrowser, say, waitForRow, until, frameText } from './support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(here, '../../docs/screenshots');
const size = { width: 900, height: 650 };

// A visitor with a chat window of the picture's size.
async function visit(browser, server, name, first, last) {
  const context = await browser.newContext({ viewport: size });
  const page = await context.newPage();
  await page.goto(server.url + '/');
  await page.fill('input[name=UserName]', name);
  await page.fill('input[name=FirstName]', first);
  await page.fill('input[name=LastName]', last);
  await Promise.all([page.waitForNavigation(), page.press('input[name=UserName]', 'Enter')]);
  await page.goto(server.url + '/chat?room=1');
  const visitor = { name, context, page, frame: (frameName) => page.frame({ name: frameName }) };
  await until(async () => visitor.frame('FBOTTOM') && await visitor.frame('FBOTTOM').evaluate(() => !!document.form_message),
              `${name}'s message form`);
  await until(async () => visitor.frame('FLIST') && await visitor.frame('FLIST').evaluate(() => !!document.FormRefresh),
              `${name}'s message list`);
  return visitor;
}

async function choose(visitor, label) {
  await until(async () => (await visitor.frame('FUSERS').locator('select[name=USERS] option', { hasText: label }).count()) === 1,
              `${label} in ${visitor.name}'s user list`);
  await visitor.frame('FUSERS').selectOption('select[name=USERS]', { label });
}

const server = await startServer('[chat]\nRefreshRate = 1000\nShowDate = true\nLastMsgNb = -1\n');
const browser = await launchBrowser();
try {
  mkdirSync(out, { recursive: true });
  const ann = await visit(browser, server, 'ann', 'Ann', 'Lindqvist');
  const bo = await visit(browser, server, 'bo', 'Bo', 'Marsh');

  await say(ann, 'Good morning! Is the build green again?');
  await waitForRow(bo, 'Is the build green again?');
  await bo.frame('FBOTTOM').check('input[name=ID_ICON][value=smile]');
  await say(bo, 'It is: the <b>PostgreSQL</b> suite passes too.');
  await waitForRow(ann, 'suite passes too');
  await choose(ann, 'Bo Marsh');
  await say(ann, 'Lunch at noon? Just the two of us.');
  await waitForRow(bo, 'Just the two of us');
  await choose(bo, 'Ann Lindqvist');
  await bo.frame('FBOTTOM').check('input[name=ID_ICON][value=heart]');
  await say(bo, 'Gladly, see you there.');
  await waitForRow(ann, 'see you there');
  await ann.frame('FUSERS').selectOption('select[name=USERS]', { index: 0 });
  await say(ann, 'I will post the release notes this afternoon.');
  await waitForRow(bo, 'release notes');
  await waitForRow(ann, 'release notes');

  for (const [visitor, file] of [[ann, 'conversation-a.png'], [bo, 'conversation-b.png']]) {
    await visitor.page.bringToFront();
    await visitor.frame('FBOTTOM').evaluate(() => document.activeElement && document.activeElement.blur());
    await visitor.page.screenshot({ path: join(out, file) });
    console.log(join(out, file), (await frameText(visitor, 'FLIST')).split('\n').filter(Boolean).length, 'lines in the list');
  }
} finally {
  await browser.close();
  await server.stop();
}
