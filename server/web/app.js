import * as session from './store.js';
import { call, ApiError, LiveSocket } from './api.js';
import { importKey, newKeyText, openClip, sealClip } from './crypto.js';
import { buildCard, el, icon } from './ui.js';

const PAGE = 24;
// The server takes a sealed text of up to 900 KiB of Base64.
const MAX_PAYLOAD_CHARS = 900 * 1024;
const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];

const VIEWS = {
  all: { label: 'Все', icon: 'all', kind: '' },
  text: { label: 'Текст', icon: 'text', kind: 'text' },
  image: { label: 'Изображения', icon: 'image', kind: 'file' },
  attachment: { label: 'Файлы', icon: 'file', kind: 'attachment' },
  favorite: { label: 'Избранное', icon: 'star', kind: '', favorites: true },
};

const $ = (id) => document.getElementById(id);

let state = null;

function freshViews() {
  const views = {};
  for (const name of Object.keys(VIEWS))
    views[name] = { ids: [], offset: 0, lastId: null, done: false, loading: false, failed: false };
  return views;
}

// Server ids are decimal strings that grow: newer is longer or greater.
function newer(a, b) {
  return a.length !== b.length ? a.length > b.length : a > b;
}

function belongs(name, clip) {
  const view = VIEWS[name];
  if (view.favorites) return !!clip.is_favorite;
  return !view.kind || clip.kind === view.kind;
}

function show(screen) {
  for (const id of ['insecure', 'signin', 'main']) $(id).hidden = id !== screen;
}

let toastTimer = 0;
function toast(message, kind = '') {
  const node = $('toast');
  node.textContent = message;
  node.className = `toast visible ${kind}`;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => (node.className = 'toast'), 3200);
}

function deviceName() {
  const ua = navigator.userAgent;
  const system = /iPhone|iPad/.test(ua)
    ? 'iOS'
    : /Android/.test(ua)
      ? 'Android'
      : /Windows/.test(ua)
        ? 'Windows'
        : /Mac OS/.test(ua)
          ? 'macOS'
          : /Linux/.test(ua)
            ? 'Linux'
            : '';
  return system ? `Браузер (${system})` : 'Браузер';
}

// ---- clips ----

async function admitEvent(event) {
  const clip = {
    id: String(event.id ?? ''),
    kind: event.kind,
    category: event.category || 'other',
    is_favorite: !!event.is_favorite,
    favorite_hotkey: event.favorite_hotkey || '',
    source_device_name: event.source_device_name || '',
    created_at: event.created_at,
    file_name: event.file_name || '',
    original_name: event.original_name || '',
    size_bytes: event.size_bytes || 0,
    text: '',
    html: '',
    sealed: false,
  };
  if (clip.kind === 'text') {
    const opened = event.encrypted_payload ? await openClip(state.key, event) : null;
    if (opened) {
      clip.text = opened.text;
      clip.html = opened.html;
    } else {
      clip.sealed = true;
    }
  }
  return clip;
}

function remember(clip) {
  const known = state.clips.get(clip.id);
  if (known) {
    // A clip already on screen keeps its card unless something shown changed.
    if (known.is_favorite === clip.is_favorite) return known;
    known.is_favorite = clip.is_favorite;
    known.card = null;
    return known;
  }
  state.clips.set(clip.id, clip);
  return clip;
}

function insertSorted(ids, id) {
  if (ids.includes(id)) return false;
  let i = 0;
  while (i < ids.length && newer(ids[i], id)) i++;
  ids.splice(i, 0, id);
  return true;
}

// A clip that appeared or went on the server moves the offsets of the views
// whose pages already reach past it.
function shiftOffsets(clip, delta) {
  for (const [name, view] of Object.entries(state.views)) {
    const kind = VIEWS[name].kind;
    if (kind && kind !== clip.kind) continue;
    if (view.lastId === null || !newer(clip.id, view.lastId)) continue;
    view.offset = Math.max(0, view.offset + delta);
  }
}

