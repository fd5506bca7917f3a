// Events from the host to the page. A handler receives { event, id, payload }.

import { invoke, transformCallback, unregisterCallback } from './core.js';

/**
 * Subscribes `handler` to the host event `event`. Resolves with a function that ends
 * the subscription; rejects with the host's error text when the subscription fails.
 */
export async function listen(event, handler) {
  const callbackId = transformCallback(handler);
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', { event, handler: callbackId });
  } catch (err) {
    unregisterCallback(callbackId);
    throw err;
  }
  return async () => {
    unregisterCallback(callbackId);
    await unlisten(event, eventId);
  };
}

/** Ends the subscription `eventId` (the answer of plugin:event|listen). */
export function unlisten(event, eventId) {
  return invoke('plugin:event|unlisten', { event, eventId });
}

/** Sends an event to every page that listens for it. */
export function emit(event, payload) {
  return invoke('plugin:event|emit', { event, payload: payload ?? null });
}
