// The account server's base address: the page global __LUMOREL_SERVER_URL, read once.

/** The deployed account server (build setting); the entry module presets the global with it. */
export const DEFAULT_SERVER_URL = 'https://api.lumorel.app';
/** Used when the global is missing or blank: the local development server. */
export const DEV_SERVER_URL = 'http://127.0.0.1:8787';

let baseUrl = null;

/** The base address, fixed at the first call for the page's life. */
export function getServerBaseUrl() {
  if (baseUrl === null) {
    const v = globalThis.__LUMOREL_SERVER_URL;
    baseUrl = typeof v === 'string' && v.trim() !== '' ? v : DEV_SERVER_URL;
  }
  return baseUrl;
}

/** An absolute URL for an account-server path; absolute http(s) URLs come back unchanged. */
export function apiUrl(path) {
  const p = String(path ?? '');
  if (/^https?:\/\//i.test(p)) return p;
  const base = getServerBaseUrl().replace(/\/+$/, '');
  return base + (p.startsWith('/') ? p : `/${p}`);
}
