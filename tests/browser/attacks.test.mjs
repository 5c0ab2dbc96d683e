// Guards the chat window against script injection: a corpus of payloads
// posted as messages, as search texts and as user names never runs a script
// in any frame of either window, and adds no handler, script or script URL.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openChat, say, waitForRow, until } from './support.mjs';

// Every payload calls xss(n) when it runs; n tells which one did.
const corpus = [
  '<script>xss(1)</script>',
  '<SCRIPT>xss(2)</SCRIPT>',
  '<img src=x onerror=xss(3)>',
  '<IMG SRC=x OnError=xss(4)>',
  '<svg onload=xss(5)>',
  '<svg><script>xss(6)</script></svg>',
  '<body onload=xss(7)>',
  '<iframe src="javascript:parent.xss(8)"></iframe>',
  '<a href="javascript:xss(9)">click</a>',
  "<a href='javascript:xss(10)'>x</a>",
  '<a href="JaVaScRiPt:xss(11)">x</a>',
  '<a href="data:text/html,<script>xss(12)</script>">x</a>',
  '<iframe src="data:text/html,<script>parent.xss(13)</script>"></iframe>',
  '"><script>xss(14)</script>',
  "'><script>xss(15)</script>",
  "' onmouseover='xss(16)",
  '" onfocus="xss(17)" autofocus="',
  '</textarea><script>xss(18)</script>',
  '</title><script>xss(19)</script>',
  '<b onmouseover=xss(20)>bold</b>',
  '<font color=red onmouseover=xss(21)>x</font>',
  '<font color="red" style="background:url(javascript:xss(22))">x</font>',
  '<b/onload=xss(23)>',
  '<scr<script>ipt>xss(24)</scr</script>ipt>',
  '&lt;script&gt;xss(25)&lt;/script&gt;',
  '&#60;script&#62;xss(26)&#60;/script&#62;',
  '<img src=x onerror=&#120;ss(27)>',
  '<details open ontoggle=xss(28)>',
  '<input autofocus onfocus=xss(29)>',
  '<marquee onstart=xss(30)>',
  '<video><source onerror=xss(31)></video>',
  "<style>@import 'javascript:xss(32)';</style>",
  '<object data="javascript:xss(33)"></object>',
  '<embed src="data:text/html,<script>xss(34)</script>">',
  '<math><a xlink:href="javascript:xss(35)">x</a></math>',
  '<!--<script>xss(36)</script>-->',
  '<![CDATA[<script>xss(37)</script>]]>',
  '\\";xss(38);//',
  "';xss(39);//",
  '</script><script>xss(40)</script>',
  '<meta http-equiv="refresh" content="0;url=javascript:xss(41)">',
  '<form action="javascript:xss(42)"><input type=submit autofocus></form>',
  '<FONT COLOR=red><B>x</FONT onclick=xss(43)>',
  '<b>still bold</b>',
];

// Names are kept short: the login form limits them.
const names = [
  '<img src=x onerror=xss(101)>',
  '"><svg onload=xss(102)>',
  '</option><script>xss(103)</script>',
  "';xss(104)//",
];

// The handlers, script URLs and scripts the frames themselves write.
const ownHandlers = new Set(['Form_Focus()', 'setFocus()', "radioReset();", 'Select_change()', 'refreshList();']);
// Calls of the frames' own script functions, with a number or a flag at most.
const ownUrl = /^javascript:(?!xss)[A-Za-z_]+\((\d+|true|false)?\);$/i;

async function audit(visitor) {
  const problems = [];
  for (const frame of visitor.page.frames()) {
    let found;
    try {
      found = await frame.evaluate(() => {
        const out = [];
        for (const el of document.querySelectorAll('*')) {
          for (const attr of el.attributes) {
            const name = attr.name.toLowerCase();
            if (name.startsWith('on')) out.push(['handler', attr.value]);
            if (['href', 'src', 'action', 'data', 'formaction', 'xlink:href'].includes(name) &&
                /^\s*(javascript|data|vbscript):/i.test(attr.value)) out.push(['url', attr.value]);
          }
          const tag = el.tagName.toLowerCase();
          if (['iframe', 'object', 'embed', 'svg', 'math', 'video', 'details', 'marquee', 'meta', 'style'].includes(tag) &&
              !(tag === 'style' && el.parentElement && el.parentElement.tagName === 'HEAD')) out.push(['element', tag]);
        }
        return out;
      });
    } catch {
      continue;  // navigating: its next load is audited on the next round
    }
    for (const [kind, value] of found) {
      if (kind === 'handler' && ownHandlers.has(value)) continue;
      if (kind === 'url' && ownUrl.test(value)) continue;
      problems.push(`${frame.name()}: ${kind} ${value}`);
    }
  }
  return problems;
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test('no payload runs a script in either window', async () => {
  const server = await startServer('[chat]\nLastMsgNb = -1\n');
  const tripped = [];
  const dialogs = [];
  // The hook: a function on every frame's window that reports to the test.
  const watch = async (context) => {
    await context.exposeBinding('xss', (source, n) => { tripped.push(n); });
    context.on('page', (page) => page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); }));
  };
  try {
    const ann = await openChat(browser, server, 'ann', { onContext: watch });
    const bo = await openChat(browser, server, 'bo', { onContext: watch });
    // The hook works: a script that does run trips it.
    await ann.frame('FLIST').evaluate(() => window.xss(0));
    await until(() => tripped.includes(0), 'the hook');
    tripped.length = 0;

    for (let i = 0; i < corpus.length; i++) {
      await say(i % 2 ? bo : ann, `${corpus[i]} #${i}#`);
      await waitForRow(ann, `#${i}#`);
    }
    await waitForRow(bo, `#${corpus.length - 1}#`);
    assert.equal(await bo.frame('FLIST').locator('b', { hasText: 'still bold' }).count(), 1, 'allowed markup takes effect');

    for (const name of names) {
      const visitor = await openChat(browser, server, name, { onContext: watch });
      await say(visitor, `from a strange name ${name.length}`);
      await waitForRow(ann, `from a strange name ${name.length}`);
      assert.deepEqual(await audit(visitor), []);
      await visitor.context.close();
    }

    for (const payload of corpus) {
      const list = ann.frame('FLIST');
      await list.evaluate((text) => { document.FormRefresh.TEXT.value = text; document.FormRefresh.submit(); }, payload);
      await until(async () => (await list.evaluate(() => document.FormRefresh && document.FormRefresh.TEXT.value)) === payload,
                  'the search page');
      assert.deepEqual(await audit(ann), [], `search for ${payload}`);
    }
    await new Promise((ok) => setTimeout(ok, 1500));  // let the frames settle and reload once more
    assert.deepEqual(await audit(ann), []);
    assert.deepEqual(await audit(bo), []);
    assert.deepEqual(tripped, [], 'no payload ran');
    assert.deepEqual(dialogs, [], 'no dialog opened');
    await ann.context.close();
    await bo.context.close();
  } finally {
    await server.stop();
  }
});
