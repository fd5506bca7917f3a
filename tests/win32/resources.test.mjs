// The executable's resources read back from the compiled resource object with llvm-readobj:
// the icon group and its six PNG images, the version block field by field, and the
// application manifest byte for byte; all under English (United States).
//   LUMOREL_RESOURCES  the resource object built by windows/CMakeLists.txt
//   LUMOREL_ICONS      the folder tools/gen-icons.mjs wrote the icons to
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { readChunks } from '../../tools/png.mjs';
import { readCoffResources } from './readobj.mjs';

const RT_ICON = 3;
const RT_GROUP_ICON = 14;
const RT_VERSION = 16;
const RT_MANIFEST = 24;
const ENGLISH_US = 1033;
const SIZES = [16, 32, 48, 64, 128, 256];

const objectFile = process.env.LUMOREL_RESOURCES;
const iconsDir = process.env.LUMOREL_ICONS;
if (!objectFile || !iconsDir) throw new Error('set LUMOREL_RESOURCES and LUMOREL_ICONS');
const leaves = readCoffResources(objectFile);
const leaf = (type, name) => {
  const found = leaves.filter((l) => l.type === type && l.name === name);
  assert.equal(found.length, 1, `one resource of type ${type}, name ${name}`);
  return found[0];
};

test('exactly the icon images, the icon group, the version block and the manifest, all in 1033', () => {
  const kinds = leaves.map((l) => `${l.type}/${l.name}/${l.language}`).sort();
  const expected = [
    ...SIZES.map((_, i) => `${RT_ICON}/${i + 1}/${ENGLISH_US}`),
    `${RT_GROUP_ICON}/32512/${ENGLISH_US}`,
    `${RT_VERSION}/1/${ENGLISH_US}`,
    `${RT_MANIFEST}/1/${ENGLISH_US}`,
  ].sort();
  assert.deepEqual(kinds, expected);
});

test('icon group 32512 lists six PNG images, 16 to 256 pixels, 256 written as 0', () => {
  const group = leaf(RT_GROUP_ICON, 32512).bytes;
  assert.equal(group.readUInt16LE(0), 0, 'reserved');
  assert.equal(group.readUInt16LE(2), 1, 'type: icon');
  assert.equal(group.readUInt16LE(4), 6, 'image count');
  assert.equal(group.length, 6 + 6 * 14);
  SIZES.forEach((size, i) => {
    const e = group.subarray(6 + i * 14, 6 + (i + 1) * 14);
    const label = `entry ${i + 1} (${size} px)`;
    assert.equal(e[0], size === 256 ? 0 : size, `${label} width`);
    assert.equal(e[1], size === 256 ? 0 : size, `${label} height`);
    assert.equal(e[2], 0, `${label} colour count`);
    assert.equal(e[3], 0, `${label} reserved`);
    assert.equal(e.readUInt16LE(4), 1, `${label} planes`);
    assert.equal(e.readUInt16LE(6), 32, `${label} bits per pixel`);
    const id = e.readUInt16LE(12);
    assert.equal(id, i + 1, `${label} image resource`);

    const image = leaf(RT_ICON, id).bytes;
    assert.equal(e.readUInt32LE(8), image.length, `${label} byte count`);
    assert.ok(image.equals(readFileSync(join(iconsDir, 'windows', `icon-${size}.png`))), `${label} is the generated PNG`);

    const chunks = readChunks(image);
    assert.deepEqual(chunks.map((c) => c.type), ['IHDR', 'IDAT', 'IEND'], `${label} chunks`);
    const ihdr = chunks[0].data;
    assert.equal(ihdr.readUInt32BE(0), size, `${label} PNG width`);
    assert.equal(ihdr.readUInt32BE(4), size, `${label} PNG height`);
    assert.deepEqual([...ihdr.subarray(8, 13)], [8, 2, 0, 0, 0], `${label}: 8-bit RGB, no interlacing`);
  });
});

