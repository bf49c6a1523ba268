// The session (token, device, e-mail and the account key as a CryptoKey that
// cannot be exported) lives in IndexedDB, which keeps CryptoKey objects as
// they are; localStorage could only hold the key's bytes.

const DB_NAME = 'quillora';
const STORE = 'session';

function open() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DB_NAME, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(STORE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function run(mode, work) {
  const db = await open();
  try {
    return await new Promise((resolve, reject) => {
      const tx = db.transaction(STORE, mode);
      const result = work(tx.objectStore(STORE));
      tx.oncomplete = () => resolve(result && 'result' in result ? result.result : undefined);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error);
    });
  } finally {
    db.close();
  }
}

export const get = (name) => run('readonly', (s) => s.get(name));

// Several values in one transaction: the page asks for its session at start.
export async function getMany(names) {
  const requests = [];
  await run('readonly', (s) => {
    for (const name of names) requests.push(s.get(name));
  });
  return requests.map((r) => r.result);
}

export const put = (values) =>
  run('readwrite', (s) => {
    for (const [name, value] of Object.entries(values)) s.put(value, name);
  });

export const remove = (names) =>
  run('readwrite', (s) => {
    for (const name of names) s.delete(name);
  });

// A random name for this browser, so that signing in again reuses its device
// record on the server instead of adding a new one each time.
export async function deviceKey() {
  let key = await get('device_key');
  if (!key) {
    const bytes = crypto.getRandomValues(new Uint8Array(32));
    key = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    await put({ device_key: key });
  }
  return key;
}
