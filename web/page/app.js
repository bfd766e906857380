// The page: it shows what the engine (engine.wasm) says about an image and
// hands the person's edits to it. Every rule about images lives in the
// engine; this file only formats its figures and keeps the steps for undo.
import createEngine from './engine.js';

const $ = (id) => document.getElementById(id);
const el = (tag, props = {}, ...children) => {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') node.className = v;
    else if (k === 'dataset') Object.assign(node.dataset, v);
    else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) node.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children.flat()) node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return node;
};
const SVG = 'http://www.w3.org/2000/svg';
const svg = (tag, attrs = {}) => {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
};

// Figures as the listing prints them: five hex digits and kilobytes.
const hex = (n, width = 5) => n.toString(16).toUpperCase().padStart(width, '0');
const listed = (n) => `${hex(n)}h (${(n / 1024).toFixed(2)}K)`;
const bytes = (n) => `${n.toLocaleString('en')} bytes`;

const state = {
  engine: null,
  kinds: [],
  name: '',
  steps: [],       // {bytes, label}: the image after each step, the opened file first
  session: null,   // the session on the last step's bytes
  summary: null,
  previewUrls: [],
  timings: {},
  pciIds: 'none',  // the PCI names: 'none' not loaded yet, 'loading', 'loaded' or 'missing'
};
// For the browser tests and the curious: the timings and the summary shown.
window.modfuse = state;

function status(text) { $('status').textContent = text; }

function showMessages(title, results) {
  const box = $('messages');
  box.replaceChildren(el('h2', {}, title));
  let failed = false;
  for (const r of results) {
    if (!r) continue;
    if (r.ok === false) failed = true;
    for (const m of r.messages || []) {
      // Notes are information; the console channel carries warnings when the
      // operation went through, and refusals or failures (red) when it did not.
      const style = m.channel === 'console' ? (r.ok === false ? 'error' : 'warning') : m.channel;
      box.append(el('pre', { class: style }, m.text.replace(/\n$/, '')));
    }
  }
  if (box.children.length === 1) box.append(el('pre', {}, failed ? 'Nothing was changed.' : 'Done.'));
  box.classList.toggle('failed', failed);
  box.dataset.ok = String(!failed);
  box.hidden = false;
}

// ---- opening -------------------------------------------------------------

function openSession(data) {
  const session = new state.engine.Session();
  const answer = JSON.parse(session.open(data, state.name));
  if (!answer.ok) {
    session.delete();
    return { session: null, message: answer.message };
  }
  return { session, message: '', note: answer.note || '' };
}

function useStep(data) {
  if (state.session) state.session.delete();
  const { session, message, note } = openSession(data);
  state.session = session;
  if (!session) return message;
  state.openNote = note;
  state.summary = JSON.parse(session.summary());
  render();
  if (state.pciIds === 'none' && state.summary.members.some((m) => m.pci)) loadPciIds();
  return '';
}

// The names of PCI devices: the compressed pci.ids beside the page, loaded
// the first time a member has PCI IDs and handed to the engine, which looks
// the names up; the summary is then drawn again with them.
async function loadPciIds() {
  state.pciIds = 'loading';
  try {
    const response = await fetch('pci.ids.gz');
    if (!response.ok || !response.body) throw new Error(`HTTP ${response.status}`);
    const text = await new Response(response.body.pipeThrough(new DecompressionStream('gzip'))).text();
    state.engine.setPciIds(text);
    state.pciIds = 'loaded';
    if (state.session) {
      state.summary = JSON.parse(state.session.summary());
      render();
    }
  } catch {
    state.pciIds = 'missing';
  }
  document.body.dataset.pciIds = state.pciIds;
}

