// A store file that can be read but not as its text form (a byte that is not UTF-8, a
// header without its separator) is a damaged file: the start keeps a copy of its exact
// bytes, says why in the banner, and writes again (an added word is saved), so the next
// start is not read-only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { requireDisplay } from './program.mjs';
import { OK_TEXT, closeAndTime, desktopHome, requireKeyringTools } from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

// The copies' main files (a copy's journal and shards carry their names after the copy's).
const copiesIn = (folder) => readdirSync(folder).filter((n) => n.startsWith('store.json.corrupt-') && !/\.(journal|user)\./.test(n)).sort();

test('a store file with bytes that are not text, or without a separator, is copied and then replaced', async (t) => {
  const { folder, keyring, drive } = desktopHome(t);
  const session = await keyring();
  const storeFile = join(folder, 'store.json');
  const first = drive(session, [{ add: 'constructor' }], 'first');
  assert.equal((await first.result())?.banner, OK_TEXT);
  await closeAndTime(first.program);

  const cases = [
    ['one byte with its high bit set', '数据文件不是有效的 UTF-8 文本', (bytes) => {
      const out = Buffer.from(bytes);
      out[Math.floor(out.length / 2)] |= 0x80;
      return out;
    }],
    ['a header without separator', 'LM2 格式非法：缺少 header/payload 分隔符',
      (bytes) => Buffer.from(bytes.toString('utf8').split(':').slice(0, 2).join(':'))],
  ];
  for (const [i, [what, reason, damage]] of cases.entries()) {
    const damaged = damage(readFileSync(storeFile));
    writeFileSync(storeFile, damaged);
    const before = copiesIn(folder);
    const word = ['apple', 'teacher'][i];
    const run = drive(session, [{ waitBanner: '数据文件损坏' }, { add: word }], `damaged-${i}`);
    const seen = await run.result();
    assert.ok(seen?.bannerSeen?.includes(reason), `${what}: ${JSON.stringify(seen)}`);
    assert.match(seen.toast ?? '', new RegExp(`「${word}」已加入 ·`), `${what}: the word is saved`);
    await closeAndTime(run.program);
    const added = copiesIn(folder).filter((n) => !before.includes(n));
    assert.equal(added.length, 1, `${what}: one copy`);
    assert.deepEqual(readFileSync(join(folder, added[0])), damaged, `${what}: the copy holds the damaged bytes`);
    assert.ok(readdirSync(folder).some((n) => n.startsWith(`${added[0]}.journal.`)), `${what}: and the journal beside it`);

    const next = drive(session, [{ library: true }], `next-${i}`);
    const shown = await next.result();
    assert.equal(shown?.banner, OK_TEXT, `${what}: the next start writes again`);
    assert.deepEqual(shown.library, [word], `${what}: ${JSON.stringify(shown)}`);
    await closeAndTime(next.program);
  }
});