// One node of a version block: length, value length, type, key, value, children, each
// part aligned to four bytes from the start of the block.
function versionNode(buf, at) {
  const align = (n) => (n + 3) & ~3;
  const length = buf.readUInt16LE(at);
  const valueLength = buf.readUInt16LE(at + 2);
  const type = buf.readUInt16LE(at + 4);
  let p = at + 6;
  let key = '';
  for (let c = buf.readUInt16LE(p); c !== 0; p += 2, c = buf.readUInt16LE(p)) key += String.fromCharCode(c);
  p = align(p + 2);
  const valueBytes = type === 1 ? valueLength * 2 : valueLength;  // text values count UTF-16 units
  const value = buf.subarray(p, p + valueBytes);
  p = align(p + valueBytes);
  const children = [];
  while (p < at + length) {
    const child = versionNode(buf, p);
    children.push(child);
    p = align(p + child.length);
  }
  return { length, type, key, value, children };
}

const utf16z = (text) => Buffer.from(`${text}\0`, 'utf16le');

test('version block: fixed part, five strings in order, translation', () => {
  const block = leaf(RT_VERSION, 1).bytes;
  const root = versionNode(block, 0);
  assert.equal(root.length, block.length);
  assert.equal(root.key, 'VS_VERSION_INFO');
  assert.equal(root.type, 0);

  const f = root.value;
  assert.equal(f.length, 52);
  const dword = (i) => f.readUInt32LE(i * 4);
  const fixed = {
    signature: dword(0), structVersion: dword(1),
    fileVersionMS: dword(2), fileVersionLS: dword(3), productVersionMS: dword(4), productVersionLS: dword(5),
    flagsMask: dword(6), flags: dword(7), os: dword(8), fileType: dword(9), fileSubtype: dword(10),
    dateMS: dword(11), dateLS: dword(12),
  };
  assert.deepEqual(fixed, {
    signature: 0xfeef04bd, structVersion: 0x00010000,
    fileVersionMS: 0x00000003, fileVersionLS: 0x00040000,        // 0.3.4.0
    productVersionMS: 0x00000003, productVersionLS: 0x00040000,  // 0.3.4.0
    flagsMask: 0x3f, flags: 0, os: 0x00040004, fileType: 1, fileSubtype: 0,
    dateMS: 0, dateLS: 0,
  });

  assert.deepEqual(root.children.map((c) => c.key), ['StringFileInfo', 'VarFileInfo']);
  const [stringInfo, varInfo] = root.children;
  assert.deepEqual(stringInfo.children.map((c) => c.key), ['000004b0']);
  const strings = stringInfo.children[0].children;
  assert.deepEqual(
    strings.map((s) => [s.key, s.type, s.value.toString('hex')]),
    [
      ['CompanyName', 1, utf16z('lumorel').toString('hex')],
      ['FileDescription', 1, utf16z('Lumorel').toString('hex')],
      ['FileVersion', 1, utf16z('0.3.4').toString('hex')],
      ['ProductName', 1, utf16z('Lumorel').toString('hex')],
      ['ProductVersion', 1, utf16z('0.3.4').toString('hex')],
    ],
  );

  assert.deepEqual(varInfo.children.map((c) => c.key), ['Translation']);
  const translation = varInfo.children[0];
  assert.equal(translation.type, 0);
  assert.deepEqual([translation.value.readUInt16LE(0), translation.value.readUInt16LE(2)], [0x0000, 0x04b0]);
  assert.equal(translation.value.length, 4);
});

test('application manifest 1: one line, common controls 6, nothing else', () => {
  const expected =
    ' <assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">' +
    '  <dependency>' +
    '  <dependentAssembly>' +
    '  <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' +
    ' processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*" />' +
    '  </dependentAssembly>' +
    '  </dependency>' +
    '  </assembly> ';
  assert.equal(leaf(RT_MANIFEST, 1).bytes.toString('latin1'), expected);
});