async function openFile(file, startedAt) {
  if (!state.engine || !file) return;
  const t0 = startedAt ?? performance.now();
  const data = new Uint8Array(await file.arrayBuffer());
  const before = { name: state.name, steps: state.steps };
  state.name = file.name;
  state.steps = [{ bytes: data, label: 'opened' }];
  const message = useStep(data);
  if (message) {
    // The image shown before stays open.
    Object.assign(state, before);
    if (state.steps.length) useStep(currentBytes());
    showMessages(`${file.name} was not opened`, [{ ok: false, messages: [{ channel: 'console', text: message }] }]);
    status(`${file.name}: not opened`);
    updateButtons();
    return;
  }
  updateButtons();
  $('messages').hidden = true;
  if (state.openNote) {
    showMessages(`${file.name} opened`, [{ ok: true, messages: [{ channel: 'note', text: `Note: ${state.openNote}` }] }]);
  }
  const tableDrawn = performance.now();
  await new Promise((resolve) => requestAnimationFrame(() => resolve()));
  state.timings.openToTable = tableDrawn - t0;
  state.timings.openToPaint = performance.now() - t0;
  status(`${file.name} opened: table drawn in ${Math.round(state.timings.openToTable)} ms`);
  document.body.dataset.opened = file.name;
}

// ---- drawing -------------------------------------------------------------

function render() {
  const s = state.summary;
  document.body.classList.add('opened');
  $('work').hidden = false;
  renderOverview(s);
  renderMap(s);
  renderTable(s);
  renderMicrocode(s);
  renderKindsNote();
  renderBootVga();
  renderLogos(s);
}

function renderOverview(s) {
  const item = (term, value) => el('div', {}, el('dl', {}, el('dt', {}, term), el('dd', {}, value)));
  const notes = s.notes.length ? s.notes.join('; ') : 'none';
  $('overview').replaceChildren(
    item('Image', s.image.name),
    item('Size', `${hex(s.image.size)}h (${bytes(s.image.size)})`),
    item('Layout record', s.image.layout_found ? 'found' : 'not found: regions are estimates'),
    item('Compress code space', listed(s.space.total)),
    item('Compressed code size', listed(s.space.used)),
    item('Free', `${listed(s.space.free)}, largest hole ${bytes(s.space.largest_hole)}`),
    item('Logo signature', `${s.logo_signature.bytes} (${s.logo_signature.from})`),
    item('Notes', notes),
  );
}

const REGION_COLOURS = {
  'system-bios': 'var(--system)', member: 'var(--member)', free: 'var(--free)',
  ncpu: 'var(--ncpu)', 'boot-block': 'var(--boot)', outside: 'var(--outside)',
};
const REGION_NAMES = {
  'system-bios': 'System BIOS', member: 'component', free: 'free space',
  ncpu: 'NCPU block', 'boot-block': 'boot block', outside: 'outside the space',
};

function regionText(r, s) {
  const last = r.offset + r.size - 1;
  let text = `${r.name} (${REGION_NAMES[r.kind]}): ${hex(r.offset)}h–${hex(last)}h, ${bytes(r.size)}`;
  if (r.kind === 'free' && s.space.total > 0)
    text += `, ${((100 * r.size) / s.space.total).toFixed(1)}% of the compress code space`;
  return text;
}

function renderMap(s) {
  // Drawn at the box's own width, so that the labels keep their shape.
  const width = Math.max(200, $('map').clientWidth - 8 || 1000), height = window.innerWidth <= 700 ? 56 : 70;
  const root = svg('svg', { viewBox: `0 0 ${width} ${height}`, preserveAspectRatio: 'none', role: 'list', 'aria-label': 'Regions of the image' });
  const info = $('map-info');
  const size = s.image.size || 1;
  s.regions.forEach((r, i) => {
    const x = (r.offset / size) * width, w = (r.size / size) * width;
    const g = svg('g', { role: 'listitem' });
    const rect = svg('rect', {
      x, y: 0, width: Math.max(w, 0.001), height, fill: REGION_COLOURS[r.kind] || '#999', tabindex: 0,
      'data-kind': r.kind, 'data-offset': r.offset, 'data-size': r.size, 'data-index': i,
      'aria-label': regionText(r, s),
    });
    const title = svg('title');
    title.textContent = regionText(r, s);
    rect.append(title);
    const show = () => { info.textContent = regionText(r, s); };
    rect.addEventListener('mouseenter', show);
    rect.addEventListener('focus', show);
    g.append(rect);
    // A label where the region is wide enough for it; the hover text has the rest.
    const label = `${r.name} ${(r.size / 1024).toFixed(r.size < 10240 ? 1 : 0)}K`;
    if (w > label.length * 6.2 + 6) {
      const t = svg('text', { x: x + 4, y: height / 2 + 4, class: r.kind === 'free' ? 'dark' : '' });
      t.textContent = label;
      g.append(t);
    } else if (w > 34) {
      const t = svg('text', { x: x + 3, y: height / 2 + 4, class: r.kind === 'free' ? 'dark' : '' });
      t.textContent = `${(r.size / 1024).toFixed(0)}K`;
      g.append(t);
    }
    root.append(g);
  });
  $('map').replaceChildren(root);
  $('map-legend').replaceChildren(
    ...Object.keys(REGION_COLOURS).map((k) =>
      el('li', {}, el('span', { style: `background:${REGION_COLOURS[k]}` }), REGION_NAMES[k])));
  info.textContent = 'Point at or tab to a region for its offsets.';
}

