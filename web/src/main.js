// Boot sequence of the page: account-server address, storage back end, then the
// word-bank store and the application frame.
import { DEFAULT_SERVER_URL } from './data/server-config.js';
import { initFileBackend, showMainWindow } from './data/desktop-bridge.js';

const SHOW_WINDOW_FALLBACK_MS = 1200;

// A value preset by whatever loads the page (host script, test harness) wins.
const preset = globalThis.__LUMOREL_SERVER_URL;
if (typeof preset !== 'string' || preset === '') globalThis.__LUMOREL_SERVER_URL = DEFAULT_SERVER_URL;

async function boot() {
  // The two modules load while the store file is read; neither touches storage as it loads.
  const modules = Promise.all([import('./data/store.js'), import('./frame/app.js')])
    .then(([store, app]) => ({ store, app }), (err) => ({ err }));
  try {
    await initFileBackend();
  } catch (err) {
    console.error('[boot] initFileBackend 异常：', err);
  }

  // When either module cannot be loaded nothing further runs, and the host shows
  // the window by itself.
  const { store, app, err: loadFailure } = await modules;
  if (loadFailure) {
    console.error('[boot] 模块加载失败，启动中止：', loadFailure);
    return;
  }

  const showTimer = setTimeout(() => {
    showMainWindow();
  }, SHOW_WINDOW_FALLBACK_MS);
  try {
    await store.initStore();
    await app.mountApp();
  } catch (err) {
    console.error('[boot] 启动失败：', err);
  } finally {
    clearTimeout(showTimer);
    showMainWindow();
  }
}

boot();
