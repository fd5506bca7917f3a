// What the host's error texts mean, in the learner's language. The host answers a failed
// command with a text: its file plug-in with "failed to <step> <path>: <system text>",
// its own commands with a Chinese step, a full-width colon and the cause (a system text
// when the system failed), or a system text alone. The screens show the Chinese reason
// this module gives; the host's own text belongs in the console log beside it.
//
//   hostErrorReason('failed to write /d/lumorel/store.json.tmp: Is a directory')
//     -> '写入「store.json.tmp」失败：该位置是一个文件夹，不是文件'
//   hostErrorReason('启动文件管理器失败：no handler for folders')
//     -> '启动文件管理器失败：系统中没有可以打开文件夹的程序（文件管理器）'
//
// No side effects at import.

/** The reason given for a system text this module does not know. */
export const UNKNOWN_REASON = '系统未能完成此操作';

// The system texts of the causes (the POSIX descriptions, the file plug-in's and the file
// manager's own words), and the Windows error codes that the host writes as "(os error N)".
const CAUSES = [
  { reason: '磁盘空间不足', texts: ['No space left on device'], codes: [39, 112] },
  { reason: '磁盘配额已用完', texts: ['Disk quota exceeded'], codes: [1295] },
  { reason: '磁盘是只读的，不能写入', texts: ['Read-only file system'], codes: [19] },
  { reason: '没有权限（请检查数据文件夹的权限）', texts: ['Permission denied', 'Operation not permitted'], codes: [5] },
  { reason: '文件或文件夹不存在', texts: ['No such file or directory'], codes: [2, 3] },
  { reason: '该位置是一个文件夹，不是文件', texts: ['Is a directory'] },
  { reason: '路径中有一项不是文件夹', texts: ['Not a directory', 'not a folder'], codes: [267] },
  { reason: '已有同名的文件', texts: ['File exists'], codes: [80, 183] },
  { reason: '文件夹不是空的', texts: ['Directory not empty'], codes: [145] },
  { reason: '文件正被其他程序占用', texts: ['Device or resource busy', 'Text file busy'], codes: [32, 33] },
  { reason: '磁盘读写出错', texts: ['Input/output error'], codes: [23, 1117] },
  { reason: '同时打开的文件过多', texts: ['Too many open files', 'Too many open files in system'], codes: [4] },
  { reason: '文件名或路径过长', texts: ['File name too long'], codes: [206] },
  { reason: '路径经过符号链接，已拒绝', texts: ['Too many levels of symbolic links'] },
  { reason: '文件过大', texts: ['File too large'] },
  { reason: '内存不足', texts: ['Cannot allocate memory'], codes: [8, 14] },
  { reason: '系统资源暂时不可用', texts: ['Resource temporarily unavailable'] },
  { reason: '文件不是有效的 UTF-8 文本', texts: ['the file is not UTF-8 text'] },
  { reason: '文件在读取时被改动了', texts: ['the file changed while it was read'] },
  {
    reason: '系统中没有可以打开文件夹的程序（文件管理器）',
    texts: ['no handler for folders', 'the handler for folders could not be started'],
  },
];

// The file plug-in's steps.
const FILE_STEPS = {
  read: '读取',
  write: '写入',
  check: '检查',
  remove: '删除',
  rename: '移动',
  'create folder': '创建文件夹',
  'read folder': '读取文件夹',
};

const FILE_FAILURE = /^failed to (read folder|create folder|read|write|check|remove|rename) ([\s\S]*?): ([^:]+)$/;
const WINDOWS_CODE = /\(os error (\d+)\)\s*$/;
// Chinese characters: a text that holds them is the host's own wording already.
const CHINESE = /[\u3400-\u9fff]/;
// A cause that is a path (the host names the file it could not handle).
const PATH = /^(?:\/|[A-Za-z]:[\\/]|\\\\)/;

const byText = new Map();
const byCode = new Map();
for (const cause of CAUSES) {
  for (const text of cause.texts) byText.set(text.toLowerCase(), cause.reason);
  for (const code of cause.codes ?? []) byCode.set(code, cause.reason);
}

/** The Chinese words for one system text (a cause), or UNKNOWN_REASON. */
function causeReason(text) {
  const cause = text.trim().replace(/[.。]\s*$/, '');
  if (cause === '') return UNKNOWN_REASON;
  if (CHINESE.test(cause) || PATH.test(cause)) return cause;
  const code = WINDOWS_CODE.exec(cause);
  if (code && byCode.has(Number(code[1]))) return byCode.get(Number(code[1]));
  const known = byText.get(cause.replace(WINDOWS_CODE, '').trim().toLowerCase());
  if (known) return known;
  // The desktop's file manager that would not start names its command and the cause.
  if (/^Failed to execute child process/i.test(cause)) return '文件管理器无法启动';
  return UNKNOWN_REASON;
}

/** The last part of a path, as a message names the file. */
function fileName(path) {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

function reasonOf(text) {
  if (text === '') return UNKNOWN_REASON;
  const file = FILE_FAILURE.exec(text);
  if (file) return `${FILE_STEPS[file[1]]}「${fileName(file[2])}」失败：${causeReason(file[3])}`;
  if (/^Command .* not allowed by ACL$/.test(text)) return '程序不允许此操作';
  if (/^forbidden path: /.test(text)) return '该位置不在程序可以访问的范围内';
  // A Chinese step with its cause after the full-width colon: the cause may itself be a
  // host text of either kind.
  const colon = text.indexOf('：');
  if (colon >= 0 && CHINESE.test(text.slice(0, colon))) {
    return text.slice(0, colon + 1) + reasonOf(text.slice(colon + 1).trim());
  }
  return causeReason(text);
}

/**
 * The Chinese reason for a failure the host reported: an Error whose message is the
 * host's text, or the text itself. A text that is Chinese already stays as it is.
 */
export function hostErrorReason(err) {
  const text = err instanceof Error ? err.message : String(err ?? '');
  return reasonOf(text.trim());
}
