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
  selected: null,  // the index of the member chosen in the table or the map
  changed: null,   // {name, type}: the member the last edit made or changed, marked in the table
  saved: 0,        // the step that was last downloaded (0: the opened file)
};
// For the browser tests and the curious: the timings and the summary shown.
window.modfuse = state;

function status(text) { $('status').textContent = text; }

// The page's own words for the command line's options that the engine's
// messages name: the control of this page that does the same.
const OPTION_WORDS = {
  '--force': '"Add although…" (Force)',
  '--squeeze': '"Make it smaller (squeeze)"',
  '--fit': '"Fit (scale a larger picture down)"',
  '--dither': '"Dither"',
  '--fix-rom-checksum': '"Fix the checksum"',
  '--logo-palette': 'the "Logo palette" choice',
  '--epa-form': 'the form of the picture (not offered on this page)',
  '--slot': 'the row of the slot',
  '--preview': 'the preview of the add',
  '--dry-run': 'the preview of the add',
  '--microcode-add': '"Add update"',
  '--microcode-remove': '"Remove records"',
  '--microcode-extract': '"Extract every record"',
  '--microcode': 'the microcode table',
  '--name': 'the name of the download',
};

// A message line in the page's words: the options it names (the engine
// lists them) become the controls that do the same here.
function pageWords(m) {
  let text = m.text.replace(/\n$/, '');
  // The codec's line for a new member ends with the share of its size that
  // it keeps once compressed.
  const packed = /^Adding (.+?)\s+(\d+(?:\.\d+)?)%$/.exec(text);
  if (packed) text = `Adding ${packed[1]}: compressed to ${packed[2]}% of its size`;
  for (const o of [...(m.options || [])].sort((a, b) => b.length - a.length)) {
    if (OPTION_WORDS[o]) text = text.split(o).join(OPTION_WORDS[o]);
  }
  return text;
}

// The outcome of an action, next to the control that made it: its title
// and each engine line styled by its kind (done, note, warning, refusal).
// The status line tells the same outcome in a few words.
function showMessages(title, results, anchor = null, outcome = null) {
  const box = $('messages');
  if (anchor) anchor.after(box);
  let failed = false;
  const lines = [];
  for (const r of results) {
    if (!r) continue;
    if (r.ok === false) failed = true;
    for (const m of r.messages || []) {
      const kind = m.kind || 'note';
      lines.push(el('p', { class: `line ${kind}`, dataset: { kind, channel: m.channel || '' } },
        el('span', { class: 'kind' }, `${KIND_NAMES[kind] || kind}: `), pageWords(m)));
    }
  }
  const kind = outcome || (failed ? 'refusal' : 'done');
  box.replaceChildren(el('h2', {}, title));
  box.append(...lines);
  if (!lines.length) box.append(el('p', { class: `line ${kind}`, dataset: { kind } }, failed ? 'Nothing was changed.' : 'Done.'));
  box.classList.toggle('failed', failed);
  box.dataset.ok = String(!failed);
  box.dataset.kind = kind;
  box.hidden = false;
  status(title);
  box.scrollIntoView({ block: 'nearest' });
}
const KIND_NAMES = { done: 'done', note: 'note', warning: 'warning', refusal: 'refused' };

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

// Edits that were made since the last download (or since the opening).
const unsaved = () => state.steps.length > 1 && state.saved !== state.steps.length - 1;