function crcCell(m) {
  if (m.crc_ok === null) return el('td', {}, 'not checked');
  const headerNote = m.header_sum_ok ? '' : ', header sum bad';
  return el('td', { class: m.crc_ok && m.header_sum_ok ? 'good' : 'bad' }, (m.crc_ok ? 'ok' : 'bad') + headerNote);
}

function pciText(m) {
  if (!m.pci) return '';
  const ids = `${hex(m.pci.vendor, 4)}:${hex(m.pci.device, 4)}`;
  if (!m.pci.vendor_name && !m.pci.device_name) return ids;
  return `${ids} ${m.pci.vendor_name ?? '?'} / ${m.pci.device_name ?? '?'}`;
}

const pnpProduct = (rom) => rom?.pnp?.product ?? '';

// An option ROM's own length and checksum, as the engine read them.
function romState(rom) {
  if (!rom.declared_length) return { text: 'no declared length', good: true };
  if (rom.length < rom.declared_length)
    return { text: `${bytes(rom.length)} of its ${bytes(rom.declared_length)}`, good: false };
  return rom.checksum_ok
    ? { text: `${bytes(rom.declared_length)}, checksum ok`, good: true }
    : { text: `${bytes(rom.declared_length)}, checksum fails (sum ${hex(rom.sum, 2)}h)`, good: false };
}

function romCell(m) {
  if (!m.rom) return el('td', {});
  const st = romState(m.rom);
  const product = pnpProduct(m.rom);
  return el('td', { class: `wrap ${st.good ? 'good' : 'bad'}` }, product ? `${product}; ${st.text}` : st.text);
}

// Everything the engine says about one member, in the dialog.
function showDetails(m) {
  const rows = [];
  const add = (term, value) => rows.push(el('dt', {}, term), el('dd', {}, value));
  add('Item', `${m.label}${m.kind ? ` (${m.kind}${m.slot ? `, slot ${m.slot}` : ''})` : ''}`);
  add('File name', m.name);
  add('Offset', `${hex(m.offset)}h`);
  add('Type, method', `${m.type}, ${m.method}`);
  add('Sizes', `${bytes(m.packed_size)} packed, ${bytes(m.original_size)} original`);
  add('CRC', m.crc_ok === null ? 'not checked' : m.crc_ok ? 'ok' : 'bad');
  if (m.pci) {
    add('PCI vendor', `${hex(m.pci.vendor, 4)}${m.pci.vendor_name ? ` ${m.pci.vendor_name}` : ''}`);
    add('PCI device', `${hex(m.pci.device, 4)}${m.pci.device_name ? ` ${m.pci.device_name}` : ''}`);
    add('PCI class', `${m.pci.class.map((c) => hex(c, 2)).join(' ')}${m.pci.class_name ? ` ${m.pci.class_name}` : ''}`);
  }
  if (m.rom) {
    add('ROM length', romState(m.rom).text);
    if (m.rom.pci) {
      add('Code type', m.rom.pci.code_type === 0 ? '0 (x86)' : String(m.rom.pci.code_type));
      add('Revision', String(m.rom.pci.revision));
      add('Last image', m.rom.pci.last_image ? 'yes' : 'no');
      add('Image length (PCI data)', bytes(m.rom.pci.image_length));
    }
    if (m.rom.pnp) {
      add('PnP manufacturer', m.rom.pnp.manufacturer ?? 'none');
      add('PnP product', m.rom.pnp.product ?? 'none');
    }
  }
  if (m.logo) add('Picture', `${m.logo.form}, ${m.logo.width}×${m.logo.height}, ${m.logo.colours} colours`);
  return ask(`${m.index}. ${m.label}`, [el('dl', { class: 'details' }, rows)], 'Close');
}

