// A session queue whose copies are made when they are first read. A reference review
// opened from a library row pages through the whole shown list, which may hold tens of
// thousands of words; copying each record up front cost far more than showing one.
//
// The queue is a real array to its readers (Array.isArray, length, indexing, the
// array methods): each place, when first read, becomes `copy(record, key)` of the
// record it was built with and then stays that same object.

function indexOf(prop, length) {
  if (typeof prop !== 'string') return -1;
  const i = Number(prop);
  return Number.isInteger(i) && i >= 0 && i < length && String(i) === prop ? i : -1;
}

/** A queue over `records` (with their bank `keys`), copied place by place on first read. */
export function lazyQueue(records, keys, copy) {
  const length = records.length;
  const copies = new Array(length);
  const made = new Uint8Array(length);
  const at = (i) => {
    if (made[i] === 0) {
      copies[i] = copy(records[i], keys[i]);
      made[i] = 1;
    }
    return copies[i];
  };
  return new Proxy(copies, {
    get(target, prop, receiver) {
      const i = indexOf(prop, length);
      return i < 0 ? Reflect.get(target, prop, receiver) : at(i);
    },
    has(target, prop) {
      return indexOf(prop, length) >= 0 || Reflect.has(target, prop);
    },
    getOwnPropertyDescriptor(target, prop) {
      const i = indexOf(prop, length);
      if (i < 0) return Reflect.getOwnPropertyDescriptor(target, prop);
      return { value: at(i), writable: true, enumerable: true, configurable: true };
    },
    ownKeys(target) {
      const names = [];
      for (let i = 0; i < length; i++) names.push(String(i));
      return [...names, ...Reflect.ownKeys(target).filter((k) => indexOf(k, length) < 0)];
    },
    set(target, prop, value, receiver) {
      const i = indexOf(prop, length);
      if (i >= 0) made[i] = 1;
      return Reflect.set(target, prop, value, receiver);
    },
  });
}