async function openFile(file, startedAt) {
  if (!state.engine || !file) return;
  if (unsaved()) {
    const edits = state.steps.length - 1;
    const go = await ask(`Open ${file.name}?`, [
      el('p', {}, `${state.name} has ${edits} edit${edits > 1 ? 's' : ''} that ${edits > 1 ? 'were' : 'was'} not downloaded: opening another image drops ${edits > 1 ? 'them' : 'it'} and the steps to undo.`),
      historyList(),
    ], `Open ${file.name} and drop the edits`);
    if (!go) {
      status(`${file.name} was not opened: ${state.name} keeps its edits`);
      return;
    }
  }
  const t0 = startedAt ?? performance.now();
  const data = new Uint8Array(await file.arrayBuffer());
  const before = { name: state.name, steps: state.steps, saved: state.saved, selected: state.selected, changed: state.changed };
  state.name = file.name;
  state.steps = [{ bytes: data, label: 'opened' }];
  state.saved = 0;
  state.selected = null;
  state.changed = null;
  const message = useStep(data);
  const top = $('drop');
  if (message) {
    // The image shown before stays open.
    Object.assign(state, before);
    if (state.steps.length) useStep(currentBytes());
    showMessages(`${file.name} was not opened`, [{ ok: false, messages: [{ channel: 'console', kind: 'refusal', text: message }] }], top);
    updateButtons();
    return;
  }
  updateButtons();
  $('messages').hidden = true;
  top.after($('messages'));
  if (state.openNote) {
    showMessages(`${file.name} opened`, [{ ok: true, messages: [{ channel: 'note', kind: 'note', text: `Note: ${state.openNote}` }] }], top, 'note');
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
  renderBanner(s);
  renderOverview(s);
  renderMap(s);
  renderTable(s);
  renderMicrocode(s);
  renderKindsNote();
  renderBootVga();
  renderLogos(s);
  renderDetail();
}

// An image without its layout record: every figure of its space is an
// estimate, and the engine refuses edits unless Force is given.
function renderBanner(s) {
  const banner = $('banner');
  banner.hidden = s.image.layout_found;
  banner.textContent = s.image.layout_found ? '' :
    `${s.image.name} has no layout record: its regions and sizes below are estimates, and edits need "Add although the image has no layout record" (Force).`;
  $('force-text').textContent = s.image.layout_found
    ? 'Add although the engine would refuse it (Force)'
    : 'Add although the image has no layout record (Force)';
  document.body.dataset.layout = String(s.image.layout_found);
}

// Figures that contradict each other, which an image without its layout
// record can show: marked as estimates.
const overfull = (s) => s.space.used > s.space.total;

function renderOverview(s) {
  const item = (term, value, mark = '') => el('div', mark ? { class: 'contradiction', title: mark } : {},
    el('dl', {}, el('dt', {}, term), el('dd', {}, value, mark ? el('span', { class: 'mark' }, ` (${mark})`) : '')));
  const notes = s.notes.length ? s.notes.join('; ') : 'none';
  const over = overfull(s) ? 'larger than the space: the space is an estimate' : '';
  $('overview').replaceChildren(
    item('Image', s.image.name),
    item('Size', `${hex(s.image.size)}h (${bytes(s.image.size)})`),
    item('Layout record', s.image.layout_found ? 'found' : 'not found: regions are estimates'),
    item('Compress code space', listed(s.space.total), over ? 'an estimate' : ''),
    item('Compressed code size', listed(s.space.used), over),
    item('Free', `${listed(s.space.free)}, largest hole ${bytes(s.space.largest_hole)}`, over ? 'an estimate' : ''),
    item('Logo signature', `${s.logo_signature.bytes} (${s.logo_signature.from})`),
    item('Notes', notes),
  );
}

// The member a region of the map shows: the one whose header lies in it.
function memberOfRegion(r, s) {
  if (r.kind !== 'member' && r.kind !== 'system-bios') return null;
  return s.members.find((m) => m.offset >= r.offset && m.offset < r.offset + r.size) ?? null;
}
// A region that lies over a listed member although it is no member region
// (a boot block estimated without the layout record).
function overlapsMember(r, s) {
  if (r.kind === 'member' || r.kind === 'system-bios' || r.kind === 'free') return false;
  return s.members.some((m) => m.offset >= r.offset && m.offset < r.offset + r.size);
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
  if (overlapsMember(r, s)) text += '; it lies over a listed component: without the layout record it is an estimate';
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
    const member = memberOfRegion(r, s);
    const rect = svg('rect', {
      x, y: 0, width: Math.max(w, 0.001), height, fill: REGION_COLOURS[r.kind] || '#999', tabindex: 0,
      'data-kind': r.kind, 'data-offset': r.offset, 'data-size': r.size, 'data-index': i,
      'aria-label': regionText(r, s),
    });
    if (member) rect.dataset.member = member.index;
    if (overlapsMember(r, s)) rect.classList.add('overlap');
    const title = svg('title');
    title.textContent = regionText(r, s);
    rect.append(title);
    const show = () => { info.textContent = regionText(r, s); };
    rect.addEventListener('mouseenter', () => { show(); hoverMember(member); });
    rect.addEventListener('mouseleave', () => hoverMember(null));
    rect.addEventListener('focus', show);
    rect.addEventListener('click', () => { if (member) select(member.index, { open: true }); });
    rect.addEventListener('keydown', (e) => mapKey(e, i));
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
  info.textContent = 'Point at or tab to a region for its offsets; choose a component\'s region to open it.';
  markSelection();
}

// The map's keys: left and right move between regions, Enter opens the
// component of the region.
function mapKey(e, i) {
  const rects = [...document.querySelectorAll('#map rect')];
  if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
    e.preventDefault();
    const next = rects[Math.min(rects.length - 1, Math.max(0, i + (e.key === 'ArrowRight' ? 1 : -1)))];
    next.focus();
    if (next.dataset.member !== undefined) select(Number(next.dataset.member));
  } else if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    const m = rects[i].dataset.member;
    if (m !== undefined) select(Number(m), { open: true });
  }
}