function renderTable(s) {
  const body = $('members').tBodies[0];
  body.replaceChildren(...s.members.map((m) => {
    const actions = el('td', { class: 'actions' });
    if (m.kind) {
      actions.append(
        el('button', { type: 'button', class: 'small-button', onclick: () => extractMember(m), 'aria-label': `Extract ${m.label}` }, 'Extract'),
        el('button', { type: 'button', class: 'small-button', onclick: () => releaseMember(m), 'aria-label': `Release ${m.label}` }, 'Release'));
    }
    return el('tr', {
      dataset: {
        index: m.index, offset: m.offset, original: m.listed_original, compressed: m.listed_compressed,
        name: m.name, label: m.label, type: m.type, method: m.method, kind: m.kind ?? '',
      },
    },
    el('td', { class: 'num' }, `${m.index}.`),
    // The item name opens the detail view.
    el('td', {}, el('button', { type: 'button', class: 'link-button', onclick: () => showDetails(m), 'aria-label': `Details of ${m.label}` }, m.label)),
    el('td', { class: 'num' }, listed(m.listed_original)),
    el('td', { class: 'num' }, listed(m.listed_compressed)),
    el('td', {}, m.name),
    el('td', { class: 'num' }, `${hex(m.offset)}h`),
    el('td', {}, m.type),
    el('td', {}, m.method),
    crcCell(m),
    el('td', { class: 'wrap' }, pciText(m)),
    romCell(m),
    actions);
  }));
  $('members').tFoot.replaceChildren(
    el('tr', {}, el('td', { colspan: 12 },
      `Total compress code space ${listed(s.space.total)} · compressed code size ${listed(s.space.used)} · free ${listed(s.space.free)}`)));
}

function renderMicrocode(s) {
  const body = $('microcode').tBodies[0];
  // The engine's own table of the records, with what it finds wrong with them.
  $('mc-text').textContent = state.session ? state.session.microcodeTable() : '';
  $('mc-files').replaceChildren();
  if (!s.microcode.length) {
    body.replaceChildren(el('tr', {}, el('td', { colspan: 13 }, 'No microcode update was found.')));
    return;
  }
  const flags = (r) => [r.superseded ? 'superseded' : '', r.duplicate ? 'duplicate' : ''].filter(Boolean).join(', ');
  body.replaceChildren(...s.microcode.map((r) => el('tr', { dataset: { ok: r.checksum_ok, signature: r.signature, revision: r.revision } },
    el('td', {}, r.source),
    el('td', { class: 'num' }, `${hex(r.offset)}h`),
    el('td', {}, r.layout),
    el('td', { class: 'num' }, hex(r.update_id, 2)),
    el('td', { class: 'num' }, hex(r.cpuid, 4)),
    el('td', { class: r.checksum_ok ? 'good' : 'bad' }, r.checksum_ok ? 'ok' : 'bad'),
    el('td', { class: 'num' }, `${hex(r.signature, 8)}h`),
    el('td', { class: 'num' }, `${hex(r.platforms, 2)}h`),
    el('td', { class: 'num' }, `${hex(r.revision, 8)}h`),
    el('td', {}, r.date ?? ''),
    el('td', { class: 'num' }, String(r.size)),
    el('td', {}, r.package),
    el('td', {}, flags(r)))));
}

async function addMicrocode(file) {
  const data = new Uint8Array(await file.arrayBuffer());
  const choices = JSON.stringify({ force: $('mc-force').checked });
  return edit(`add microcode ${file.name}`, (s) => s.microcodeAdd(data, file.name, choices));
}

