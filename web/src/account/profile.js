// The user chip at the top of the settings screen and the profile popup: the avatar (a
// small picture, an emoji or the display name's initial), the display name and the
// status line; in the popup, 24 emoji, a picture upload scaled down to a small JPEG on
// the device, the initial, and the nickname.
import { isLoggedIn, getEmail, getAvatar, refreshProfile, setAvatar, updateUserName } from './client.js';
import { currentDisplayName } from '../frame/ctx.js';
import { el } from '../frame/dom.js';
import { openModal, isModalOpen } from '../frame/modal.js';

export const AVATAR_EMOJI = Object.freeze([
  '📚', '🔤', '🧠', '✏️', '📝', '💡', '🌟', '🎯', '🚀', '🌈', '🍀', '🌱',
  '🐱', '🐼', '🦊', '🐳', '🌸', '🍎', '☕', '🎓', '💎', '🔆', '⚡', '🌻',
]);
export const MAX_AVATAR_FILE_BYTES = 4 * 1024 * 1024;
export const AVATAR_SIDE_PX = 128;
export const AVATAR_JPEG_QUALITY = 0.85;
export const MAX_NICKNAME_LENGTH = 12;
export const PROFILE_REFRESH_MS = 30_000;
export const PROFILE_POPUP_ID = 'avapop';

// Only a raster picture from the server becomes an image; anything else is shown as text.
const PICTURE_AVATAR = /^data:image\/(png|jpeg|jpg|gif|webp)[;,]/i;

export function isPictureAvatar(avatar) {
  return typeof avatar === 'string' && PICTURE_AVATAR.test(avatar);
}

/** Redraws the chip from the stored session. */
export function renderUser(ctx) {
  ctx.state.userName = currentDisplayName();
  const ava = ctx.$('#avaBtn');
  const signedIn = isLoggedIn();
  if (ava) {
    ava.replaceChildren();
    ava.classList.toggle('guest', !signedIn);
    if (signedIn) {
      const avatar = getAvatar();
      if (isPictureAvatar(avatar)) {
        const img = el('img', 'ava-img');
        img.alt = '';
        img.src = avatar;
        ava.append(img);
      } else if (typeof avatar === 'string' && avatar !== '') {
        ava.textContent = avatar;
      } else {
        ava.textContent = Array.from(ctx.state.userName)[0] ?? '';
      }
    }
  }
  const name = ctx.$('#mineName');
  if (name) name.textContent = ctx.state.userName;
  const status = ctx.$('#mineEnrolled');
  if (status) status.textContent = signedIn ? `已登录 · ${getEmail() ?? ''}` : '登录后可同步词库、设置头像与昵称';
}

let lastRefreshAt = 0;

/** Asks the server for the profile at most every 30 s; redraws when it changed. */
export async function refreshProfileThrottled(ctx, now = Date.now) {
  if (!isLoggedIn()) return;
  const t = now();
  if (lastRefreshAt !== 0 && t - lastRefreshAt < PROFILE_REFRESH_MS) return;
  lastRefreshAt = t;
  const avatarBefore = getAvatar() ?? null;
  const result = await refreshProfile();
  if (result && (result.name !== ctx.state.userName || (result.avatar ?? null) !== avatarBefore)) renderUser(ctx);
}

/** Test hook: forgets the last refresh time. */
export function resetProfileThrottleForTests() {
  lastRefreshAt = 0;
}

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error('读取文件失败'));
    reader.readAsDataURL(file);
  });
}

function decodeImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('图片解析失败'));
    img.src = url;
  });
}

/** The picture scaled so its longer side is at most `side` px, as a JPEG data URL. */
export async function resizeAvatarImage(file, side = AVATAR_SIDE_PX) {
  let url;
  try {
    url = await readAsDataUrl(file);
  } catch {
    throw new Error('读取文件失败');
  }
  const img = await decodeImage(url);
  const scale = Math.min(1, side / Math.max(img.naturalWidth, img.naturalHeight));
  const width = Math.max(1, Math.round(img.naturalWidth * scale));
  const height = Math.max(1, Math.round(img.naturalHeight * scale));
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('canvas 不可用');
  g.drawImage(img, 0, 0, width, height);
  return canvas.toDataURL('image/jpeg', AVATAR_JPEG_QUALITY);
}

