// Base addresses of the four online dictionary services. The defaults are build settings;
// whatever loads the page (a host start-up script, a test harness) may set
// `window.__LUMOREL_DICT_URLS = { uapi, ruseo, dictdev, free }` before boot to point any of
// them elsewhere. The page's content security policy must admit the origins in use.

export const UAPI_BASE = 'https://uapi.dict.lumorel.app';
export const RUSEO_BASE = 'https://ruseo.dict.lumorel.app';
export const DICTDEV_BASE = 'https://api.dictionaryapi.dev';
export const FREEDICT_BASE = 'https://free.dict.lumorel.app';
export const AUDIO_BASE = 'https://api.dictionaryapi.dev'; // pronunciation audio: the dictionaryapi service's answers carry these URLs

const DEFAULT_BASES = Object.freeze({
  uapi: UAPI_BASE,
  ruseo: RUSEO_BASE,
  dictdev: DICTDEV_BASE,
  free: FREEDICT_BASE,
});

/** Names of the services whose base address can be looked up. */
export const DICT_SERVICES = Object.freeze(Object.keys(DEFAULT_BASES));

function overrideFor(service) {
  const overrides = globalThis.__LUMOREL_DICT_URLS;
  if (!overrides || typeof overrides !== 'object') return null;
  if (!Object.hasOwn(overrides, service)) return null;
  const value = overrides[service];
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
}

/**
 * The base address of one service ("uapi", "ruseo", "dictdev" or "free"), without a
 * trailing "/": the override when one is set, else the built-in default.
 */
export function serviceBase(service) {
  if (!Object.hasOwn(DEFAULT_BASES, service)) throw new Error(`unknown dictionary service: ${service}`);
  return (overrideFor(service) ?? DEFAULT_BASES[service]).replace(/\/+$/, '');
}
