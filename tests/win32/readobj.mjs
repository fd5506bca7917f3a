// Reads the resources of a PE/COFF file with llvm-readobj --coff-resources: every leaf as
// {type, name, language, bytes}, with numeric ids (named entries keep their name text).
import { execFileSync } from 'node:child_process';

const ID = /\(ID (\d+)\)/;

function idOf(line) {
  const m = ID.exec(line);
  if (m) return Number(m[1]);
  const named = /:\s*(.*?)\s*\[$/.exec(line.trim());
  return named ? named[1] : line.trim();
}

/** Parses the text llvm-readobj prints for --coff-resources. */
export function parseCoffResources(text) {
  const leaves = [];
  let type = null;
  let name = null;
  let language = null;
  let bytes = null;
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (bytes) {
      if (line === ')') {
        leaves.push({ type, name, language, bytes: Buffer.from(bytes.join(''), 'hex') });
        bytes = null;
        continue;
      }
      // "0010: 00000010 00000010 08020000 00909168  |...............h|"
      const m = /^[0-9A-F]+: ([0-9A-F ]+?)\s*\|/.exec(line);
      if (!m) throw new Error(`unexpected data line: ${raw}`);
      bytes.push(m[1].replace(/ /g, ''));
      continue;
    }
    if (line.startsWith('Type: ')) type = idOf(line);
    else if (line.startsWith('Name: ')) name = idOf(line);
    else if (line.startsWith('Language: ')) language = idOf(line);
    else if (line === 'Data (') bytes = [];
    else if (/^DataSize: 0$/.test(line)) leaves.push({ type, name, language, bytes: Buffer.alloc(0) });
  }
  return leaves;
}

export function readCoffResources(file, readobj = process.env.LLVM_READOBJ || 'llvm-readobj') {
  const text = execFileSync(readobj, ['--coff-resources', file], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });
  return parseCoffResources(text);
}