function removeMicrocode(selector) {
  return edit(`remove microcode ${selector}`, (s) => s.microcodeRemove(selector, '{}'));
}

// Every record as its own file, named by the engine as collections name them.
function extractMicrocode() {
  const files = JSON.parse(state.session.microcodeFiles());
  const list = $('mc-files');
  list.replaceChildren(...files.map((f, i) => el('li', {},
    el('button', { type: 'button', class: 'small-button', dataset: { name: f.name },
      onclick: () => download(state.session.microcodeFile(i), f.name) }, f.name), ` ${bytes(f.size)}`)));
  const text = files.length ? `${files.length} record file(s): choose one to save it.` : 'The image holds no microcode update record.';
  showMessages('extract microcode', [{ ok: true, messages: [{ channel: 'report', text }] }]);
}

// Each logo is expanded by the engine's extract in a session of its own, so
// that the session of the edits is not touched by the previews.
function renderLogos(s) {
  for (const url of state.previewUrls) URL.revokeObjectURL(url);
  state.previewUrls = [];
  const box = $('logos');
  const logos = s.members.filter((m) => m.logo && m.kind);
  if (!logos.length) {
    box.replaceChildren(el('p', { class: 'small' }, 'The image holds no logo.'));
    return;
  }
  const { session } = openSession(currentBytes());
  box.replaceChildren(...logos.map((m) => {
    const figure = el('figure', { dataset: { index: m.index, width: m.logo.width, height: m.logo.height } });
    const caption = `${m.label} (${m.kind}): ${m.logo.width}×${m.logo.height}, ${m.logo.colours} colours, ${m.logo.form}`;
    const result = session ? JSON.parse(session.extract(m.kind, choicesFor(m))) : { ok: false, messages: [] };
    if (result.ok) {
      const url = URL.createObjectURL(new Blob([session.extracted()], { type: 'image/bmp' }));
      state.previewUrls.push(url);
      const img = el('img', { src: url, alt: `${m.label}, ${m.logo.width} by ${m.logo.height}` });
      img.addEventListener('load', () => { figure.dataset.loaded = `${img.naturalWidth}x${img.naturalHeight}`; });
      img.addEventListener('error', () => {
        figure.dataset.loaded = 'error';
        img.replaceWith(el('p', { class: 'small' }, 'This form has no preview in the browser.'));
      });
      figure.append(img);
    } else {
      figure.append(el('p', { class: 'small' }, result.messages.map((x) => x.text).join('') || 'No preview.'));
      figure.dataset.loaded = 'refused';
    }
    figure.append(el('figcaption', {}, caption));
    return figure;
  }));
  if (session) session.delete();
}

function renderKindsNote() {
  const kind = selectedKind();
  $('kind-note').textContent = kind ? `${kind.keyword}: ${kind.description}` : '';
  $('type-label').hidden = !kind?.other;
  $('group-label').hidden = !kind?.group;
  $('palette-label').hidden = !kind?.logo;
  $('fit-label').hidden = !kind?.logo;
  $('dither-label').hidden = !kind?.logo;
}

function renderBootVga() {
  const allowed = state.session?.takesBootVga();
  $('btvga').disabled = !allowed;
  $('btvga-file').disabled = !allowed;
  $('btvga-note').textContent = allowed
    ? 'The layout record of this image names a boot block that takes a VGA ROM (/btvga).'
    : 'This image has no boot block that takes a VGA ROM: its layout record names none.';
}

function updateButtons() {
  const open = !!state.session;
  $('download').disabled = !open;
  $('verify').disabled = !open;
  const edits = state.steps.length - 1;
  $('undo').disabled = edits < 1;
  $('undo').textContent = edits > 0 ? `Undo ${state.steps[state.steps.length - 1].label}` : 'Undo';
}

// ---- edits ---------------------------------------------------------------

const currentBytes = () => state.steps[state.steps.length - 1].bytes;
const selectedKind = () => state.kinds.find((k) => k.keyword === $('kind').value);

function choicesFor(m) {
  return JSON.stringify(m.slot ? { slot: m.slot } : {});
}

const sameBytes = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

