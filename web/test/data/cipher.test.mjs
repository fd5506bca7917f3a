import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  base64ToBytes, bytesToBase64, cipherFromKeyBytes, createAesGcmCipher, decryptExportText,
  deriveExportKey, encryptExportText, importAesKey,
} from '../../src/data/cipher.js';

const key32 = (seed) => Uint8Array.from({ length: 32 }, (_, i) => (seed + i * 7) & 255);

/** The text with the character at `index` swapped for another Base64 character. */
function changeCharAt(text, index) {
  return text.slice(0, index) + (text[index] === 'A' ? 'B' : 'A') + text.slice(index + 1);
}

describe('Base64', () => {
  test('round-trips every length around the chunk size and the padding cases', () => {
    for (const n of [0, 1, 2, 3, 4, 5, 32767, 32768, 32769, 65536 + 2, 100000]) {
      const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 31 + 7) & 255);
      const text = bytesToBase64(bytes);
      assert.equal(text, Buffer.from(bytes).toString('base64'), `length ${n}`);
      assert.deepEqual(base64ToBytes(text), bytes, `length ${n}`);
    }
  });

  test('accepts an ArrayBuffer and other typed views', () => {
    const bytes = Uint8Array.of(1, 2, 3, 250);
    assert.equal(bytesToBase64(bytes.buffer), 'AQID+g==');
    assert.equal(bytesToBase64(new Uint8Array([9, 1, 2, 3, 250]).subarray(1)), 'AQID+g==');
  });

  test('refuses texts that are not standard padded Base64', () => {
    const bad = [
      'abc', 'ab=c', 'a=bc', 'ab-_', 'AQID+g=', '====', 'A===', 'AQID+g=A', 'ab*c', 'abé=', 'AQID\u0000g==',
      // White space the decoders would skip, anywhere in a text of whole groups.
      'ab c', 'abc\n', ' abc', 'AQID +g=', 'AQI\t+g==', 'AQID\r\n+g==', 'AQIDAQID AQIDAQI', '    ',
    ];
    for (const text of bad) {
      assert.throws(() => base64ToBytes(text), TypeError, JSON.stringify(text));
    }
    assert.deepEqual(base64ToBytes(''), new Uint8Array(0));
  });
});

describe('AES-GCM cipher', () => {
  test('the same text twice gives two cipher texts, both decrypting to it', async () => {
    const cipher = await cipherFromKeyBytes(key32(1));
    const text = '青禾记词 — apple 🍎';
    const a = await cipher.encrypt(text);
    const b = await cipher.encrypt(text);
    assert.notEqual(a, b);
    assert.equal(await cipher.decrypt(a), text);
    assert.equal(await cipher.decrypt(b), text);
  });

  test('cipher text is IV, encrypted UTF-8 bytes and tag: 12 + n + 16 bytes', async () => {
    const cipher = await cipherFromKeyBytes(key32(2));
    const empty = await cipher.encrypt('');
    assert.equal(empty.length, 40);
    assert.equal(base64ToBytes(empty).length, 28);
    assert.equal(base64ToBytes(await cipher.encrypt('苹果')).length, 12 + 6 + 16);
  });

  test('is plain AES-256-GCM over the IV written in front, with no additional data', async () => {
    const raw = key32(3);
    const cipher = await cipherFromKeyBytes(raw);
    const sealed = base64ToBytes(await cipher.encrypt('interoperable'));
    const key = await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['decrypt']);
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: sealed.subarray(0, 12) }, key, sealed.subarray(12));
    assert.equal(new TextDecoder().decode(plain), 'interoperable');
  });

  test('fails under another key, after any changed character, and on too little data', async () => {
    const cipher = await cipherFromKeyBytes(key32(4));
    const other = await cipherFromKeyBytes(key32(5));
    const sealed = await cipher.encrypt('a longer text so that the middle is data, not the IV');
    await assert.rejects(other.decrypt(sealed));
    for (const at of [0, 8, Math.floor(sealed.length / 2), sealed.length - 8]) {
      await assert.rejects(cipher.decrypt(changeCharAt(sealed, at)), `changed at ${at}`);
    }
    await assert.rejects(cipher.decrypt(bytesToBase64(new Uint8Array(20))));
    await assert.rejects(cipher.decrypt('not base64!'));
  });

  test('keys are imported for AES-GCM, not extractable', async () => {
    const key = await importAesKey(key32(6));
    assert.equal(key.algorithm.name, 'AES-GCM');
    assert.equal(key.algorithm.length, 256);
    assert.equal(key.extractable, false);
    assert.deepEqual([...key.usages].sort(), ['decrypt', 'encrypt']);
    const cipher = createAesGcmCipher(key);
    assert.equal(await cipher.decrypt(await cipher.encrypt('x')), 'x');
  });
});