function placeInViews(clip) {
  for (const [name, view] of Object.entries(state.views)) {
    if (!belongs(name, clip)) continue;
    // Only where the loaded pages reach: an older clip comes with its own page.
    if (!view.done && (view.lastId === null || !newer(clip.id, view.lastId))) continue;
    insertSorted(view.ids, clip.id);
  }
}

function addLive(clip) {
  if (!clip.id || state.clips.has(clip.id)) {
    if (clip.id) remember(clip);
    return false;
  }
  remember(clip);
  shiftOffsets(clip, 1);
  placeInViews(clip);
  return true;
}

function forget(id, kind) {
  const clip = state.clips.get(id);
  const known = clip || (kind ? { id, kind } : null);
  if (known) shiftOffsets(known, -1);
  state.clips.delete(id);
  for (const view of Object.values(state.views)) {
    const at = view.ids.indexOf(id);
    if (at >= 0) view.ids.splice(at, 1);
  }
}

async function loadMore(name) {
  if (!state) return;
  const view = state.views[name];
  if (view.loading || view.done) return;
  view.loading = true;
  view.failed = false;
  updateFooter();
  const tab = VIEWS[name];
  // Favourites and search hits are picked out here (the server sees only
  // sealed texts): bigger pages find them sooner.
  const limit = tab.favorites || state.query.trim() ? 100 : PAGE;
  const query = new URLSearchParams();
  if (tab.kind) query.set('kind', tab.kind);
  query.set('offset', view.offset);
  query.set('limit', limit);
  const current = state;
  try {
    const events = await call('GET', `/v1/clips?${query}`, { token: state.token });
    const clips = await Promise.all(events.map(admitEvent));
    if (current !== state) return;
    view.offset += events.length;
    if (events.length < limit) view.done = true;
    for (const fresh of clips) {
      if (!fresh.id) continue;
      const clip = remember(fresh);
      view.lastId = clip.id;
      if (belongs(name, clip)) insertSorted(view.ids, clip.id);
    }
  } catch (error) {
    if (current !== state) return;
    view.failed = true;
    handleError(error);
  } finally {
    view.loading = false;
  }
  if (current !== state) return;
  if (name === state.current) render();
  else updateFooter();
}

// ---- rendering ----

function matches(clip, query) {
  if (!query) return true;
  if (clip.sealed) return false;
  if (clip.kind === 'text') {
    clip.lower ??= clip.text.toLowerCase();
    return clip.lower.includes(query);
  }
  return (clip.original_name || clip.file_name).toLowerCase().includes(query);
}

const cardActions = {
  copy: copyClip,
  download: downloadClip,
  favorite: toggleFavorite,
  remove: removeClip,
  thumbnail: drawThumbnail,
};

function cardOf(clip) {
  clip.card ??= buildCard(clip, cardActions);
  return clip.card;
}

let firstPageMarked = false;

function render() {
  if (!state) return;
  const view = state.views[state.current];
  const query = state.query.trim().toLowerCase();
  const shown = [];
  for (const id of view.ids) {
    const clip = state.clips.get(id);
    if (clip && matches(clip, query)) shown.push(cardOf(clip));
  }
  $('list').replaceChildren(...shown);
  for (const tab of document.querySelectorAll('.tab'))
    tab.setAttribute('aria-selected', String(tab.dataset.view === state.current));
  updateFooter(shown.length);
  if (!firstPageMarked && shown.length >= Math.min(PAGE, view.ids.length) && view.ids.length) {
    firstPageMarked = true;
    // Taken at the frame that shows the cards: what the load benchmark reads.
    requestAnimationFrame(() => performance.mark('quillora-first-page'));
  }
  requestAnimationFrame(fillScreen);
}

function updateFooter(shownCount) {
  if (!state) return;
  const view = state.views[state.current];
  const count = shownCount ?? $('list').childElementCount;
  const empty = $('empty');
  const more = $('more');
  more.hidden = view.done && !view.loading;
  more.classList.toggle('failed', view.failed);
  more.textContent = view.failed ? 'Не удалось загрузить. Повторить' : 'Загрузка…';
  if (!count && view.done && !view.loading) {
    empty.hidden = false;
    empty.textContent = state.query.trim()
      ? 'Ничего не найдено'
      : VIEWS[state.current].favorites
        ? 'В избранном пока пусто'
        : 'Здесь пока пусто. Скопируйте что-нибудь на компьютере или отправьте отсюда';
  } else {
    empty.hidden = true;
  }
}