// One edit is one command of the console tool: the operation and then the
// closing updates. The result is a new step when the bytes changed.
function edit(label, run) {
  const result = JSON.parse(run(state.session));
  const closed = JSON.parse(state.session.close());
  const after = state.session.data();
  const changed = !sameBytes(after, currentBytes());
  showMessages(`${label}: ${result.ok ? 'done' : 'refused'}`, [result, closed]);
  if (changed) {
    state.steps.push({ bytes: after, label });
    useStep(after);
  } else {
    useStep(currentBytes());
  }
  updateButtons();
  return result;
}

function ask(title, body, okText = 'OK') {
  const dialog = $('ask');
  $('ask-title').textContent = title;
  $('ask-body').replaceChildren(...body);
  $('ask-ok').textContent = okText;
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    dialog.showModal();
  });
}

// What the board will show of a picture, before it is added: the engine's
// preview as an image, and its notes. Nothing when the add would be refused
// (the add itself then says why).
function picturePreview(kind, data, file, choices) {
  if (!kind.logo) return null;
  const result = JSON.parse(state.session.preview(kind.keyword, data, file.name, JSON.stringify(choices)));
  if (!result.ok) return null;
  const url = URL.createObjectURL(new Blob([state.session.previewed()], { type: 'image/png' }));
  const img = el('img', { class: 'preview', id: 'ask-preview', src: url, alt: `${file.name} as the board will show it` });
  img.addEventListener('load', () => { img.dataset.loaded = `${img.naturalWidth}x${img.naturalHeight}`; }, { once: true });
  const notes = result.messages.map((m) => el('li', {}, m.text.trim())).filter((li) => li.textContent);
  return { url, body: [el('p', {}, 'The board will show:'), img, el('ul', { class: 'small' }, notes)] };
}

async function addComponent(kind, file, extra = {}) {
  const data = new Uint8Array(await file.arrayBuffer());
  const choices = { force: $('force').checked, ...extra };
  const existing = JSON.parse(state.session.candidates(kind.keyword));
  const preview = picturePreview(kind, data, file, choices);
  if (existing.length || preview) {
    const body = [];
    if (existing.length) {
      const lines = existing.map((c) => el('li', {}, `${c.label} at ${hex(c.offset)}h`));
      const text = kind.slots
        ? `${file.name} goes into the next free slot of ${kind.keyword}; the same ROM in a slot is replaced. In use now:`
        : `${file.name} replaces the ${kind.keyword} member that the image holds:`;
      body.push(el('p', {}, text), el('ul', {}, lines));
    }
    if (preview) body.push(...preview.body);
    const go = await ask(`Add ${file.name} as ${kind.keyword}`, body, existing.length && !kind.slots ? 'Replace' : 'Add');
    if (preview) URL.revokeObjectURL(preview.url);
    if (!go) return null;
  }
  // An option ROM that fails its own checksum: the dialog offers the fix.
  const takesRom = state.engine.takesOptionRom(kind.keyword, extra.typeText || '');
  const rom = takesRom && !choices.force ? JSON.parse(state.engine.examineRom(data)) : null;
  if (rom && rom.declared_length && rom.length >= rom.declared_length && !rom.checksum_ok) {
    const fix = await ask(`${file.name} fails its own checksum`, [
      el('p', {}, `Its bytes add up to ${hex(rom.sum, 2)}h, not 00h: boards skip or hang on such a ROM.`),
      el('p', {}, 'Fixing the checksum changes the last byte of its declared length in the copy that is added; your file stays as it is.'),
    ], 'Fix the checksum');
    if (!fix) return null;
    choices.fixRomChecksum = true;
  }
  return edit(`add ${kind.keyword} ${file.name}`, (s) => s.add(kind.keyword, data, file.name, JSON.stringify(choices)));
}

async function releaseMember(m) {
  const go = await ask(`Release ${m.label}?`, [el('p', {}, `${m.kind}${m.slot ? ` slot ${m.slot}` : ''}: ${m.name}, ${bytes(m.listed_compressed)} in the image.`)], 'Release');
  if (!go) return;
  edit(`release ${m.label}`, (s) => s.release(m.kind, choicesFor(m)));
}

