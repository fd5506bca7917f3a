// The host's error texts as the learner reads them: every system cause the host can
// report (its file plug-in, its commands, the file manager, on Linux and on Windows)
// becomes a Chinese reason; the host's own Chinese wording stays as it is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hostErrorReason, UNKNOWN_REASON } from '../../src/shell/host-errors.js';

const STORE = '/home/learner/.local/share/com.lumorel/lumorel/store.json';

test('the file plug-in\'s failures: the step, the file\'s name and the cause in Chinese', () => {
  const cases = [
    [`failed to write ${STORE}.tmp: Is a directory`, '写入「store.json.tmp」失败：该位置是一个文件夹，不是文件'],
    [`failed to write ${STORE}.tmp: No space left on device`, '写入「store.json.tmp」失败：磁盘空间不足'],
    [`failed to write ${STORE}.tmp: Disk quota exceeded`, '写入「store.json.tmp」失败：磁盘配额已用完'],
    [`failed to write ${STORE}.tmp: Read-only file system`, '写入「store.json.tmp」失败：磁盘是只读的，不能写入'],
    [`failed to write ${STORE}.tmp: Permission denied`, '写入「store.json.tmp」失败：没有权限（请检查数据文件夹的权限）'],
    [`failed to rename ${STORE}.tmp: Operation not permitted`, '移动「store.json.tmp」失败：没有权限（请检查数据文件夹的权限）'],
    [`failed to read ${STORE}: No such file or directory`, '读取「store.json」失败：文件或文件夹不存在'],
    [`failed to read ${STORE}: Input/output error`, '读取「store.json」失败：磁盘读写出错'],
    [`failed to read ${STORE}: the file is not UTF-8 text`, '读取「store.json」失败：文件不是有效的 UTF-8 文本'],
    [`failed to read ${STORE}: the file changed while it was read`, '读取「store.json」失败：文件在读取时被改动了'],
    [`failed to read ${STORE}: Too many levels of symbolic links`, '读取「store.json」失败：路径经过符号链接，已拒绝'],
    [`failed to create folder /home/learner/.local/share/com.lumorel/lumorel: Not a directory`,
      '创建文件夹「lumorel」失败：路径中有一项不是文件夹'],
    [`failed to remove ${STORE}.s1: Directory not empty`, '删除「store.json.s1」失败：文件夹不是空的'],
    [`failed to read folder /d/lumorel: Too many open files`, '读取文件夹「lumorel」失败：同时打开的文件过多'],
    [`failed to check ${STORE}: File name too long`, '检查「store.json」失败：文件名或路径过长'],
    [`failed to write ${STORE}: Text file busy`, '写入「store.json」失败：文件正被其他程序占用'],
    [`failed to write ${STORE}: File too large`, '写入「store.json」失败：文件过大'],
    [`failed to write ${STORE}: Cannot allocate memory`, '写入「store.json」失败：内存不足'],
    [`failed to write ${STORE}: File exists`, '写入「store.json」失败：已有同名的文件'],
    // A Windows path, and a cause the table does not hold.
    ['failed to write C:\\Users\\a\\AppData\\Roaming\\lumorel\\store.json: Something odd happened',
      `写入「store.json」失败：${UNKNOWN_REASON}`],
  ];
  for (const [text, reason] of cases) assert.equal(hostErrorReason(text), reason, text);
});

test('the host\'s commands: a Chinese step keeps its words, a system cause after it is put into Chinese', () => {
  const cases = [
    ['启动文件管理器失败：no handler for folders', '启动文件管理器失败：系统中没有可以打开文件夹的程序（文件管理器）'],
    ['启动文件管理器失败：the handler for folders could not be started', '启动文件管理器失败：系统中没有可以打开文件夹的程序（文件管理器）'],
    ['启动文件管理器失败：Failed to execute child process “nautilus” (No such file or directory)', '启动文件管理器失败：文件管理器无法启动'],
    ['启动 explorer.exe 失败：Access is denied. (os error 5)', '启动 explorer.exe 失败：没有权限（请检查数据文件夹的权限）'],
    ['启动 explorer.exe 失败：not a folder', '启动 explorer.exe 失败：路径中有一项不是文件夹'],
    // save-export answers the system's description alone.
    ['No space left on device', '磁盘空间不足'],
    ['There is not enough space on the disk. (os error 112)', '磁盘空间不足'],
    ['The system cannot find the path specified. (os error 3)', '文件或文件夹不存在'],
    ['The process cannot access the file because it is being used by another process. (os error 32)', '文件正被其他程序占用'],
    ['The media is write protected. (os error 19)', '磁盘是只读的，不能写入'],
    // Nested: a Chinese step whose cause is a file plug-in text.
    [`读取机器密钥失败：failed to read /d/lumorel/.key: Permission denied`, '读取机器密钥失败：读取「.key」失败：没有权限（请检查数据文件夹的权限）'],
    // The framework's refusals.
    ['Command plugin:window|show not allowed by ACL', '程序不允许此操作'],
    ['forbidden path: /etc/passwd', '该位置不在程序可以访问的范围内'],
  ];
  for (const [text, reason] of cases) assert.equal(hostErrorReason(text), reason, text);
});

test('texts in Chinese already, paths the host names and empty or odd values', () => {
  const kept = [
    '越界路径：仅允许打开应用数据目录',
    '仅允许打开目录',
    '非法文件名',
    '设置 .key 隐藏属性失败：/home/learner/.local/share/com.lumorel/lumorel/.key',
    '数据未能写入存储',
    // A system description the Windows of a Chinese learner gives in Chinese.
    '磁盘空间不足。 (os error 112)',
  ];
  for (const text of kept) assert.equal(hostErrorReason(text), text);
  assert.equal(hostErrorReason(new Error('启动文件管理器失败：no handler for folders')), '启动文件管理器失败：系统中没有可以打开文件夹的程序（文件管理器）');
  for (const odd of ['', '   ', null, undefined, 'segfault', new Error('')]) assert.equal(hostErrorReason(odd), UNKNOWN_REASON);
});