describe('export helpers', () => {
  const salt = Uint8Array.from({ length: 16 }, (_, i) => i);
  const fewRounds = 1000;

  test('"LMEX:" text decrypts with or without its tag', async () => {
    const key = await deriveExportKey('correct horse', salt, fewRounds);
    const sealed = await encryptExportText('{"version":1}', key);
    assert.match(sealed, /^LMEX:[A-Za-z0-9+/]+=*$/);
    assert.equal(await decryptExportText(sealed, key), '{"version":1}');
    assert.equal(await decryptExportText(sealed.slice('LMEX:'.length), key), '{"version":1}');
  });

  test('the same password, salt and count give interchangeable keys; others do not', async () => {
    const sealed = await encryptExportText('bundle', await deriveExportKey('密码 pw', salt, fewRounds));
    assert.equal(await decryptExportText(sealed, await deriveExportKey('密码 pw', salt, fewRounds)), 'bundle');
    const otherSalt = salt.map((b) => b ^ 1);
    await assert.rejects(decryptExportText(sealed, await deriveExportKey('密码 pw', otherSalt, fewRounds)));
    await assert.rejects(decryptExportText(sealed, await deriveExportKey('密码 pW', salt, fewRounds)));
    await assert.rejects(decryptExportText(sealed, await deriveExportKey('密码 pw', salt, fewRounds + 1)));
  });

  test('derives PBKDF2-HMAC-SHA-256 over the UTF-8 password, 256-bit key', async () => {
    const key = await deriveExportKey('пароль 密码', salt, fewRounds);
    assert.equal(key.algorithm.length, 256);
    assert.equal(key.extractable, false);
    const { pbkdf2Sync } = await import('node:crypto');
    const raw = pbkdf2Sync(Buffer.from('пароль 密码', 'utf8'), salt, fewRounds, 32, 'sha256');
    const sealed = await encryptExportText('same key', key);
    assert.equal(await decryptExportText(sealed, await importAesKey(raw)), 'same key');
  });
});

test('the sliced cipher text is the one the whole text gives, whatever the characters and sizes', async () => {
  const { SLICE_CHARS, BASE64_PIECE_BYTES } = await import('../../src/data/sliced-work.js');
  const { cipherFromKeyBytes: make } = await import('../../src/data/cipher.js');
  const cipher = await make(new Uint8Array(32).fill(3));
  const cases = [
    { name: 'empty', pieces: [''] },
    { name: 'ASCII in small pieces', pieces: ['{"a":', '"b"}'] },
    { name: 'three-byte characters beyond the first guess of the size', pieces: ['词'.repeat(SLICE_CHARS + 5)] },
    { name: 'a surrogate pair across a slice boundary', pieces: ['x'.repeat(SLICE_CHARS - 1) + '😀' + 'y'.repeat(10)] },
    { name: 'more than one Base64 piece', pieces: ['z'.repeat(BASE64_PIECE_BYTES + 7)] },
    // AES-CTR calls end on whole blocks of about a mebibyte; GHASH takes what is left over.
    { name: 'cipher bytes across AES-CTR calls, off the block size', pieces: ['a'.repeat((1 << 20) + 5), '词'.repeat(7), 'b'] },
    { name: 'one block short of a whole call', pieces: ['c'.repeat((1 << 20) - 16)] },
    { name: 'a four-byte character that does not fit in what is left of a call', pieces: ['d'.repeat((1 << 20) - 2) + '😀' + 'e'.repeat(20)] },
  ];
  for (const c of cases) {
    const whole = c.pieces.join('');
    const parts = await cipher.encryptPieces([...c.pieces]);
    assert.ok(parts.every((p) => p.length <= (BASE64_PIECE_BYTES / 3) * 4), c.name);
    assert.equal(await cipher.decrypt(parts.join('')), whole, c.name);
  }
});

test('texts given by an iterator are made as the encryption asks for them, and give the same cipher text', async () => {
  const { cipherFromKeyBytes: make } = await import('../../src/data/cipher.js');
  const cipher = await make(new Uint8Array(32).fill(5));
  const texts = Array.from({ length: 400 }, (_, i) => `"词${i}":` + 'x'.repeat(5000 + i));
  let made = 0;
  let mostAhead = 0;
  let pauses = 0;
  function* lazily() {
    for (const text of texts) {
      made++;
      yield text;
    }
  }
  const pause = async () => {
    pauses++;
    mostAhead = Math.max(mostAhead, made - pauses);
  };
  const parts = await cipher.encryptPieces(lazily(), pause);
  assert.equal(await cipher.decrypt(parts.join('')), texts.join(''));
  assert.equal(made, texts.length);
  assert.ok(mostAhead <= 2, `at most a text or two made ahead of the encryption, not ${mostAhead}`);
});