/** Stores the avatar on the server and in the session; confirms with a toast. */
export async function applyAvatar(ctx, value) {
  try {
    await setAvatar(value);
    renderUser(ctx);
    ctx.toast(value === null ? '已恢复首字母头像' : '已更新头像');
  } catch (err) {
    ctx.toast(`头像保存失败：${err?.message ?? err}`);
  }
}

function popupButton(className, text, onClick) {
  const b = el('button', className, text);
  b.type = 'button';
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

// U+FE0F, the variation selector that asks for an emoji's colour picture.
const EMOJI_PRESENTATION = '\uFE0F';

/**
 * The text that draws an avatar emoji as a colour picture: with the emoji presentation
 * asked for, since some fonts of the page's stacks hold plain text glyphs for a few of
 * them (🐱, ☕, ⚡). The stored avatar stays the emoji itself.
 */
export function emojiPresentation(emoji) {
  const text = String(emoji);
  return text.endsWith(EMOJI_PRESENTATION) ? text : text + EMOJI_PRESENTATION;
}

/** Opens the profile popup (one at a time, inside the phone frame) as a modal dialog. */
export function openProfilePopup(ctx) {
  const phone = document.querySelector('.phone');
  if (!phone || document.getElementById(PROFILE_POPUP_ID) || isModalOpen(PROFILE_POPUP_ID)) return;
  const pop = el('div', 'avapop');
  pop.id = PROFILE_POPUP_ID;
  let modal = null;
  const close = () => {
    modal?.close();
    pop.remove();
  };
  pop.addEventListener('click', (ev) => {
    if (ev.target === pop) close();
  });

  const card = el('div', 'avapop-card');
  const grid = el('div', 'avapop-grid');
  grid.setAttribute('role', 'group');
  grid.setAttribute('aria-label', '选择头像');
  for (const emoji of AVATAR_EMOJI) {
    const b = popupButton('avapop-em', emojiPresentation(emoji), () => {
      close();
      applyAvatar(ctx, emoji);
    });
    b.dataset.emoji = emoji;
    grid.append(b);
  }

  const file = el('input');
  file.type = 'file';
  file.accept = 'image/*';
  file.hidden = true;
  file.addEventListener('change', async () => {
    const chosen = file.files?.[0];
    if (!chosen) return;
    if (chosen.size > MAX_AVATAR_FILE_BYTES) {
      ctx.toast('图片过大（>4MB）');
      return;
    }
    try {
      const url = await resizeAvatarImage(chosen, AVATAR_SIDE_PX);
      close();
      applyAvatar(ctx, url);
    } catch (err) {
      ctx.toast(`图片处理失败：${err?.message ?? err}`);
    }
  });
  const pictureRow = el('div', 'avapop-row');
  pictureRow.append(
    popupButton('avapop-upload', '上传图片', () => file.click()),
    file,
    popupButton('avapop-init', '首字母', () => {
      close();
      applyAvatar(ctx, null);
    }),
  );

  const nameRow = el('div', 'avapop-row');
  const nameInput = el('input', 'avapop-nm');
  nameInput.type = 'text';
  nameInput.maxLength = MAX_NICKNAME_LENGTH;
  nameInput.value = ctx.state.userName;
  nameInput.setAttribute('aria-label', '昵称');
  const save = popupButton('avapop-upload', '保存', async () => {
    const name = nameInput.value.trim();
    if (name === '') return ctx.toast('昵称不能为空');
    if (name.length > MAX_NICKNAME_LENGTH) return ctx.toast('昵称不超过 12 字');
    if (name === ctx.state.userName) return ctx.toast('昵称未变化');
    save.disabled = true;
    save.textContent = '保存中…';
    try {
      ctx.state.userName = await updateUserName(name);
      renderUser(ctx);
      ctx.toast('已更新昵称');
    } catch (err) {
      ctx.toast(`昵称保存失败：${err?.message ?? err}`);
    } finally {
      save.disabled = false;
      save.textContent = '保存';
    }
    return undefined;
  });
  nameRow.append(nameInput, save);

  const title = el('div', 'avapop-title', '编辑资料');
  card.append(
    title,
    grid,
    pictureRow,
    el('div', 'avapop-sub', '昵称'),
    nameRow,
    popupButton('avapop-close', '完成', close),
  );
  pop.append(card);
  phone.append(pop);
  modal = openModal(pop, {
    dialog: card, title, key: PROFILE_POPUP_ID, onEscape: close,
    // Back on the profile card, which the popup was opened from.
    returnFocus: () => document.getElementById('profileCard'),
  });
}
