// The review overlay's bottom edge as the real window shows it, read back from the
// screen's pixels: in a large and a small window, for the quiz, the library's word
// viewer and the quiz in the dark theme, the frame's bottom strip below the overlay's
// last row is the overlay's own background all along, with nothing of the tab bar under
// it (its labels, its icons) showing. Each picture is kept under test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { mainWindowsOf, readReport, sleep, startObserved } from './program.mjs';
import { crop, startScreen, writePng } from './support/screen.mjs';

for (const tool of ['Xvfb', 'xdotool']) {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
  } catch {
    console.log(`${tool} missing: skipped`);
    process.exit(77);
  }
}

const ARTIFACTS = join(process.cwd(), 'test-artifacts');
const SIZES = [[1280, 800], [800, 600]];
// How far a pixel may be from the overlay's background (the picture is exact; a little
// room for the frame's anti-aliased edge).
const TOLERANCE = 3;
// The strip looked at: the overlay's bottom padding, inside the frame's border and clear
// of its rounded corners.
const STRIP_HEIGHT = 16;
const CORNER = 34;

async function until(test, ms = 120_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = test();
    if (v) return v;
    if (Date.now() > end) return null;
    await sleep(50);
  }
}

for (const [width, height] of SIZES) {
  test(`the review overlay reaches the frame's bottom edge in a ${width}×${height} window`, async (t) => {
    const screen = await startScreen(width, height);
    const { home, program, report } = startObserved(t, { script: 'review-edge.js', env: { DISPLAY: screen.display } });
    t.after(() => screen.stop());
    const onScreen = { ...process.env, DISPLAY: screen.display };
    const windows = () => {
      const saved = process.env.DISPLAY;
      process.env.DISPLAY = screen.display;
      try {
        return mainWindowsOf(program.child.pid, true);
      } finally {
        process.env.DISPLAY = saved;
      }
    };
    const window = (await until(() => windows()[0]))?.trim();
    assert.ok(window, 'the main window is shown');
    // The window fills the screen (no window manager places it).
    execFileSync('xdotool', ['windowmove', window, '0', '0'], { env: onScreen });
    execFileSync('xdotool', ['windowsize', window, String(width), String(height)], { env: onScreen });
    // The pointer out of the way, at the corner outside the frame.
    execFileSync('xdotool', ['mousemove', '0', '0'], { env: onScreen });
    const folder = join(home.appData, 'lumorel');
    assert.ok(await until(() => existsSync(folder)), 'the page has its data folder');
    writeFileSync(join(folder, 'edge-go'), '');

    mkdirSync(ARTIFACTS, { recursive: true });
    for (let n = 0; n < 3; n++) {
      const file = join(folder, `edge-${n}.json`);
      assert.ok(await until(() => existsSync(file) || program.exited()), `state ${n} reached`);
      assert.equal(program.exited(), null, 'the program runs');
      const at = JSON.parse(readFileSync(file, 'utf8'));
      assert.deepEqual(at.window, [width, height], 'the page has the window\'s size');
      // The page has painted its frame when it writes the file, but the window may
      // present it a little later on a loaded machine: look again until the strip is the
      // overlay's own or a few seconds have gone, and judge the last picture.
      const phone = {
        left: Math.round(at.phone.left), top: Math.round(at.phone.top),
        right: Math.round(at.phone.right), bottom: Math.round(at.phone.bottom),
      };
      const look = () => {
        const shot = screen.capture();
        // The overlay's background, from its top padding at the middle of the frame.
        const background = shot.pixel(Math.round((phone.left + phone.right) / 2), Math.round(at.review.top) + 6);
        const off = [];
        for (let y = phone.bottom - 1 - STRIP_HEIGHT; y < phone.bottom - 3; y++) {
          for (let x = phone.left + CORNER; x < phone.right - CORNER; x++) {
            const p = shot.pixel(x, y);
            if (p.some((c, i) => Math.abs(c - background[i]) > TOLERANCE)) off.push([x, y, p]);
          }
        }
        return { shot, background, off };
      };
      let seen = look();
      for (const end = Date.now() + 8000; seen.off.length && Date.now() < end; seen = look()) await sleep(100);
      const { shot, background, off } = seen;
      writePng(join(ARTIFACTS, `review-edge-${width}x${height}-${at.name}.png`),
        crop(shot, phone.left, phone.top, phone.right - phone.left, phone.bottom - phone.top));
      assert.deepEqual(off.slice(0, 5).map(([x, y, p]) => `${x},${y}: rgb(${p.join(',')})`), [],
        `${at.name}: ${off.length} pixels of the bottom strip are not the overlay's rgb(${background.join(',')})`);
      assert.ok(Math.abs(at.review.bottom - (at.phone.bottom - 1)) <= 0.5,
        `${at.name}: the overlay ends at the frame's inner edge (${at.review.bottom} / ${at.phone.bottom - 1})`);
      writeFileSync(join(folder, `edge-${n}.done`), '');
    }
    const done = await readReport(report, 60_000);
    assert.equal(done?.seen?.length, 3, JSON.stringify(done));
  });
}
