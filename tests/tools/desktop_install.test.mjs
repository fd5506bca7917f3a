// The desktop installation (make install): the program, its icon in every desktop size of
// the hicolor theme and a desktop entry that starts the installed program with that icon.
// Installs the built tree into a temporary prefix.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { accessSync, constants, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { readChunks } from '../../tools/png.mjs';

// The program a user runs (the test build's observer program is never installed).
const BIN = process.env.LUMOREL_RELEASE_BIN ?? process.env.LUMOREL_BIN;
const SIZES = [16, 22, 24, 32, 48, 64, 128, 256];

function desktopEntry(text) {
  const lines = text.split('\n').filter((l) => l && !l.startsWith('#'));
  assert.equal(lines[0], '[Desktop Entry]');
  return Object.fromEntries(lines.slice(1).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
}

test('make install puts the program, its icons and its desktop entry under the prefix', { skip: !BIN && 'LUMOREL_RELEASE_BIN not set' }, (t) => {
  const prefix = mkdtempSync(join(tmpdir(), 'lumorel-install-'));
  t.after(() => rmSync(prefix, { recursive: true, force: true }));
  execFileSync('cmake', ['--install', dirname(BIN), '--prefix', prefix], { stdio: 'pipe' });

  const program = join(prefix, 'bin', 'lumorel');
  accessSync(program, constants.X_OK);
  assert.ok(readFileSync(program).equals(readFileSync(BIN)));

  for (const size of SIZES) {
    const png = readFileSync(join(prefix, 'share/icons/hicolor', `${size}x${size}`, 'apps/lumorel.png'));
    const [ihdr] = readChunks(png);
    assert.equal(ihdr.data.readUInt32BE(0), size);
    assert.equal(ihdr.data.readUInt32BE(4), size);
  }
  assert.match(readFileSync(join(prefix, 'share/icons/hicolor/scalable/apps/lumorel.svg'), 'utf8'), /<svg /);

  const entryFile = join(prefix, 'share/applications/lumorel.desktop');
  const entry = desktopEntry(readFileSync(entryFile, 'utf8'));
  assert.equal(entry.Type, 'Application');
  assert.equal(entry.Name, 'Lumorel');
  assert.equal(entry['Name[zh_CN]'], '青禾记词');
  assert.equal(entry.Exec, `"${program}"`);
  assert.equal(entry.TryExec, program);
  assert.equal(entry.Icon, 'lumorel');
  assert.equal(entry.Terminal, 'false');
  // The window's class, from the program name the host sets, ties the window to the entry.
  assert.equal(entry.StartupWMClass, 'Lumorel');

  const validate = spawnSync('desktop-file-validate', [entryFile], { encoding: 'utf8' });
  if (!validate.error) assert.equal(validate.status, 0, validate.stdout + validate.stderr);
});
