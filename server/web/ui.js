// Small DOM helpers, icons and the clip card. Clip contents only ever reach
// the page through textContent.

const ICONS = {
  copy: 'M9 9h10v11H9zM5 15V4h10',
  check: 'M5 12.5l4.5 4.5L19 7.5',
  star: 'M12 3.5l2.6 5.4 5.9.8-4.3 4.1 1 5.8-5.2-2.8-5.2 2.8 1-5.8-4.3-4.1 5.9-.8z',
  trash: 'M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3',
  download: 'M12 4v11M7.5 10.5L12 15l4.5-4.5M5 20h14',
  text: 'M5 6h14M5 10h14M5 14h10M5 18h7',
  code: 'M8.5 7L4 12l4.5 5M15.5 7l4.5 5-4.5 5',
  image: 'M4 5h16v14H4zM4 16l5-5 4 4 2.5-2.5L20 17M15.5 9.5h.01',
  file: 'M6 3h8l4 4v14H6zM14 3v4h4',
  all: 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z',
  lock: 'M6 11h12v9H6zM8.5 11V8a3.5 3.5 0 017 0v3',
  send: 'M4 12l16-8-6 16-2.5-6.5z',
  clip: 'M16.5 7.5l-7.3 7.3a1.8 1.8 0 002.5 2.5l7.6-7.6a3.6 3.6 0 00-5.1-5.1L6.5 12.3a5.4 5.4 0 007.6 7.6l5.4-5.4',
  logout: 'M14 4h5v16h-5M10 8l-4 4 4 4M6 12h10',
  search: 'M10.5 4a6.5 6.5 0 110 13 6.5 6.5 0 010-13zM15.5 15.5L20 20',
};

const SVG = 'http://www.w3.org/2000/svg';

export function icon(name, className = 'i') {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', className);
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', ICONS[name]);
  svg.append(path);
  return svg;
}

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'class') node.className = value;
    else if (name === 'text') node.textContent = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else if (name === 'dataset') Object.assign(node.dataset, value);
    else node.setAttribute(name, value === true ? '' : value);
  }
  node.append(...children.filter((c) => c !== null && c !== undefined && c !== false));
  return node;
}

export function iconButton(name, label, onclick, extra = '') {
  return el(
    'button',
    { type: 'button', class: `icon-btn ${extra}`.trim(), title: label, 'aria-label': label, onclick },
    icon(name)
  );
}

export function formatSize(bytes) {
  const units = ['Б', 'КБ', 'МБ', 'ГБ'];
  let value = Math.max(0, Number(bytes) || 0);
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${value} ${units[0]}` : `${value.toFixed(1)} ${units[unit]}`;
}

const timeFormat = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' });
const dateFormat = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'short' });
const yearFormat = new Intl.DateTimeFormat('ru-RU', {
  day: 'numeric',
  month: 'short',
  year: 'numeric',
});

export function formatTime(iso) {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const now = new Date();
  const day = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((day(now) - day(date)) / 86400000);
  const time = timeFormat.format(date);
  if (days === 0) return `Сегодня, ${time}`;
  if (days === 1) return `Вчера, ${time}`;
  const format = date.getFullYear() === now.getFullYear() ? dateFormat : yearFormat;
  return `${format.format(date)}, ${time}`;
}

const CATEGORIES = {
  code: 'Код',
  email: 'E-mail',
  link: 'Ссылка',
  address_details: 'Адрес или реквизиты',
  phone: 'Телефон',
  name: 'Имя',
  long_text: 'Длинный текст',
  screenshot: 'Снимок экрана',
};

// Enough to fill a card; the rest of a long text comes with "Показать всё".
const PREVIEW_CHARS = 1200;
const EXPANDED_CHARS = 50000;

function kindIcon(clip) {
  if (clip.kind === 'file') return 'image';
  if (clip.kind === 'attachment') return 'file';
  return clip.category === 'code' ? 'code' : 'text';
}

function textBody(clip) {
  if (clip.sealed) {
    return el(
      'div',
      { class: 'card-body sealed' },
      icon('lock'),
      el('span', { text: 'Не удалось расшифровать запись' })
    );
  }
  const text = clip.text;
  const body = el('div', {
    class: `card-text${clip.category === 'code' ? ' code' : ''}`,
    text: text.length > PREVIEW_CHARS ? text.slice(0, PREVIEW_CHARS) : text,
  });
  const box = el('div', { class: 'card-body' }, body);
  if (text.length > 240 || (text.match(/\n/g) || []).length > 4) {
    const more = el('button', { type: 'button', class: 'more', text: 'Показать всё' });
    more.addEventListener('click', () => {
      const open = box.classList.toggle('expanded');
      if (open) {
        body.textContent =
          text.length > EXPANDED_CHARS
            ? `${text.slice(0, EXPANDED_CHARS)}\n… ещё ${text.length - EXPANDED_CHARS} симв.`
            : text;
      } else {
        body.textContent = text.slice(0, PREVIEW_CHARS);
      }
      more.textContent = open ? 'Свернуть' : 'Показать всё';
    });
    box.append(more);
  }
  return box;
}

export function buildCard(clip, actions) {
  const favorite = !!clip.is_favorite;
  const meta = [clip.source_device_name || 'Неизвестное устройство', formatTime(clip.created_at)]
    .filter(Boolean)
    .join(' · ');
  const badge = CATEGORIES[clip.category];
  let body;
  if (clip.kind === 'text') {
    body = textBody(clip);
  } else if (clip.kind === 'file') {
    const canvas = el('canvas', { class: 'thumb', 'aria-label': clip.original_name || 'Изображение' });
    body = el('div', { class: 'card-body image' }, canvas);
    actions.thumbnail(clip, canvas);
  } else {
    body = el(
      'div',
      { class: 'card-body attachment' },
      icon('file', 'i big'),
      el(
        'div',
        { class: 'file-info' },
        el('div', { class: 'file-name', text: clip.original_name || clip.file_name || 'Файл' }),
        el('div', { class: 'file-size', text: formatSize(clip.size_bytes) })
      )
    );
  }
  const buttons = [];
  if (clip.kind !== 'attachment')
    buttons.push(
      el(
        'button',
        {
          type: 'button',
          class: 'copy-btn',
          disabled: clip.sealed,
          title: 'Копировать',
          onclick: (e) => actions.copy(clip, e.currentTarget),
        },
        icon('copy'),
        el('span', { text: 'Копировать' })
      )
    );
  if (clip.kind !== 'text')
    buttons.push(iconButton('download', 'Скачать', () => actions.download(clip), 'download-btn'));
  buttons.push(
    iconButton(
      'star',
      favorite ? 'Убрать из избранного' : 'В избранное',
      () => actions.favorite(clip),
      `fav-btn${favorite ? ' active' : ''}`
    ),
    iconButton('trash', 'Удалить запись', () => actions.remove(clip), 'delete-btn')
  );
  return el(
    'article',
    { class: `card kind-${clip.kind}`, dataset: { id: clip.id } },
    el(
      'header',
      { class: 'card-head' },
      el('span', { class: 'kind-icon' }, icon(kindIcon(clip))),
      badge ? el('span', { class: 'badge', text: badge }) : null,
      el('span', { class: 'card-meta', text: meta, title: 'Дата и время копирования' })
    ),
    body,
    el('footer', { class: 'card-actions' }, ...buttons)
  );
}
