// A virtual display of its own whose screen can be read back: an X server started with
// its framebuffer in a file (XWD format), so a test sees the real window's pixels as the
// user would, without a screenshot tool. The display lives until `stop()`.
//
//   const screen = await startScreen(1280, 800);
//   ... start the program with { DISPLAY: screen.display } ...
//   const shot = screen.capture();          // { width, height, pixel(x, y) -> [r, g, b] }
//   writePng('shot.png', shot);             // a picture of it, for a person to look at
//   await screen.stop();
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync, crc32 } from 'node:zlib';

/** Starts an X server on a free display with a `width` × `height` screen of 24-bit colour. */
export function startScreen(width, height, { timeoutMs = 30_000 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'lumorel-screen-'));
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-fbdir', dir, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let text = '';
    const fail = (why) => {
      clearTimeout(timer);
      server.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
      reject(new Error(`the virtual display did not start: ${why}`));
    };
    const timer = setTimeout(() => fail('no display number'), timeoutMs);
    server.on('error', (err) => fail(err.message));
    server.on('exit', (code) => fail(`Xvfb ended with ${code}`));
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (!text.includes('\n')) return;
      clearTimeout(timer);
      server.removeAllListeners('exit');
      const ended = new Promise((done) => server.on('exit', done));
      resolve({
        display: `:${text.trim()}`,
        capture: () => readXwd(readFileSync(join(dir, 'Xvfb_screen0'))),
        async stop() {
          server.kill('SIGTERM');
          await ended;
          rmSync(dir, { recursive: true, force: true });
        },
      });
    });
  });
}

/** The pixels of an XWD image of 24 or 32 bits a pixel (what the X server's framebuffer file holds). */
export function readXwd(bytes) {
  const field = (i) => bytes.readUInt32BE(i * 4);
  const headerSize = field(0);
  const width = field(4);
  const height = field(5);
  const lsbFirst = field(7) === 0;
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const masks = [field(14), field(15), field(16)];
  const colours = field(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`unsupported ${bitsPerPixel} bits a pixel`);
  const start = headerSize + colours * 12;
  const step = bitsPerPixel / 8;
  const shifts = masks.map((m) => Math.log2(m & -m));
  const pixel = (x, y) => {
    const at = start + y * bytesPerLine + x * step;
    const v = step === 4
      ? (lsbFirst ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at))
      : (lsbFirst ? bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) : (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2]);
    return masks.map((m, i) => ((v & m) >>> shifts[i]) & 0xff);
  };
  return { width, height, pixel };
}

/** The part of a captured image inside a rectangle, as an image of its own. */
export function crop(image, x, y, width, height) {
  return { width, height, pixel: (px, py) => image.pixel(x + px, y + py) };
}

/** Writes an image as a PNG file (8-bit RGB). */
export function writePng(path, image) {
  const { width, height } = image;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const [r, g, b] = image.pixel(x, y);
      raw[row + 1 + x * 3] = r;
      raw[row + 2 + x * 3] = g;
      raw[row + 3 + x * 3] = b;
    }
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
    return Buffer.concat([head, data, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  writeFileSync(path, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]));
}