// Loads pages while the end of the list is near the bottom of the screen.
function fillScreen() {
  if (!state) return;
  const view = state.views[state.current];
  if (view.done || view.loading || view.failed) return;
  const more = $('more');
  if (more.getBoundingClientRect().top < window.innerHeight + 800) loadMore(state.current);
}

function switchView(name) {
  if (!state || !VIEWS[name]) return;
  state.current = name;
  window.scrollTo({ top: 0 });
  render();
}

// ---- actions ----

function handleError(error) {
  if (error instanceof ApiError && error.status === 401 && state) {
    signOut('Сеанс завершён. Войдите снова');
    return;
  }
  toast(error.message || 'Что-то пошло не так', 'error');
}

async function fileBlob(clip, thumbnail = false) {
  const path = `/v1/files/${encodeURIComponent(clip.file_name)}${thumbnail ? '/thumbnail' : ''}`;
  return call('GET', path, { token: state.token, as: 'blob' });
}

// Pictures are drawn on a canvas: the page's policy allows no blob: images.
async function drawThumbnail(clip, canvas) {
  try {
    const bitmap = await createImageBitmap(await fileBlob(clip, true));
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close();
    canvas.classList.add('ready');
  } catch {
    canvas.classList.add('broken');
  }
}

async function pngOf(blob) {
  if (blob.type === 'image/png') return blob;
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d').drawImage(bitmap, 0, 0);
  bitmap.close();
  return new Promise((resolve, reject) =>
    canvas.toBlob((png) => (png ? resolve(png) : reject(new Error('png'))), 'image/png')
  );
}

function flashCopied(button) {
  if (!button) return;
  button.classList.add('done');
  button.replaceChildren(icon('check'), el('span', { text: 'Скопировано' }));
  setTimeout(() => {
    button.classList.remove('done');
    button.replaceChildren(icon('copy'), el('span', { text: 'Копировать' }));
  }, 1400);
}

async function copyClip(clip, button) {
  if (!navigator.clipboard) {
    toast('Браузер не дал доступа к буферу обмена', 'error');
    return;
  }
  try {
    if (clip.kind === 'text') {
      if (clip.sealed) return;
      if (clip.html && window.ClipboardItem) {
        await navigator.clipboard.write([
          new ClipboardItem({
            'text/plain': new Blob([clip.text], { type: 'text/plain' }),
            'text/html': new Blob([clip.html], { type: 'text/html' }),
          }),
        ]);
      } else {
        await navigator.clipboard.writeText(clip.text);
      }
    } else if (clip.kind === 'file') {
      // The promise goes in at once: some browsers allow the write only
      // within the tap itself.
      await navigator.clipboard.write([
        new ClipboardItem({ 'image/png': fileBlob(clip).then(pngOf) }),
      ]);
    }
    flashCopied(button);
  } catch (error) {
    if (error instanceof ApiError) handleError(error);
    else toast('Не удалось скопировать: браузер не дал доступа к буферу обмена', 'error');
  }
}

async function downloadClip(clip) {
  try {
    const blob = await fileBlob(clip);
    const url = URL.createObjectURL(blob);
    const link = el('a', { href: url, download: clip.original_name || clip.file_name });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  } catch (error) {
    handleError(error);
  }
}

async function toggleFavorite(clip) {
  const favorite = !clip.is_favorite;
  try {
    const event = await call('PATCH', `/v1/clips/${encodeURIComponent(clip.id)}/favorite`, {
      token: state.token,
      json: { favorite, hotkey: clip.favorite_hotkey || '' },
    });
    applyFavorite(clip.id, !!event.is_favorite, event.favorite_hotkey || '');
    render();
  } catch (error) {
    handleError(error);
  }
}