// Pointing at a region or a row shows the other one too.
function hoverMember(member) {
  document.querySelectorAll('#members tbody tr.hover, #map rect.hover').forEach((n) => n.classList.remove('hover'));
  if (!member) return;
  document.querySelector(`#members tbody tr[data-index="${member.index}"]`)?.classList.add('hover');
  document.querySelector(`#map rect[data-member="${member.index}"]`)?.classList.add('hover');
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

// What the page's actions name a member by: its keyword (and slot), or for
// a type that no keyword names the /other kind with its type text. The
// System BIOS module has none.
function actionKind(m) {
  if (m.kind) {
    const kind = state.kinds.find((k) => k.keyword === m.kind) || { keyword: m.kind };
    return { kind, choices: m.slot ? { slot: m.slot } : {}, extra: {} };
  }
  if (m.index === 0) return null;
  const other = state.kinds.find((k) => k.other);
  return other ? { kind: other, choices: { typeText: m.type }, extra: { typeText: m.type } } : null;
}

function noActionReason(m) {
  return m.index === 0
    ? 'The System BIOS module is the image\'s own start-up code: no keyword names it, so it cannot be replaced, extracted or released here.'
    : 'No kind of component names this member, so it has no actions.';
}

// Everything the engine says about one member: the --json fields, in words.
function detailRows(m) {
  const rows = [];
  const add = (term, value, field = '') => rows.push(el('dt', {}, term), el('dd', field ? { dataset: { field } } : {}, value));
  add('Item', `${m.label}${m.kind ? ` (${m.kind}${m.slot ? `, slot ${m.slot}` : ''})` : ''}`, 'label');
  if (!m.kind && /^Other\(/.test(m.label))
    add('Kind', `type ${m.type}, which no keyword of the catalogue names; the "other" kind with its type text reaches it`);
  add('File name', m.name, 'name');
  add('Offset', `${hex(m.offset)}h (${bytes(m.offset)})`, 'offset');
  add('Type, method', `${m.type}, ${m.method}`, 'type');
  add('Header', `${bytes(m.header_size)}, level ${m.header_level}, attribute ${hex(m.attribute, 2)}h`, 'header_size');
  add('Header sum', `${hex(m.header_sum, 2)}h, ${m.header_sum_ok ? 'right' : 'wrong'}`, 'header_sum');
  add('Packed size', bytes(m.packed_size), 'packed_size');
  add('Original size', bytes(m.original_size), 'original_size');
  add('Listed sizes', `${listed(m.listed_original)} original, ${listed(m.listed_compressed)} compressed`, 'listed_compressed');
  add('CRC', `${hex(m.crc, 4)}h, ${m.crc_ok === null ? 'not checked' : m.crc_ok ? 'the data matches it' : 'the data does not match it'}`, 'crc');
  if (m.pci) {
    add('PCI vendor', `${hex(m.pci.vendor, 4)}h${m.pci.vendor_name ? ` ${m.pci.vendor_name}` : ' (no name known)'}`, 'pci.vendor');
    add('PCI device', `${hex(m.pci.device, 4)}h${m.pci.device_name ? ` ${m.pci.device_name}` : ' (no name known)'}`, 'pci.device');
    add('PCI class', `${m.pci.class.map((c) => hex(c, 2)).join(' ')}${m.pci.class_name ? ` ${m.pci.class_name}` : ''}`, 'pci.class');
  }
  if (m.rom) {
    add('ROM length', romState(m.rom).text, 'rom.length');
    if (m.rom.pci) {
      add('Code type', m.rom.pci.code_type === 0 ? '0 (x86)' : String(m.rom.pci.code_type));
      add('Revision', String(m.rom.pci.revision));
      add('Last image', m.rom.pci.last_image ? 'yes' : 'no');
      add('Image length (PCI data)', bytes(m.rom.pci.image_length));
    }
    if (m.rom.pnp) {
      add('PnP manufacturer', m.rom.pnp.manufacturer ?? 'none', 'rom.pnp.manufacturer');
      add('PnP product', m.rom.pnp.product ?? 'none', 'rom.pnp.product');
    }
  }
  if (m.logo) {
    add('Picture', `${m.logo.form === 'cells' ? 'character cells' : 'bitmap'}, ${m.logo.width}×${m.logo.height}, ${m.logo.colours} colours`, 'logo');
    add('Signature', m.logo.signature ?? 'none (character cells)', 'logo.signature');
  }
  return rows;
}

// The microcode records that the member holds, decoded.
function microcodeOf(m) {
  if (m.kind !== '/cpucode' || !state.summary.microcode.length) return [];
  const records = state.summary.microcode.filter((r) => r.source === 'component');
  if (!records.length) return [];
  return [el('h3', {}, 'Microcode records'), el('ul', { class: 'records' }, records.map((r) => el('li', {},
    `signature ${hex(r.signature, 8)}h, platforms ${hex(r.platforms, 2)}h, revision ${hex(r.revision, 8)}h` +
    `${r.date ? `, ${r.date}` : ''}, ${bytes(r.size)}, checksum ${r.checksum_ok ? 'ok' : 'bad'}` +
    `${r.superseded ? ', superseded' : ''}${r.duplicate ? ', duplicate' : ''}`)))];
}

const memberByIndex = (i) => state.summary?.members.find((m) => m.index === i) ?? null;

// Chooses a member: its row and its region are marked, and the pane shows it.
function select(index, { open = false, focus = true } = {}) {
  state.selected = index;
  markSelection();
  renderDetail();
  if (open) {
    $('detail').hidden = false;
    $('detail').focus({ preventScroll: true });
    $('detail').scrollIntoView({ block: 'nearest' });
  } else if (focus) {
    document.querySelector(`#members tbody tr[data-index="${index}"]`)?.focus({ preventScroll: false });
  }
}

function markSelection() {
  document.querySelectorAll('#members tbody tr').forEach((tr) => {
    const on = Number(tr.dataset.index) === state.selected;
    tr.classList.toggle('selected', on);
    tr.setAttribute('aria-selected', String(on));
    tr.tabIndex = on || (state.selected === null && tr.dataset.index === '0') ? 0 : -1;
  });
  document.querySelectorAll('#map rect').forEach((r) => {
    r.classList.toggle('selected', r.dataset.member !== undefined && Number(r.dataset.member) === state.selected);
  });
}

function renderDetail() {
  const pane = $('detail');
  const m = state.selected === null ? null : memberByIndex(state.selected);
  if (!m) {
    pane.hidden = true;
    return;
  }
  pane.dataset.index = m.index;
  $('detail-title').textContent = `${m.index}. ${m.label}`;
  const body = [el('dl', { class: 'details' }, detailRows(m)), ...microcodeOf(m)];
  if (m.logo && m.kind) body.push(logoFigure(m, true));
  $('detail-body').replaceChildren(...body);
  const actions = $('detail-actions');
  const a = actionKind(m);
  if (!a) {
    actions.replaceChildren(el('p', { class: 'reason' }, noActionReason(m)));
    return;
  }
  actions.replaceChildren(
    el('button', { type: 'button', id: 'detail-replace', onclick: () => pickReplacement(m) }, 'Replace…'),
    el('button', { type: 'button', id: 'detail-extract', class: 'secondary', onclick: () => extractMember(m) }, 'Extract'),
    el('button', { type: 'button', id: 'detail-release', class: 'secondary', onclick: () => releaseMember(m) }, 'Release'),
    el('p', { class: 'small' }, m.slot
      ? `Replace adds the file as ${a.kind.keyword}: the engine puts it in the slot of the same ROM, or in the next free slot; the preview tells which before anything changes.`
      : `Replace adds the file as ${a.kind.keyword}${a.extra.typeText ? ` ${a.extra.typeText}` : ''} in place of this member; the preview tells the outcome before anything changes.`));
}

function pickReplacement(m) {
  const input = $('replace-file');
  input.onchange = async () => {
    const file = input.files[0];
    input.value = '';
    if (!file) return;
    const a = actionKind(m);
    await addComponent(a.kind, file, { ...a.extra }, $('detail-actions'));
  };
  input.click();
}

function renderTable(s) {
  const body = $('members').tBodies[0];
  const over = overfull(s);
  body.replaceChildren(...s.members.map((m) => {
    const actions = el('td', { class: 'actions' });
    const a = actionKind(m);
    if (a) {
      actions.append(
        el('button', { type: 'button', class: 'small-button', onclick: (e) => { e.stopPropagation(); select(m.index, { open: true, focus: false }); pickReplacement(m); }, 'aria-label': `Replace ${m.label}` }, 'Replace'),
        el('button', { type: 'button', class: 'small-button', onclick: (e) => { e.stopPropagation(); select(m.index, { focus: false }); releaseMember(m); }, 'aria-label': `Release ${m.label}` }, 'Release'));
    } else {
      actions.append(el('span', { class: 'small', title: noActionReason(m) }, 'none'));
    }
    const changed = state.changed && state.changed.name === m.name && state.changed.type_word === m.type_word;
    const compressed = el('td', { class: 'num', 'data-label': 'Compressed' }, listed(m.listed_compressed));
    if (over && m.index === 0) {
      compressed.classList.add('contradiction');
      compressed.title = 'larger than the estimated space';
    }
    const row = el('tr', {
      class: changed ? 'changed' : '',
      tabindex: -1,
      dataset: {
        index: m.index, offset: m.offset, original: m.listed_original, compressed: m.listed_compressed,
        name: m.name, label: m.label, type: m.type, method: m.method, kind: m.kind ?? '',
      },
      onclick: () => select(m.index, { open: true, focus: false }),
      onmouseenter: () => hoverMember(m),
      onmouseleave: () => hoverMember(null),
      onkeydown: (e) => rowKey(e, m),
    },
    el('td', { class: 'num', 'data-label': 'No.' }, `${m.index}.`),
    // The item name opens the detail pane.
    el('td', { class: 'name-cell' }, el('button', { type: 'button', class: 'link-button', tabindex: -1, onclick: (e) => { e.stopPropagation(); select(m.index, { open: true }); }, 'aria-label': `Details of ${m.label}` }, m.label),
      el('span', { class: 'card-kind' }, m.kind ? ` ${m.kind}` : '')),
    el('td', { class: 'num', 'data-label': 'Original' }, listed(m.listed_original)),
    compressed,
    el('td', { 'data-label': 'File' }, m.name),
    el('td', { class: 'num', 'data-label': 'Offset' }, `${hex(m.offset)}h`),
    el('td', { 'data-label': 'Type' }, m.type),
    el('td', { 'data-label': 'Method' }, m.method),
    crcCell(m),
    el('td', { class: 'wrap', 'data-label': 'PCI' }, pciText(m)),
    romCell(m),
    actions,
    el('td', { class: 'chevron-col' }, el('button', { type: 'button', class: 'chevron', tabindex: -1, 'aria-label': `Open ${m.label}`, onclick: (e) => { e.stopPropagation(); select(m.index, { open: true }); } }, '›')));
    return row;
  }));
  $('members').tFoot.replaceChildren(
    el('tr', {}, el('td', { colspan: 13 },
      `Total compress code space ${listed(s.space.total)} · compressed code size ${listed(s.space.used)} · free ${listed(s.space.free)}`)));
  // An image with only its System BIOS module (or nothing) says why the table is short.
  const empty = $('empty-note');
  const parts = s.members.length - (s.members[0]?.index === 0 ? 1 : 0);
  empty.hidden = parts > 0;
  empty.textContent = parts > 0 ? '' : s.members.length
    ? `${s.image.name} holds no component after its System BIOS module${s.notes.length ? `: ${s.notes.join('; ')}` : ''}.`
    : `${s.image.name} holds no component where its chain of components starts${s.notes.length ? `: ${s.notes.join('; ')}` : ''}.`;
  markSelection();
}

// The table's keys: up and down move the choice, Enter opens the pane.
function rowKey(e, m) {
  const list = state.summary.members;
  const at = list.findIndex((x) => x.index === m.index);
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    const next = list[Math.min(list.length - 1, Math.max(0, at + (e.key === 'ArrowDown' ? 1 : -1)))];
    select(next.index);
  } else if (e.key === 'Home' || e.key === 'End') {
    e.preventDefault();
    select(list[e.key === 'Home' ? 0 : list.length - 1].index);
  } else if (e.key === 'Enter') {
    e.preventDefault();
    select(m.index, { open: true });
  }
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
  // Each cell carries its column's name, for the cards of a narrow window.
  const heads = [...$('microcode').tHead.rows[0].cells].map((c) => c.textContent);
  for (const tr of body.rows) [...tr.cells].forEach((c, i) => { c.dataset.label = heads[i]; });
}

// The check boxes of the options that would change a preview's outcome.
const optionBoxes = (offered, choices, dry) => offered.map((o) => el('label', { class: 'check' },
  el('input', { type: 'checkbox', dataset: { option: o }, checked: choices[CHOICE_OF[o]] ? true : null }), ` ${optionLabel(o, dry)}`));

// The answer to a preview dialog: 'go', 'cancel', or 'again' when a box was
// changed (its choice is taken, and the dry run runs again with it).
async function previewAnswer(dialog, choices, label) {
  const toggled = new Promise((resolve) => {
    for (const b of $('ask-body').querySelectorAll('input[data-option]')) b.addEventListener('change', () => resolve(b), { once: true });
  });
  const outcome = await Promise.race([dialog.then((go) => ({ go })), toggled.then((box) => ({ box }))]);
  if (outcome.box) {
    choices[CHOICE_OF[outcome.box.dataset.option]] = outcome.box.checked;
    return 'again';
  }
  if (!outcome.go) {
    status(`${label}: cancelled, nothing was changed`);
    return 'cancel';
  }
  return 'go';
}

// An update file is added as a component is: the engine's dry run first,
// with the records it adds or puts aside and the space it takes, then the
// add when the person confirms.
async function addMicrocode(file) {
  const data = new Uint8Array(await file.arrayBuffer());
  const choices = { force: $('mc-force').checked };
  const label = `add microcode ${file.name}`;
  const run = (target = null) => edit(label, (s) => s.microcodeAdd(data, file.name, JSON.stringify(choices)), $('mc-add-form'), target);
  for (;;) {
    const dry = JSON.parse(state.session.microcodeDryRunAdd(data, file.name, JSON.stringify(choices)));
    const offered = offeredOptions(dry, choices).filter((o) => o === '--force');
    if (!dry.fits && !offered.length) break;  // nothing would help: the add says why
    const boxes = optionBoxes(offered, choices, dry);
    const dialog = ask(`Add the updates of ${file.name}`, [...dryRunBody(dry, { showDone: true }), ...boxes], 'Add', { okDisabled: !dry.fits });
    const answer = await previewAnswer(dialog, choices, label);
    if (answer === 'again') continue;
    if (answer === 'cancel') return null;
    return run(dry.changes.find((c) => c.action !== 'release')?.member ?? null);
  }
  return run();
}

function removeMicrocode(selector) {
  return edit(`remove microcode ${selector}`, (s) => s.microcodeRemove(selector, '{}'), $('mc-remove-form'));
}

// Every record as its own file, named by the engine as collections name them.
function extractMicrocode() {
  const files = JSON.parse(state.session.microcodeFiles());
  const list = $('mc-files');
  list.replaceChildren(...files.map((f, i) => el('li', {},
    el('button', { type: 'button', class: 'small-button', dataset: { name: f.name },
      onclick: () => download(state.session.microcodeFile(i), f.name) }, f.name), ` ${bytes(f.size)}`)));
  const text = files.length ? `${files.length} record file(s): choose one to save it.` : 'The image holds no microcode update record.';
  showMessages('extract microcode', [{ ok: true, messages: [{ channel: 'report', kind: 'done', text }] }], list.parentElement);
}

// Each logo is expanded by the engine's extract in a session of its own, so
// that the session of the edits is not touched by the previews.
function logoFigure(m, inPane = false, session = null) {
  const own = session ? null : openSession(currentBytes()).session;
  const use = session || own;
  const figure = el('figure', { class: inPane ? 'pane-logo' : '', dataset: { index: m.index, width: m.logo.width, height: m.logo.height } });
  const caption = `${m.label} (${m.kind}): ${m.logo.width}×${m.logo.height}, ${m.logo.colours} colours, ${m.logo.form}${m.logo.signature ? `, signature ${m.logo.signature}` : ''}`;
  const result = use ? JSON.parse(use.extract(m.kind, choicesFor(m))) : { ok: false, messages: [] };
  if (result.ok) {
    const url = URL.createObjectURL(new Blob([use.extracted()], { type: 'image/bmp' }));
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
  if (own) own.delete();
  return figure;
}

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
  box.replaceChildren(...logos.map((m) => logoFigure(m, false, session)));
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

// The steps as a list: the opened file first, the current step marked.
function historyList() {
  return el('ol', { class: 'steps' }, state.steps.map((st, i) => el('li', {
    class: i === state.steps.length - 1 ? 'current' : '',
    dataset: { step: i },
  }, st.label, i === state.saved && i > 0 ? ' (downloaded)' : '')));
}

function updateButtons() {
  const open = !!state.session;
  $('download').disabled = !open;
  $('verify').disabled = !open;
  const edits = state.steps.length - 1;
  $('undo').disabled = edits < 1;
  $('undo').textContent = edits > 0 ? `Undo ${state.steps[state.steps.length - 1].label}` : 'Undo';
  $('history').hidden = !open;
  $('history-title').textContent = edits
    ? `${edits} step${edits > 1 ? 's' : ''}${unsaved() ? ', not downloaded' : ''}`
    : 'No edits yet';
  $('history-list').replaceChildren(...historyList().children);
  document.body.dataset.unsaved = String(unsaved());
}

// ---- edits ---------------------------------------------------------------

const currentBytes = () => state.steps[state.steps.length - 1].bytes;
const selectedKind = () => state.kinds.find((k) => k.keyword === $('kind').value);

function choicesFor(m) {
  return JSON.stringify(m.slot ? { slot: m.slot } : m.kind ? {} : { typeText: m.type });
}

const sameBytes = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

// One edit is one command of the console tool: the operation and then the
// closing updates. The result is a new step when the bytes changed; the
// member it made is marked and chosen, and the outcome is shown at `anchor`.
function edit(label, run, anchor = null, target = null) {
  const result = JSON.parse(run(state.session));
  const closed = JSON.parse(state.session.close());
  const after = state.session.data();
  const changed = !sameBytes(after, currentBytes());
  if (changed) {
    state.steps.push({ bytes: after, label });
    state.changed = target;
    useStep(after);
    const made = target && state.summary.members.find((m) => m.name === target.name && m.type_word === target.type_word);
    if (made) {
      select(made.index, { focus: false });
    } else {
      // The rows after a released member are numbered anew: nothing stays chosen.
      state.selected = null;
      markSelection();
      renderDetail();
    }
  } else {
    useStep(currentBytes());
  }
  updateButtons();
  const where = anchor && document.contains(anchor) ? anchor : null;
  showMessages(`${label}: ${result.ok ? 'done' : 'refused'}${changed ? '' : ' (nothing was changed)'}`, [result, closed],
    where, result.ok ? 'done' : 'refusal');
  return result;
}

function ask(title, body, okText = 'OK', { okDisabled = false } = {}) {
  const dialog = $('ask');
  $('ask-title').textContent = title;
  $('ask-body').replaceChildren(...body);
  $('ask-ok').textContent = okText;
  $('ask-ok').disabled = okDisabled;
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    if (!dialog.open) dialog.showModal();
  });
}

