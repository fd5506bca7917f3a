// Shared set-up of the account tests: a signed-in page storage for an account of the
// local account server, and small picture files made at test time.
import { deflateSync, crc32 } from 'node:zlib';
import { writeFileSync } from 'node:fs';

export const EMAIL = 'learner@example.test';
export const PASSWORD = 'correct horse 1';

/** Creates the account on the stand-in, signs in over HTTP and gives { user, session, storage }. */
export async function signedInStorage(srv, { email = EMAIL, password = PASSWORD, name = 'Ann', image = null, extra = {} } = {}) {
  const user = await srv.createUser({ email, password, name, image });
  const res = await fetch(`${srv.url}/api/v1/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
  const auth = await res.json();
  const session = {
    accessToken: auth.access_token,
    refreshToken: auth.refresh_token,
    email,
    userId: user.id,
    name,
    avatar: image,
    accessExpiresAt: auth.access_expires_at * 1000,
    ldk: 'A'.repeat(43) + '=',
  };
  return { user, session, storage: { lmrl_srv_v1: JSON.stringify(session), ...extra } };
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, crc]);
}

/** Writes a solid-colour RGB PNG of width × height to `path`. */
export function writePng(path, width, height, [r, g, b] = [61, 212, 176]) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
  writeFileSync(path, png);
  return path;
}
