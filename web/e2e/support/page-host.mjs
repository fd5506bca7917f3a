// Puts a page in a stand-in desktop host: before any page script runs, the page gets the
// host's bridge global `__SHELL_IPC__`, whose calls are answered in the test process by a
// fake host (web/test/support/fake-host.mjs: its disk, key protection and commands).
// As in the real bridge, typed arrays and ArrayBuffers in the arguments cross as Base64;
// a transfer's body, and a bytes answer, cross here as Base64 too (the page gets an
// ArrayBuffer, or a piece of a file's bytes with its size and stamp, as from the host).
//
//   const host = createFakeHost({ secretStore: true });
//   const page = await h.newPage();
//   await connectPageHost(page, host);
//   await page.goto(h.url); await h.waitForMount(page);
//   host.emit('flush-before-close');             // reaches the page's listener
//   await host.waitFor('confirm_close');

const BINDING = '__lumorelTestHostInvoke';

function bridgeGlobal(binding) {
  const transferBinding = `${binding}Transfer`;
  const callbacks = new Map();
  let next = 1;
  const toBase64 = (bytes) => {
    let s = '';
    for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return btoa(s);
  };
  const wire = (value) => {
    if (value instanceof ArrayBuffer) return toBase64(new Uint8Array(value));
    if (ArrayBuffer.isView(value)) return toBase64(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    if (Array.isArray(value)) return value.map(wire);
    if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, wire(v)]));
    return value;
  };
  window.__SHELL_IPC__ = {
    invoke: async (cmd, args = {}) => {
      const answer = await window[binding](cmd, wire(args));
      if (!answer.ok) throw answer.error;
      return answer.value;
    },
    transfer: async (cmd, args = {}, body = null) => {
      const bytes = body === null || body === undefined ? new Uint8Array(0)
        : body instanceof ArrayBuffer ? new Uint8Array(body)
          : ArrayBuffer.isView(body) ? new Uint8Array(body.buffer, body.byteOffset, body.byteLength) : null;
      if (!bytes) throw 'a transfer carries bytes: an ArrayBuffer or a typed array';
      const answer = await window[transferBinding](cmd, args, toBase64(bytes));
      if (!answer.ok) throw answer.error;
      if (answer.bytes === undefined) return answer.value;
      const text = atob(answer.bytes);
      const out = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
      // A piece of a file comes with the file's size and stamp beside its bytes.
      return answer.piece ? { ...answer.piece, bytes: out.buffer } : out.buffer;
    },
    transformCallback: (fn) => {
      callbacks.set(next, fn);
      return next++;
    },
    unregisterCallback: (id) => callbacks.delete(id),
    dispatch: (id, message) => callbacks.get(id)?.(message),
    metadata: { currentWindow: { label: 'main' } },
  };
}

/** Connects `page` (not loaded yet) to `host`; host.emit then dispatches into the page. */
export async function connectPageHost(page, host) {
  await page.exposeFunction(BINDING, async (cmd, args) => {
    try {
      return { ok: true, value: (await host.invoke(cmd, args)) ?? null };
    } catch (err) {
      return { ok: false, error: err instanceof Error ? err.message : String(err) };
    }
  });
  await page.exposeFunction(`${BINDING}Transfer`, async (cmd, args, body) => {
    try {
      const value = await host.transfer(cmd, args, new Uint8Array(Buffer.from(body, 'base64')));
      if (value instanceof ArrayBuffer) return { ok: true, bytes: Buffer.from(value).toString('base64') };
      if (value && value.bytes instanceof ArrayBuffer) {
        const { bytes, ...piece } = value;
        return { ok: true, bytes: Buffer.from(bytes).toString('base64'), piece };
      }
      return { ok: true, value: value ?? null };
    } catch (err) {
      return { ok: false, error: err instanceof Error ? err.message : String(err) };
    }
  });
  await page.addInitScript(bridgeGlobal, BINDING);
  host.dispatch = (handlerId, message) => {
    page.evaluate(([id, m]) => window.__SHELL_IPC__.dispatch(id, m), [handlerId, message]).catch(() => {});
  };
}