function download(data, name, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const a = el('a', { href: url, download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function extractMember(m) {
  const { session } = openSession(currentBytes());
  const result = JSON.parse(session.extract(m.kind, choicesFor(m)));
  showMessages(`extract ${m.label}: ${result.ok ? 'done' : 'refused'}`, [result]);
  if (result.ok) download(session.extracted(), m.name || `${m.kind.slice(1)}.bin`);
  session.delete();
}

// ---- wiring --------------------------------------------------------------

function wire() {
  const picker = $('file');
  $('open').addEventListener('click', () => picker.click());
  $('open2').addEventListener('click', () => picker.click());
  picker.addEventListener('change', () => {
    const t0 = performance.now();
    if (picker.files[0]) openFile(picker.files[0], t0);
    picker.value = '';
  });
  let resizing = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizing);
    resizing = setTimeout(() => { if (state.summary) renderMap(state.summary); }, 100);
  });
  document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
  document.addEventListener('dragleave', (e) => { if (!e.relatedTarget) document.body.classList.remove('dragging'); });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    const file = e.dataTransfer?.files?.[0];
    if (file) openFile(file, performance.now());
  });

  $('download').addEventListener('click', () => download(currentBytes(), state.name));
  $('undo').addEventListener('click', () => {
    if (state.steps.length < 2) return;
    const undone = state.steps.pop();
    useStep(currentBytes());
    updateButtons();
    showMessages(`undo ${undone.label}`, [{ ok: true, messages: [{ channel: 'report', text: 'The image is back as it was before that step.' }] }]);
  });
  $('verify').addEventListener('click', () => {
    // The engine's findings: damage in red, notes as information.
    const report = JSON.parse(state.session.verify());
    const damage = report.damage.map((f) => ({ channel: 'console', text: `${state.name}: ${f.message}` }));
    const notes = report.notes.map((f) => ({ channel: 'note', text: `${state.name}: note: ${f.message}` }));
    if (!damage.length) damage.push({ channel: 'report', text: `${state.name}: no damage found` });
    showMessages('verify', [{ ok: report.damage.length === 0, messages: damage }, { ok: true, messages: notes }]);
  });

  const kindSelect = $('kind');
  kindSelect.replaceChildren(...state.kinds.filter((k) => !k.boot_vga).map((k) =>
    el('option', { value: k.keyword }, `${k.keyword} — ${k.description}`)));
  kindSelect.addEventListener('change', renderKindsNote);
  $('add-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const kind = selectedKind();
    const file = $('rom').files[0];
    if (!kind || !file || !state.session) return;
    const extra = {};
    if (kind.other) extra.typeText = $('type-text').value.trim();
    if (kind.group) extra.group = Number($('group').value);
    if (kind.logo && $('palette').value) extra.standardPalette = $('palette').value === 'standard';
    if (kind.logo && $('fit').checked) extra.fit = true;
    if (kind.logo && $('dither').checked) extra.dither = true;
    const result = await addComponent(kind, file, extra);
    if (result?.ok) $('rom').value = '';
  });
  $('mc-add-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const file = $('mc-file').files[0];
    if (!file || !state.session) return;
    const result = await addMicrocode(file);
    if (result?.ok) $('mc-file').value = '';
  });
  $('mc-remove-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const selector = $('mc-selector').value.trim();
    if (selector && state.session) removeMicrocode(selector);
  });
  $('mc-extract').addEventListener('click', () => { if (state.session) extractMicrocode(); });
  $('btvga-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const file = $('btvga-file').files[0];
    const kind = state.kinds.find((k) => k.boot_vga);
    if (!file || !kind || !state.session) return;
    await addComponent(kind, file);
  });
}

async function start() {
  try {
    state.engine = await createEngine();
  } catch (err) {
    status(`The engine could not be loaded: ${err}`);
    return;
  }
  state.kinds = JSON.parse(state.engine.kinds());
  $('version').textContent = state.engine.version();
  wire();
  renderKindsNote();
  status('Ready: open an image.');
  document.body.dataset.ready = 'true';
}

start();