function applyFavorite(id, favorite, hotkey) {
  const clip = state.clips.get(id);
  if (!clip) return;
  clip.favorite_hotkey = hotkey;
  if (clip.is_favorite === favorite) return;
  clip.is_favorite = favorite;
  clip.card = null;
  const view = state.views.favorite;
  if (favorite) placeInViews(clip);
  else if (view.ids.includes(id)) view.ids.splice(view.ids.indexOf(id), 1);
}

async function removeClip(clip) {
  if (clip.is_favorite) {
    toast('Сначала уберите запись из избранного, затем удалите её');
    return;
  }
  try {
    await call('DELETE', `/v1/clips/${encodeURIComponent(clip.id)}`, { token: state.token });
    forget(clip.id);
    render();
  } catch (error) {
    if (error instanceof ApiError && error.status === 404) {
      forget(clip.id);
      render();
    } else {
      handleError(error);
    }
  }
}

async function sendText() {
  const box = $('composer-text');
  const text = box.value;
  if (!text.trim() || !state) return;
  const button = $('send');
  button.disabled = true;
  try {
    const sealed = await sealClip(state.key, text, '');
    if (sealed.encrypted_payload.length > MAX_PAYLOAD_CHARS) {
      toast('Текст слишком большой для облака', 'error');
      return;
    }
    const event = await call('POST', '/v1/clips/text', {
      token: state.token,
      json: { ...sealed, category: 'other' },
    });
    const clip = await admitEvent(event);
    addLive(clip);
    box.value = '';
    autoGrow();
    if (!belongs(state.current, clip)) state.current = 'all';
    render();
    toast('Отправлено');
  } catch (error) {
    handleError(error);
  } finally {
    button.disabled = false;
  }
}

async function sendFile(file, asImage) {
  if (!file || !state) return;
  const image = asImage && IMAGE_TYPES.includes(file.type);
  if (file.size > state.maxAttachment) {
    toast('Файл больше допустимого размера', 'error');
    return;
  }
  const form = new FormData();
  form.append('file', file, file.name || (image ? 'image.png' : 'file'));
  if (image) form.append('category', 'other');
  toast('Отправка…');
  try {
    const event = await call('POST', image ? '/v1/clips/file' : '/v1/clips/attachment', {
      token: state.token,
      form,
    });
    const clip = await admitEvent(event);
    addLive(clip);
    if (!belongs(state.current, clip)) state.current = 'all';
    render();
    toast('Отправлено');
  } catch (error) {
    handleError(error);
  }
}

// ---- live events ----

async function onSocketEvent(event) {
  if (!state) return;
  const current = state;
  switch (event.type) {
    case 'clip_deleted':
      forget(String(event.id ?? ''), event.kind);
      break;
    case 'clips_deleted': {
      const ids = Array.isArray(event.ids) ? event.ids.map(String).filter(Boolean) : [];
      if (ids.length) for (const id of ids) forget(id, event.kind);
      else if (event.kind)
        for (const clip of [...state.clips.values()]) if (clip.kind === event.kind) forget(clip.id);
      break;
    }
    case 'favorite_updated':
      applyFavorite(String(event.id ?? ''), !!event.is_favorite, event.favorite_hotkey || '');
      break;
    case 'account_updated':
      refreshLimits();
      return;
    default: {
      if (event.type || !event.id || !event.kind) return;
      const clip = await admitEvent(event);
      if (current !== state || !addLive(clip)) return;
      break;
    }
  }
  render();
}

let connectedOnce = false;
function onSocketState(connected) {
  const status = $('status');
  status.classList.toggle('online', connected);
  status.title = connected ? 'Облако подключено' : 'Облако отключено, переподключение…';
  $('status-text').textContent = connected ? 'Подключено' : 'Переподключение…';
  // What came while the socket was down arrives with a fresh first page.
  if (connected && connectedOnce) catchUp();
  if (connected) connectedOnce = true;
}

async function catchUp() {
  const current = state;
  try {
    const events = await call('GET', '/v1/clips?offset=0&limit=50', { token: state.token });
    const clips = await Promise.all(events.map(admitEvent));
    if (current !== state) return;
    for (const clip of clips.reverse()) addLive(clip);
    render();
  } catch (error) {
    handleError(error);
  }
}

