// Markup built with the context's `esc` keeps hostile text inert, in element content
// and in quoted attribute values alike.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';

let h;
let page;
before(async () => {
  h = await startHarness();
  page = await h.openApp();
});
after(() => h?.close());

const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '"><script>window.__pwned=1</script>',
  "' onmouseover='window.__pwned=1' x='",
  '&lt;b&gt;already an entity&lt;/b&gt;',
  '</div><svg onload="window.__pwned=1">',
  'constructor',
];

test('escaped text comes back exactly, with no element or attribute added', async () => {
  const results = await page.evaluate(async (inputs) => {
    const { esc } = await import('/src/frame/ctx.js');
    const host = document.createElement('div');
    document.body.append(host);
    const out = inputs.map((input) => {
      host.innerHTML = `<div class="probe" title="${esc(input)}" data-x='${esc(input)}'>${esc(input)}</div>`;
      const probe = host.firstElementChild;
      return {
        input,
        nodes: host.querySelectorAll('*').length,
        text: probe.textContent,
        title: probe.getAttribute('title'),
        dataX: probe.getAttribute('data-x'),
        attributes: probe.getAttributeNames(),
      };
    });
    host.remove();
    await new Promise((r) => setTimeout(r, 50));
    return { out, pwned: window.__pwned };
  }, HOSTILE);
  for (const r of results.out) {
    assert.deepEqual(
      { nodes: r.nodes, text: r.text, title: r.title, dataX: r.dataX, attributes: r.attributes },
      { nodes: 1, text: r.input, title: r.input, dataX: r.input, attributes: ['class', 'title', 'data-x'] },
      r.input,
    );
  }
  assert.equal(results.pwned, undefined);
});
