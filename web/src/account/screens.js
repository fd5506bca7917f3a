// The account area of the settings screen: one card redrawn from the account view —
// the list of account actions, or the sign-in, registration, password-change or reset
// form. Input is checked before anything is sent, every outcome is a toast, and after a
// sign-in, registration or sign-out the page is brought over to the new user.
import * as store from '../data/store.js';
import {
  isLoggedIn, getEmail, login, register, logout, changePassword, requestPasswordReset,
  resendVerificationEmail, EmailVerificationRequiredError,
} from './client.js';
import { installSync, renderSyncCard, runSync } from './sync.js';
import { offerPocketMerge } from './merge.js';
import { callIfRegistered } from '../frame/ctx.js';
import { el } from '../frame/dom.js';
import { firstTabStop, tabStops, focusIfPossible } from '../frame/modal.js';

export const MIN_PASSWORD_LENGTH = 8;
export const RESET_TOAST_MS = 6000;

const messageOf = (err) => err?.message ?? String(err);

function button(className, text, onClick) {
  const b = el('button', className, text);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

function actionRow(label, onClick, danger = false) {
  const b = button(danger ? 'acc-act danger' : 'acc-act', undefined, onClick);
  b.append(el('span', null, label), el('span', 'acc-act-arrow', '›'));
  return b;
}

function input(type, placeholder, { autocomplete } = {}) {
  const i = el('input', 'acc-in');
  i.type = type;
  i.placeholder = placeholder;
  i.setAttribute('aria-label', placeholder);
  if (type === 'password') {
    i.autocomplete = 'off';
    i.spellcheck = false;
  } else if (autocomplete) {
    i.autocomplete = autocomplete;
  }
  return i;
}

/** Wires the account area: registers renderAccount and syncNow. */
export function installAccount(ctx) {
  installSync(ctx);
  let resetPrefill = '';

  const setView = (view) => {
    ctx.state.accountView = view;
    renderAccount();
  };
  const back = () => button('chip ghost', '返回', () => setView('main'));

  function afterSignIn() {
    ctx.state.accountView = 'main';
    store.reloadAll();
    callIfRegistered(ctx, 'renderUser');
    if (!callIfRegistered(ctx, 'renderMine')) renderAccount();
    offerPocketMerge(ctx);
  }

  async function signIn(email, password) {
    if (email === '' || password === '') return ctx.toast('请输入邮箱和密码');
    try {
      await login(email, password);
      ctx.toast(`已登录 ${getEmail() ?? ''}`);
      afterSignIn();
      runSync({ silent: true });
    } catch (err) {
      ctx.toast(`登录失败：${messageOf(err)}`);
    }
    return undefined;
  }

  async function signUp(name, email, password) {
    if (email === '' || password === '') return ctx.toast('请输入邮箱和密码');
    if (password.length < MIN_PASSWORD_LENGTH) return ctx.toast('密码至少 8 位');
    try {
      await register(email, password, name === '' ? undefined : name);
      ctx.toast(`注册成功，已登录 ${getEmail() ?? ''}`);
      afterSignIn();
      runSync({ silent: true });
    } catch (err) {
      if (err instanceof EmailVerificationRequiredError) {
        ctx.toast('注册成功！请到邮箱点击验证链接，然后回来登录。');
        setView('login');
      } else {
        ctx.toast(`注册失败：${messageOf(err)}`);
      }
    }
    return undefined;
  }

  async function savePassword(current, next, confirm) {
    if (current === '' || next === '') return ctx.toast('请填写当前密码与新密码');
    if (next.length < MIN_PASSWORD_LENGTH) return ctx.toast('新密码至少 8 位');
    if (next !== confirm) return ctx.toast('两次输入的新密码不一致');
    try {
      await changePassword(current, next);
      ctx.state.accountView = 'main';
      ctx.toast('密码已修改（其他设备已登出）');
      renderAccount();
    } catch (err) {
      ctx.toast(`改密失败：${messageOf(err)}`);
    }
    return undefined;
  }

  async function sendReset(email) {
    if (email === '') return ctx.toast('请输入邮箱');
    try {
      await requestPasswordReset(email);
      ctx.toast('若该邮箱已注册，重置链接将发送至邮箱，请检查垃圾箱（10 分钟内最多 5 次）', { duration: RESET_TOAST_MS });
      setView('main');
    } catch (err) {
      ctx.toast(`请求失败：${messageOf(err)}`);
    }
    return undefined;
  }

  async function resend(email, link) {
    if (email === '') return ctx.toast('请先填写邮箱，再点重发验证邮件');
    link.disabled = true;
    try {
      await resendVerificationEmail(email);
      ctx.toast('验证邮件已发送，请查收（含垃圾箱），链接 24 小时内有效');
    } catch (err) {
      ctx.toast(`发送失败：${messageOf(err)}`);
    } finally {
      link.disabled = false;
    }
    return undefined;
  }

  async function signOut() {
    const email = getEmail() ?? '';
    const count = Object.keys(store.bank).length;
    await logout();
    store.reloadAll();
    store.patchSettings({ lastSyncAt: null });
    ctx.toast(count > 0 ? `已登出。账号 ${email} 的 ${count} 个词已保留在本机，重新登录即可继续。` : '已登出（本地词库保留）');
    afterSignIn();
  }

  // ---- the views ----
  const VIEWS = {
    main(body) {
      if (!isLoggedIn()) {
        body.append(
          el('div', 'acc-hint', '登录以在多设备间同步词库，或先用本地数据（无需联网）。'),
          actionRow('登录', () => setView('login')),
          actionRow('注册新账号', () => setView('register')),
          actionRow('忘记密码', () => {
            resetPrefill = '';
            setView('reset');
          }),
        );
        return;
      }
      body.append(
        actionRow('修改密码', () => setView('changepw')),
        actionRow('忘记密码', () => setView('reset')),
        el('div', 'acc-sep'),
        actionRow('登出', signOut, true),
      );
    },
    login(body) {
      const email = input('email', '邮箱', { autocomplete: 'email' });
      const password = input('password', '密码');
      const forgot = button('acc-link', '忘记密码？', () => {
        resetPrefill = email.value.trim();
        setView('reset');
      });
      const resendLink = button('acc-link', '重发验证邮件', () => resend(email.value.trim(), resendLink));
      const form = el('div', 'acc-form');
      form.append(email, password, forgot, resendLink);
      body.append(el('div', 'acc-title', '登录'), form,
        button('chip brand', '登录', () => signIn(email.value.trim(), password.value)), back());
    },
    register(body) {
      const email = input('email', '邮箱', { autocomplete: 'email' });
      const password = input('password', '密码（至少 8 位）');
      const name = input('text', '昵称（可选）', { autocomplete: 'nickname' });
      const form = el('div', 'acc-form');
      form.append(email, password, name);
      body.append(el('div', 'acc-title', '注册新账号'), form,
        button('chip brand', '注册', () => signUp(name.value.trim(), email.value.trim(), password.value)), back());
    },
    changepw(body) {
      const current = input('password', '当前密码');
      const next = input('password', '新密码（至少 8 位）');
      const confirm = input('password', '确认新密码');
      const hint = el('div', 'acc-hint', '新密码至少 8 位字符');
      const save = button('chip brand', '保存', () => savePassword(current.value, next.value, confirm.value));
      const check = () => {
        const tooShort = next.value !== '' && next.value.length < MIN_PASSWORD_LENGTH;
        const mismatch = confirm.value !== '' && confirm.value !== next.value;
        next.classList.toggle('invalid', tooShort);
        confirm.classList.toggle('invalid', mismatch);
        hint.textContent = !tooShort && mismatch ? '两次输入的新密码不一致' : '新密码至少 8 位字符';
        hint.classList.toggle('err', tooShort || mismatch);
        save.disabled = !(current.value !== '' && next.value.length >= MIN_PASSWORD_LENGTH && confirm.value === next.value);
      };
      for (const f of [current, next, confirm]) f.addEventListener('input', check);
      const form = el('div', 'acc-form');
      form.append(current, next, confirm, hint);
      body.append(el('div', 'acc-title', '修改密码'), form, save, back());
      check();
    },
    reset(body) {
      const email = input('email', '账号邮箱', { autocomplete: 'email' });
      email.value = resetPrefill;
      const form = el('div', 'acc-form');
      form.append(email);
      body.append(el('div', 'acc-title', '重置密码'),
        el('div', 'acc-hint', '输入邮箱，发送重置链接（链接在你的浏览器中打开完成）。'), form,
        button('chip brand', '发送重置邮件', () => sendReset(email.value.trim())), back());
    },
  };

  // The view drawn last: a redraw into another view moves the focus into it.
  let drawnView = null;

  function renderAccount() {
    renderSyncCard();
    const body = ctx.$('#accountBody');
    if (!body) return;
    const doc = body.ownerDocument;
    const focused = doc.activeElement;
    const focusInside = body.contains(focused);
    const focusPlace = focusInside ? placeOf(body, focused) : null;
    body.replaceChildren();
    const view = Object.hasOwn(VIEWS, ctx.state.accountView) ? ctx.state.accountView : 'main';
    VIEWS[view](body);
    const changed = drawnView !== null && view !== drawnView;
    drawnView = view;
    // Whoever acted in the card (or opened it from the profile card) goes on in it: into
    // the new view's first field or action, or onto the control they were on.
    const actedHere = focusInside || focused === null || focused === doc.body || focused?.id === 'profileCard';
    if (changed && actedHere) focusIfPossible(firstTabStop(body));
    else if (focusInside) focusIfPossible(controlAt(body, focusPlace));
  }

  /** Where a control sits in the card: its text or placeholder, and its position. */
  function placeOf(body, node) {
    const stops = tabStops(body);
    return { label: node.placeholder || node.textContent, index: stops.indexOf(node) };
  }
  function controlAt(body, place) {
    const stops = tabStops(body);
    return stops.find((n) => (n.placeholder || n.textContent) === place.label)
      ?? stops[Math.min(Math.max(place.index, 0), stops.length - 1)];
  }

  ctx.fns.renderAccount = renderAccount;
  return { renderAccount, afterSignIn };
}