async function tokenStillValid() {
  try {
    await call('GET', '/v1/account/limits', { token: state.token });
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) {
      handleError(error);
      return false;
    }
  }
  return !!state;
}

async function refreshLimits() {
  if (!state) return;
  try {
    const limits = await call('GET', '/v1/account/limits', { token: state.token });
    if (state && Number(limits.max_attachment_bytes) > 0)
      state.maxAttachment = Number(limits.max_attachment_bytes);
  } catch (error) {
    handleError(error);
  }
}

// ---- session ----

async function startSession({ token, key, email, deviceId }) {
  state = {
    token,
    key,
    deviceId,
    clips: new Map(),
    views: freshViews(),
    current: 'all',
    query: '',
    maxAttachment: 100 * 1024 * 1024,
    socket: null,
  };
  connectedOnce = false;
  $('account').textContent = email || '';
  $('search').value = '';
  $('list').replaceChildren();
  show('main');
  // The first page goes out before anything else the session starts.
  loadMore(state.current);
  render();
  state.socket = new LiveSocket(token, {
    onEvent: onSocketEvent,
    onState: onSocketState,
    beforeRetry: tokenStillValid,
  });
  state.socket.start();
  refreshLimits();
}

async function signIn(event) {
  event.preventDefault();
  const email = $('email').value.trim();
  const password = $('password').value;
  const error = $('signin-error');
  error.textContent = '';
  if (!email || !password) {
    error.textContent = 'Введите e-mail и пароль';
    return;
  }
  const button = $('signin-submit');
  button.disabled = true;
  try {
    const candidate = newKeyText();
    const reply = await call('POST', '/v1/auth/login', {
      json: {
        email,
        password,
        device_name: deviceName(),
        device_key: await session.deviceKey(),
        platform: 'web',
        encryption_key: candidate,
      },
    });
    await keepSession(reply, reply.encryption_key || candidate, email);
    $('password').value = '';
  } catch (failure) {
    error.textContent = failure.message || 'Не удалось войти';
  } finally {
    button.disabled = false;
  }
}

async function keepSession(reply, keyText, email) {
  if (!reply || typeof reply.token !== 'string' || !reply.token)
    throw new Error('Сервер вернул неполный ответ');
  const key = await importKey(keyText);
  if (!key) throw new Error('Ключ шифрования повреждён');
  const values = {
    token: reply.token,
    key,
    email: reply.email || email || '',
    device_id: String(reply.device_id ?? ''),
  };
  await session.put(values);
  await startSession({ token: values.token, key, email: values.email, deviceId: values.device_id });
}

// "#pair=<token>&key=<account key>" from the program's pairing dialog. The
// fragment goes from the address bar at once: the key must not stay in the
// history or in a bookmark.
function takePairing() {
  if (!location.hash.startsWith('#')) return null;
  const params = new URLSearchParams(location.hash.slice(1));
  const pair = params.get('pair');
  const key = params.get('key');
  if (!pair && !key) return null;
  history.replaceState(null, '', location.pathname + location.search);
  return { pair: pair || '', key: key || '' };
}

async function redeemPairing({ pair, key }) {
  show('signin');
  const error = $('signin-error');
  error.textContent = 'Привязка…';
  try {
    if (!pair || !key) throw new Error('Ссылка привязки неполная. Откройте её заново');
    const reply = await call('POST', '/v1/pairing/redeem', {
      json: {
        pair_token: pair,
        device_name: deviceName(),
        device_key: await session.deviceKey(),
        platform: 'web',
      },
    });
    // A session this browser kept for another account would leave a device
    // with a live token behind. The same account reuses the same device, so
    // that one stays.
    const [oldToken, oldDevice] = await session.getMany(['token', 'device_id']);
    if (oldDevice && oldDevice !== String(reply.device_id ?? '')) revokeDevice(oldToken, oldDevice);
    await keepSession(reply, key, reply.email);
    error.textContent = '';
    toast('Браузер привязан к аккаунту');
  } catch (failure) {
    error.textContent = failure.message || 'Не удалось привязать браузер';
  }
}

