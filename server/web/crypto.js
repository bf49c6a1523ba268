// Clip sealing in the desktop program's format: AES-256-GCM with a 12-byte
// nonce, the 16-byte tag after the ciphertext, and a fixed associated-data
// label; the plaintext is compact JSON {"text":…,"html":…} in UTF-8.

const AAD = new TextEncoder().encode('quillora-clips-v1');
const NONCE_SIZE = 12;
const TAG_SIZE = 16;

export function base64Encode(bytes) {
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK)
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  return btoa(binary);
}

// Standard alphabet with padding only: anything else is damage, not a clip.
export function base64Decode(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text))
    return null;
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The key's text form: URL-safe Base64 without padding, 43 characters.
export function decodeKeyText(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]{43}=?$/.test(text)) return null;
  const bytes = base64Decode(text.replace(/=+$/, '').replace(/-/g, '+').replace(/_/g, '/') + '=');
  return bytes && bytes.length === 32 ? bytes : null;
}

export function newKeyText() {
  const raw = crypto.getRandomValues(new Uint8Array(32));
  return base64Encode(raw).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// The key is imported once and never leaves WebCrypto again.
export async function importKey(text) {
  const raw = decodeKeyText(text);
  if (!raw) return null;
  const key = await crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, [
    'encrypt',
    'decrypt',
  ]);
  raw.fill(0);
  return key;
}

// The program writes a lone surrogate as "?"; JSON.stringify would escape it,
// and the two devices would then seal different bytes for the same text.
function wellFormed(text) {
  return String(text ?? '').replace(
    /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
    '?'
  );
}

export function plaintextOf(text, html) {
  return new TextEncoder().encode(
    JSON.stringify({ text: wellFormed(text), html: wellFormed(html) })
  );
}

export async function sealClip(key, text, html = '', nonce = null) {
  const iv = nonce ?? crypto.getRandomValues(new Uint8Array(NONCE_SIZE));
  const sealed = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv, additionalData: AAD, tagLength: TAG_SIZE * 8 },
    key,
    plaintextOf(text, html)
  );
  return {
    encrypted_payload: base64Encode(new Uint8Array(sealed)),
    encryption_nonce: base64Encode(iv),
    encryption_version: 1,
  };
}

// {text, html} of a sealed event, or null when it does not open: a wrong
// key, altered bytes, or a payload that is not the expected JSON.
export async function openClip(key, event) {
  if (!key || !event) return null;
  const nonce = base64Decode(event.encryption_nonce);
  const sealed = base64Decode(event.encrypted_payload);
  if (!nonce || nonce.length !== NONCE_SIZE || !sealed || sealed.length < TAG_SIZE) return null;
  let plain;
  try {
    plain = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: nonce, additionalData: AAD, tagLength: TAG_SIZE * 8 },
      key,
      sealed
    );
  } catch {
    return null;
  }
  try {
    const payload = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain));
    if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return null;
    const member = (name) => (payload[name] === undefined ? '' : payload[name]);
    const text = member('text');
    const html = member('html');
    if (typeof text !== 'string' || typeof html !== 'string') return null;
    return { text, html };
  } catch {
    return null;
  } finally {
    new Uint8Array(plain).fill(0);
  }
}