// What the board will show of a picture, before it is added: the engine's
// preview as an image, and its notes. Nothing when the add would be refused
// (the add itself then says why).
function picturePreview(kind, data, name, choices) {
  if (!kind.logo) return null;
  const result = JSON.parse(state.session.preview(kind.keyword, data, name, JSON.stringify(choices)));
  if (!result.ok) return null;
  const url = URL.createObjectURL(new Blob([state.session.previewed()], { type: 'image/png' }));
  const img = el('img', { class: 'preview', id: 'ask-preview', src: url, alt: `${name} as the board will show it` });
  img.addEventListener('load', () => { img.dataset.loaded = `${img.naturalWidth}x${img.naturalHeight}`; }, { once: true });
  const notes = result.messages.map((m) => el('li', { class: m.kind }, pageWords(m))).filter((li) => li.textContent);
  return { url, body: [el('p', {}, 'The board will show:'), img, el('ul', { class: 'small' }, notes)] };
}

// A picture of a kind that the engine does not read itself (WebP, AVIF, …)
// is decoded by the browser; its pixels go to the engine's picture
// conversion as a lossless picture. Pictures the engine reads go as they are.
async function pictureBytes(kind, data, file) {
  if (!kind.logo || state.engine.pictureFormat(data, file.name)) return data;
  try {
    const bitmap = await createImageBitmap(new Blob([data], { type: file.type || '' }),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const pixels = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const png = state.engine.pictureFromPixels(new Uint8Array(pixels.buffer), bitmap.width, bitmap.height);
    return png.length ? png : data;
  } catch {
    return data;  // the engine says why it cannot take it
  }
}

// The options a dry run's refusal names that the page has a control for:
// each one is offered in the dialog, named by what it allows.
const OFFERED = ['--squeeze', '--force', '--fit', '--fix-rom-checksum'];

function offeredOptions(dry, choices) {
  const named = new Set();
  for (const m of dry.messages) if (m.kind === 'refusal') for (const o of m.options) if (OFFERED.includes(o)) named.add(o);
  if (dry.fits_with_squeeze) named.add('--squeeze');
  if (choices.squeeze) named.add('--squeeze');
  if (choices.force) named.add('--force');
  if (choices.fit) named.add('--fit');
  if (choices.fixRomChecksum) named.add('--fix-rom-checksum');
  return [...named];
}

// The label of an option's box in the dialog: what it allows in this case.
function optionLabel(option, dry) {
  const refusal = dry.messages.find((m) => m.kind === 'refusal' && m.options.includes(option));
  switch (option) {
    case '--squeeze':
      return dry.fits_with_squeeze ? 'Make it smaller (squeeze): then it fits; it takes longer' : 'Make it smaller (squeeze)';
    case '--force':
      if (!state.summary.image.layout_found) return 'Add although the image has no layout record (Force)';
      return refusal ? `Add although: ${pageWords(refusal).replace(/\s*\(.*?\)\s*$/, '')} (Force)` : 'Add although the engine would refuse it (Force)';
    case '--fit': return 'Fit: scale the picture down to what the board takes';
    case '--fix-rom-checksum': return 'Fix the checksum of the copy that is added (your file stays as it is)';
    default: return option;
  }
}
const CHOICE_OF = { '--squeeze': 'squeeze', '--force': 'force', '--fit': 'fit', '--fix-rom-checksum': 'fixRomChecksum' };

// The outcome of the dry run in words: what changes, the bytes, the space.
function dryRunBody(dry, { showDone = false } = {}) {
  const body = [];
  const list = el('ul', { class: 'outcome', id: 'ask-outcome' });
  for (const c of dry.changes) {
    const where = c.member.slot ? ` in slot ${c.member.slot}` : '';
    const verb = c.action === 'add' ? `Adds ${c.member.label}${where}` : c.action === 'replace' ? `Replaces ${c.member.label}${where}` : `Releases ${c.member.label}`;
    list.append(el('li', { dataset: { action: c.action, line: c.line } }, `${verb}: ${c.member.name}, ${bytes(c.member.extent)} in the image`));
  }
  if (dry.changes.length) body.push(list);
  const delta = dry.free_before - dry.free_after;
  body.push(el('dl', { class: 'details', id: 'ask-figures' },
    el('dt', {}, 'Fits'), el('dd', { dataset: { fits: dry.fits } }, dry.fits ? 'yes' : 'no'),
    dry.fits ? [el('dt', {}, 'Bytes taken'), el('dd', { dataset: { taken: delta } }, delta >= 0 ? bytes(delta) : `${bytes(-delta)} freed`)] : [],
    el('dt', {}, 'Free space'), el('dd', { dataset: { before: dry.free_before, after: dry.free_after } },
      dry.fits ? `${bytes(dry.free_before)} before, ${bytes(dry.free_after)} after` : `${bytes(dry.free_before)} (stays as it is)`),
    // Whether the squeeze helps, where it matters: it would make the add fit,
    // or the engine's refusal speaks of it (a lack of space).
    dry.fits_with_squeeze || (dry.fits_with_squeeze === false && dry.messages.some((m) => m.options.includes('--squeeze')))
      ? [el('dt', {}, 'With squeeze'), el('dd', { dataset: { squeeze: dry.fits_with_squeeze } }, dry.fits_with_squeeze ? 'it fits' : 'it does not fit either')] : [],
    dry.squeeze_saved ? [el('dt', {}, 'The squeeze saves'), el('dd', {}, bytes(dry.squeeze_saved))] : []));
  if (!state.summary.image.layout_found) body.push(el('p', { class: 'small' }, 'Without the layout record, these figures are estimates.'));
  const lines = dry.messages.filter((m) => showDone || m.kind !== 'done');
  if (lines.length) body.push(el('div', { class: 'messages inline' }, lines.map((m) =>
    el('p', { class: `line ${m.kind}`, dataset: { kind: m.kind } }, el('span', { class: 'kind' }, `${KIND_NAMES[m.kind] || m.kind}: `), pageWords(m)))));
  return body;
}

// Shows a bar while the engine works on a long squeeze: the call itself
// gives no figures until it is done, so the bar tells that it runs.
async function withProgress(label, anchor, work) {
  const bar = el('progress', { id: 'squeeze-progress', 'aria-label': label });
  const box = $('messages');
  if ($('ask').open) {
    // The dialog stays up while its figures are worked out again.
    $('ask-body').append(el('p', { class: 'small' }, label), bar);
    $('ask-ok').disabled = true;
  } else {
    if (anchor) anchor.after(box);
    box.replaceChildren(el('h2', {}, label), bar);
    box.hidden = false;
    box.dataset.kind = 'note';
  }
  status(label);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await new Promise((r) => setTimeout(r, 0));
  return work();
}

// An add or a replacement: first the engine's dry run, shown in the dialog
// with the member it replaces or the slot it takes, the bytes, the space
// before and after, whether it fits (and with the squeeze); then the add
// when the person confirms.
async function addComponent(kind, file, extra = {}, anchor = null) {
  let data = new Uint8Array(await file.arrayBuffer());
  const where = anchor || $('add-form');
  const choices = { ...extra };
  if (kind.keyword !== '/btvga' && anchor === null && $('force').checked) choices.force = true;
  data = await pictureBytes(kind, data, file);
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
  const title = `Add ${file.name} as ${kind.keyword}`;
  for (;;) {
    const dry = choices.squeeze
      ? await withProgress(`Working out the squeeze of ${file.name}…`, where, () => JSON.parse(state.session.dryRunAdd(kind.keyword, data, file.name, JSON.stringify(choices))))
      : JSON.parse(state.session.dryRunAdd(kind.keyword, data, file.name, JSON.stringify(choices)));
    if (choices.squeeze && !$('ask').open) $('messages').hidden = true;
    const offered = offeredOptions(dry, choices);
    if (!dry.fits && !offered.length) break;  // nothing would help: the add says why, and changes nothing
    const preview = dry.fits ? picturePreview(kind, data, file.name, choices) : null;
    const boxes = optionBoxes(offered, choices, dry);
    const body = [...dryRunBody(dry), ...boxes, ...(preview ? preview.body : [])];
    const replaces = dry.changes.some((c) => c.action === 'replace');
    const dialog = ask(title, body, dry.fits ? (replaces ? 'Replace' : 'Add') : 'Add', { okDisabled: !dry.fits });
    const answer = await previewAnswer(dialog, choices, title);
    if (preview) URL.revokeObjectURL(preview.url);
    if (answer === 'again') continue;
    if (answer === 'cancel') return null;
    const target = dry.changes.find((c) => c.action !== 'release')?.member ?? null;
    const run = () => edit(`add ${kind.keyword} ${file.name}`, (s) => s.add(kind.keyword, data, file.name, JSON.stringify(choices)), where, target);
    return choices.squeeze ? withProgress(`Squeezing ${file.name}…`, where, run) : run();
  }
  return edit(`add ${kind.keyword} ${file.name}`, (s) => s.add(kind.keyword, data, file.name, JSON.stringify(choices)), where);
}

async function releaseMember(m) {
  const a = actionKind(m);
  const go = await ask(`Release ${m.label}?`, [el('p', {}, `${a.kind.keyword}${m.slot ? ` slot ${m.slot}` : ''}: ${m.name}, ${bytes(m.listed_compressed)} in the image.`)], 'Release');
  if (!go) return;
  // The pane closes with the member gone; the outcome stands under the table.
  edit(`release ${m.label}`, (s) => s.release(a.kind.keyword, choicesFor(m)), $('members').parentElement);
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
  const a = actionKind(m);
  const { session } = openSession(currentBytes());
  const result = JSON.parse(session.extract(a.kind.keyword, choicesFor(m)));
  const anchor = !$('detail').hidden ? $('detail-actions') : $('members').parentElement;
  showMessages(`extract ${m.label}: ${result.ok ? 'done' : 'refused'}`, [result], anchor, result.ok ? 'done' : 'refusal');
  if (result.ok) download(session.extracted(), m.name || `${a.kind.keyword.slice(1)}.bin`);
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

  $('download').addEventListener('click', () => {
    download(currentBytes(), state.name);
    state.saved = state.steps.length - 1;
    updateButtons();
    status(`${state.name} downloaded${state.saved ? ` with ${state.saved} step${state.saved > 1 ? 's' : ''}` : ''}`);
  });
  $('undo').addEventListener('click', () => {
    if (state.steps.length < 2) return;
    const undone = state.steps.pop();
    if (state.saved >= state.steps.length) state.saved = -1;  // the download held the step undone
    state.changed = null;
    useStep(currentBytes());
    if (state.selected !== null && !memberByIndex(state.selected)) state.selected = null;
    renderDetail();
    updateButtons();
    showMessages(`undo ${undone.label}`, [{ ok: true, messages: [{ channel: 'report', kind: 'done', text: 'The image is back as it was before that step.' }] }], $('drop'));
  });
  // Leaving the page with edits that were not downloaded asks first.
  window.addEventListener('beforeunload', (e) => {
    if (!unsaved()) return;
    e.preventDefault();
    e.returnValue = '';
  });
  $('detail-close').addEventListener('click', () => {
    $('detail').hidden = true;
    document.querySelector(`#members tbody tr[data-index="${state.selected}"]`)?.focus();
  });
  $('detail').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') $('detail-close').click();
  });
  $('verify').addEventListener('click', () => {
    // The engine's findings: damage in red, notes as information.
    const report = JSON.parse(state.session.verify());
    const damage = report.damage.map((f) => ({ channel: 'console', kind: 'refusal', text: `${state.name}: ${f.message}` }));
    const notes = report.notes.map((f) => ({ channel: 'note', kind: 'note', text: `${state.name}: note: ${f.message}` }));
    if (!damage.length) damage.push({ channel: 'report', kind: 'done', text: `${state.name}: no damage found` });
    showMessages('verify', [{ ok: report.damage.length === 0, messages: damage }, { ok: true, messages: notes }], $('drop'),
      report.damage.length ? 'refusal' : 'done');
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
    await addComponent(kind, file, {}, $('btvga-form'));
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