async function signOut(message) {
  if (!state) return;
  const { token, deviceId, socket } = state;
  state = null;
  socket?.stop();
  // Forgotten here first: a server that does not answer must not keep the
  // session alive in this browser.
  await session.remove(['token', 'key', 'email', 'device_id']);
  $('list').replaceChildren();
  $('composer-text').value = '';
  autoGrow();
  show('signin');
  $('signin-error').textContent = message || '';
  // The token stops working on the server too; the account keeps its clips.
  if (!message) revokeDevice(token, deviceId);
}

// Not awaited; keepalive lets the request outlive a tab closed right after.
function revokeDevice(token, deviceId) {
  if (!token || !deviceId) return;
  call('DELETE', `/v1/devices/${encodeURIComponent(deviceId)}`, { token, keepalive: true }).catch(
    () => {}
  );
}

// ---- start ----

function autoGrow() {
  const box = $('composer-text');
  box.style.height = 'auto';
  box.style.height = `${Math.min(box.scrollHeight, 160)}px`;
}

function buildTabs() {
  const nav = $('tabs');
  for (const [name, view] of Object.entries(VIEWS)) {
    nav.append(
      el(
        'button',
        {
          type: 'button',
          role: 'tab',
          class: 'tab',
          dataset: { view: name },
          'aria-selected': 'false',
          onclick: () => switchView(name),
        },
        icon(view.icon),
        el('span', { text: view.label })
      )
    );
  }
}

function wire() {
  buildTabs();
  $('signin-form').addEventListener('submit', signIn);
  $('signout').addEventListener('click', () => signOut());
  let searchTimer = 0;
  $('search').addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      if (!state) return;
      state.query = $('search').value;
      render();
    }, 120);
  });
  $('send').addEventListener('click', sendText);
  const box = $('composer-text');
  box.addEventListener('input', autoGrow);
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      sendText();
    }
  });
  $('pick-image').addEventListener('click', () => $('image-input').click());
  $('pick-file').addEventListener('click', () => $('file-input').click());
  $('image-input').addEventListener('change', (e) => {
    sendFile(e.target.files[0], true);
    e.target.value = '';
  });
  $('file-input').addEventListener('change', (e) => {
    sendFile(e.target.files[0], false);
    e.target.value = '';
  });
  $('more').addEventListener('click', () => {
    if (!state) return;
    state.views[state.current].failed = false;
    loadMore(state.current);
  });
  window.addEventListener('scroll', () => requestAnimationFrame(fillScreen), { passive: true });
  window.addEventListener('resize', () => requestAnimationFrame(fillScreen));
  window.addEventListener('online', () => state?.socket?.nudge());
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) state?.socket?.nudge();
  });
  for (const [name, label] of [
    ['pick-image', 'image'],
    ['pick-file', 'clip'],
    ['send', 'send'],
    ['signout', 'logout'],
  ])
    $(name).prepend(icon(label));
  $('search-box').prepend(icon('search'));
}

async function main() {
  // http:// to another host: no WebCrypto and no clipboard in the browser.
  if (!window.isSecureContext || !window.crypto?.subtle) {
    const pairing = takePairing();
    $('insecure-address').textContent = location.origin;
    if (pairing) $('insecure-pairing').hidden = false;
    show('insecure');
    return;
  }
  wire();
  // A pairing link opened in a tab already on the page changes only the
  // fragment and loads nothing, so the page pairs when the fragment comes.
  window.addEventListener('hashchange', () => {
    const next = takePairing();
    if (!next) return;
    state?.socket?.stop();
    state = null;
    redeemPairing(next);
  });
  const pairing = takePairing();
  if (pairing) {
    await redeemPairing(pairing);
    return;
  }
  const [token, key, email, deviceId] = await session.getMany(['token', 'key', 'email', 'device_id']);
  if (token && key) await startSession({ token, key, email, deviceId });
  else show('signin');
}

main().catch((error) => {
  show('signin');
  $('signin-error').textContent = `Не удалось запустить страницу: ${error.message}`;
});
