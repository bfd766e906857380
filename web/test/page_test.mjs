// The page in headless Chromium, checked against the command line: the
// table's rows are the members of `modfuse IMAGE --json`, the map covers the
// image, a logo preview has the bitmap's size, an add and a release give the
// same bytes as the same edits made by the command line (each edit a fresh
// run), a refused add keeps the download and adds no step, a PNG given to
// /logo and a blank dump are refused with the engine's words, and microcode
// records are added, refused, extracted and removed as the command line does
// it. The workbench: choosing a row chooses its map region and the other way
// round, the detail pane shows the fields of --json, the preview of an add is
// the command line's --dry-run, messages stand next to the control with their
// kind, per-row Replace and a PNG logo give the command line's bytes, a
// narrow window has nothing wider than itself, opening another image with
// edits not downloaded asks, and the keyboard alone reaches all of it.
// Screenshots of each state go to web/test/out/.
//
//   node web/test/page_test.mjs [--build BUILD_DIR] [--shot FILE]
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && args[i + 1] ? args[i + 1] : fallback;
};
const build = path.resolve(repo, option('--build', 'build'));
const shot = option('--shot', '');
const dist = path.join(repo, 'web', 'dist');
const out = path.join(here, 'out');
const modfuse = path.join(build, 'modfuse');
const sampleWriter = path.join(build, 'tests', 'modfuse-sample');
const r03 = path.join(repo, 'tests', 'data', 'roms', 'r03_vga_pci_b.rom');
const r08 = path.join(repo, 'tests', 'data', 'roms', 'r08_scsi_pci.rom');
const epaVector = path.join(repo, 'tests', 'data', 'lh5', 'v04_4002_epa_logo_small.bin');

for (const need of [path.join(dist, 'index.html'), path.join(dist, 'engine.wasm'), modfuse, sampleWriter]) {
  if (!fs.existsSync(need)) {
    console.error(`page_test: ${need} is missing (make web, and build modfuse and modfuse-sample)`);
    process.exit(1);
  }
}

// ---- files made for the test ------------------------------------------------

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'modfuse-web-'));
fs.mkdirSync(out, { recursive: true });
const cli = (...a) => execFileSync(modfuse, a, { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
// Standard output and standard error of a run, whatever its exit code.
const cliBoth = (...a) => {
  const r = spawnSync(modfuse, a, { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
  return `${r.stdout}\n${r.stderr}`;
};

// A 16-colour BMP (4 bits a pixel, bottom-up rows) of width x height with bands.
function bmp16(width, height) {
  const rowBytes = Math.ceil(width / 2 / 4) * 4;
  const pixelOffset = 14 + 40 + 16 * 4;
  const size = pixelOffset + rowBytes * height;
  const b = Buffer.alloc(size);
  b.write('BM', 0, 'latin1');
  b.writeUInt32LE(size, 2);
  b.writeUInt32LE(pixelOffset, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(width, 18);
  b.writeInt32LE(height, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(4, 28);
  b.writeUInt32LE(rowBytes * height, 34);
  b.writeUInt32LE(16, 46);
  for (let i = 0; i < 16; i++) {
    const o = 54 + i * 4;
    b[o] = (i & 1) * 170 + (i & 8 ? 85 : 0);
    b[o + 1] = ((i >> 1) & 1) * 170 + (i & 8 ? 85 : 0);
    b[o + 2] = ((i >> 2) & 1) * 170 + (i & 8 ? 85 : 0);
  }
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const colour = (Math.floor(x / 8) + Math.floor(y / 8)) % 16;
      const o = pixelOffset + y * rowBytes + (x >> 1);
      b[o] |= x & 1 ? colour : colour << 4;
    }
  }
  return b;
}

// A small valid PNG (one grey pixel row), for the refusal.
function png() {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const x of buf) c = table[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(4, 0);
  ihdr.writeUInt32BE(1, 4);
  ihdr[8] = 8;  // bit depth; colour type 0 (grey)
  return Buffer.concat([
    Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'),
    chunk('IHDR', ihdr),
    chunk('IDAT', Buffer.from([0x78, 0x01, 0x01, 0x05, 0x00, 0xfa, 0xff, 0x00, 0x80, 0x80, 0x80, 0x80, 0x05, 0x84, 0x02, 0x01])),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

execFileSync(sampleWriter, ['sample.bin'], { cwd: work });
const LOGO_W = 160, LOGO_H = 64;
fs.writeFileSync(path.join(work, 'pic.bmp'), bmp16(LOGO_W, LOGO_H));
// A PNG is taken by /logo; one cut short in its pixel data is refused.
fs.writeFileSync(path.join(work, 'good.png'), png());
fs.writeFileSync(path.join(work, 'bad.png'), png().subarray(0, 45));
fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'logo.bin'));
cli('logo.bin', '/logo', 'pic.bmp');
fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'edited.bin'));
fs.copyFileSync(r03, path.join(work, 'r03.rom'));
cli('edited.bin', '/vga', 'r03.rom');
cli('edited.bin', '/vga', 'release', '--slot', '2');
const sampleJson = JSON.parse(cli('sample.bin', '--json'));
const logoJson = JSON.parse(cli('logo.bin', '--json'));
const expectedEdit = fs.readFileSync(path.join(work, 'edited.bin'));
fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'png.bin'));
const cliRefusal = cliBoth('png.bin', '/logo', 'bad.png').split('\n').find((l) => l.startsWith('CAUTION')) || '';
// Microcode records: the same add on a copy of the same name, by the command line.
const mcData = path.join(repo, 'tests', 'data', 'microcode');
const r681 = 'cpu00681_plat10_ver00000011_1999-09-21.bin';
const badSum = 'bad_sum_cpu00670_plat01_ver00000006_1998-05-28.bin';
fs.mkdirSync(path.join(work, 'mc'));
fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'mc', 'sample.bin'));
fs.copyFileSync(path.join(mcData, r681), path.join(work, r681));
fs.copyFileSync(path.join(mcData, badSum), path.join(work, badSum));
const mcAddLine = cliBoth('mc/sample.bin', '--microcode-add', r681).split('\n').find((l) => l.startsWith('added ')) || '';
const mcExpected = fs.readFileSync(path.join(work, 'mc', 'sample.bin'));
const mcTableOut = cli('mc/sample.bin', '--microcode');
const mcTable = mcTableOut.slice(mcTableOut.indexOf('Microcode records of')).replace('mc/sample.bin', 'sample.bin');
const mcRefusal = cliBoth('mc/sample.bin', '--microcode-add', badSum).split('\n').find((l) => l.startsWith('refused ')) || '';

// A file that cannot fit (random bytes do not compress), and two edits made as
// two command-line runs: the second packs differently after the first in one run.
let seed = 7;
fs.writeFileSync(path.join(work, 'big.bin'), Buffer.from(Array.from({ length: 300000 }, () => {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return seed >>> 24;
})));
fs.copyFileSync(r08, path.join(work, 'r08.rom'));
fs.writeFileSync(path.join(work, 'blank.bin'), Buffer.alloc(0x40000, 0xff));
fs.copyFileSync(epaVector, path.join(work, 'b.epa'));
fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'steps.bin'));
cli('steps.bin', '/pci', 'r08.rom');
const expectedStep1 = fs.readFileSync(path.join(work, 'steps.bin'));
cli('steps.bin', '/other', '4002:0', 'b.epa');
const expectedStep2 = fs.readFileSync(path.join(work, 'steps.bin'));
// A real ROM and its names from pci.ids as the command line gives them, and
// the same ROM with one byte changed, added with its checksum fixed.
fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'named.bin'));
cli('named.bin', '/vga', 'r03.rom');
const namedJson = JSON.parse(cli('named.bin', '--json'));
const bad03 = Buffer.from(fs.readFileSync(r03));
bad03[0x1000] = (bad03[0x1000] + 1) & 0xff;
fs.writeFileSync(path.join(work, 'bad03.rom'), bad03);
fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'fixed.bin'));
cli('fixed.bin', '--fix-rom-checksum', '/vga', 'bad03.rom');
const expectedFixed = fs.readFileSync(path.join(work, 'fixed.bin'));

// The workbench's fixtures: the dry run of an add, a per-row replacement, a
// PNG logo (and the same pixels as a WebP, which the browser decodes), and an
// image without its layout record, each with the command line's result.
const pictures = path.join(here, 'data');
fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'dry.bin'));
const dryCli = cli('--dry-run', 'dry.bin', '/vga', 'r03.rom').split('\n');
const dryAddLine = (dryCli.find((l) => l.startsWith('  would add ')) || '').trim();
const dryFree = (dryCli.find((l) => l.startsWith('  free space: ')) || '').match(/(\d+) bytes before, (\d+) bytes after/) || [];
fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'oem.bin'));
cli('oem.bin', '/oem0', 'r08.rom');
const expectedOem = fs.readFileSync(path.join(work, 'oem.bin'));
fs.copyFileSync(path.join(pictures, 'logo.png'), path.join(work, 'logo.png'));
fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'pnglogo.bin'));
cli('pnglogo.bin', '/logo', 'logo.png');
const expectedPngLogo = fs.readFileSync(path.join(work, 'pnglogo.bin'));
fs.copyFileSync(path.join(pictures, 'logo.webp'), path.join(work, 'logo.webp'));
fs.mkdirSync(path.join(work, 'asweb'));
fs.copyFileSync(path.join(pictures, 'logo.png'), path.join(work, 'asweb', 'logo.webp'));  // the same pixels, as a PNG
fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'asweb', 'weblogo.bin'));
execFileSync(modfuse, ['weblogo.bin', '/logo', 'logo.webp'], { cwd: path.join(work, 'asweb'), stdio: 'ignore' });
const expectedWebLogo = fs.readFileSync(path.join(work, 'asweb', 'weblogo.bin'));
// Four letters at random: too large for the free space as the bit-exact
// compression packs it, small enough when squeezed.
seed = 7;
fs.writeFileSync(path.join(work, 'letters.bin'), Buffer.from(Array.from({ length: 340000 }, () => {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return 65 + ((seed >>> 24) & 3);
})));
fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'squeezed.bin'));
cli('--squeeze', 'squeezed.bin', '/oem0', 'letters.bin');
const expectedSqueezed = fs.readFileSync(path.join(work, 'squeezed.bin'));
const noLayout = Buffer.from(fs.readFileSync(path.join(work, 'sample.bin')));
for (let i = noLayout.indexOf('*BBSS*'); i >= 0; i = noLayout.indexOf('*BBSS*', i + 1)) noLayout.write('*NONE*', i, 'latin1');
fs.writeFileSync(path.join(work, 'nolayout.bin'), noLayout);
fs.copyFileSync(path.join(work, 'nolayout.bin'), path.join(work, 'forced.bin'));
cli('--force', 'forced.bin', '/vga', 'r03.rom');
const expectedForced = fs.readFileSync(path.join(work, 'forced.bin'));

// ---- a static server for web/dist and a browser -----------------------------

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.png': 'image/png' };
const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
  const file = path.join(dist, path.normalize(name));
  if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'modfuse-chromium-'));
const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
if (process.getuid?.() === 0) flags.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: flags,
  ignoreDefaultArgs: true,
  pipe: true,
  protocolTimeout: 60000,
});

let passed = 0, failed = 0;
const check = (what, ok, detail = '') => {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok || !detail ? '' : `\n     ${detail}`}`);
};

const errors = [];
async function newPage(width = 1280, height = 800) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  return page;
}

async function openImage(page, file) {
  const base = path.basename(file);
  await page.evaluate(() => { delete document.body.dataset.opened; });
  const input = await page.$('#file');
  await input.uploadFile(file);
  await page.waitForFunction((n) => document.body.dataset.opened === n, { timeout: 30000 }, base);
}

async function rows(page) {
  return page.$$eval('#members tbody tr', (trs) => trs.map((tr) => ({
    ...tr.dataset, cells: [...tr.cells].map((c) => c.textContent),
    nameText: tr.querySelector('.link-button')?.textContent, classes: tr.className,
  })));
}

const hex = (n, w = 5) => n.toString(16).toUpperCase().padStart(w, '0');

async function downloadTo(page, click) {
  const dir = fs.mkdtempSync(path.join(work, 'download-'));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
  await click();
  const until = Date.now() + 15000;
  while (Date.now() < until) {
    const done = fs.readdirSync(dir).filter((f) => !f.endsWith('.crdownload'));
    if (done.length) {
      await new Promise((r) => setTimeout(r, 100));
      return { name: done[0], data: fs.readFileSync(path.join(dir, done[0])) };
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return { name: '', data: Buffer.alloc(0) };
}

async function dialogOk(page) {
  await page.waitForSelector('#ask[open]', { timeout: 10000 });
  await page.click('#ask-ok');
  await page.waitForFunction(() => !document.getElementById('ask').open);
}

// Confirms the dialog when the page asks (a member of the kind is there already).
async function dialogOkIfAsked(page) {
  const asked = await page.waitForSelector('#ask[open]', { timeout: 2000 }).then(() => true, () => false);
  if (asked) await dialogOk(page);
}

// Replaces the member of the open detail pane with a file, through its Replace button.
async function replaceInPane(page, file) {
  const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: 10000 }), page.click('#detail-replace')]);
  await chooser.accept([file]);
  await page.waitForSelector('#ask[open]', { timeout: 10000 });
}

async function chooseRow(page, label) {
  await page.click(`#members tbody tr[data-label="${label}"] td:first-child`);
  await page.waitForFunction((l) => document.querySelector('#detail:not([hidden])') &&
    document.getElementById('detail-title').textContent.endsWith(l), { timeout: 5000 }, label);
}

async function lastMessages(page) {
  return page.$eval('#messages', (m) => ({ ok: m.dataset.ok, text: m.textContent, title: m.querySelector('h2')?.textContent }));
}

try {
  // -- the table and the map of the sample, against the command line --------
  const page = await newPage();
  const times = [];
  for (let i = 0; i < 3; i++) {
    await openImage(page, path.join(work, 'sample.bin'));
    times.push(await page.evaluate(() => window.modfuse.timings.openToTable));
  }
  const shown = await rows(page);
  const members = sampleJson.members;
  check('an image without PCI IDs does not load the names', await page.evaluate(() => window.modfuse.pciIds === 'none'));
  check('the table has one row for each member of --json', shown.length === members.length,
    `${shown.length} rows, ${members.length} members`);
  const mismatches = [];
  members.forEach((m, i) => {
    const r = shown[i] || { cells: [] };
    const want = {
      index: String(m.index), offset: String(m.offset), original: String(m.listed_original),
      compressed: String(m.listed_compressed), name: m.name, label: m.label, type: m.type, method: m.method,
    };
    for (const [k, v] of Object.entries(want)) if (r[k] !== v) mismatches.push(`row ${i} ${k}: ${r[k]} != ${v}`);
    const c = r.cells;
    if (c[0] !== `${m.index}.`) mismatches.push(`row ${i} number cell ${c[0]}`);
    if (r.nameText !== m.label) mismatches.push(`row ${i} item name ${r.nameText}`);
    if (!c[2]?.startsWith(`${hex(m.listed_original)}h`)) mismatches.push(`row ${i} original cell ${c[2]}`);
    if (!c[3]?.startsWith(`${hex(m.listed_compressed)}h`)) mismatches.push(`row ${i} compressed cell ${c[3]}`);
    if (c[4] !== m.name) mismatches.push(`row ${i} file name cell ${c[4]}`);
    if (c[5] !== `${hex(m.offset)}h`) mismatches.push(`row ${i} offset cell ${c[5]}`);
    const crc = m.crc_ok === null ? 'not checked' : m.crc_ok ? 'ok' : 'bad';
    if (!c[8]?.startsWith(crc)) mismatches.push(`row ${i} CRC cell ${c[8]}`);
    const pci = m.pci ? `${hex(m.pci.vendor, 4)}:${hex(m.pci.device, 4)}` : '';
    if (c[9] !== pci) mismatches.push(`row ${i} PCI cell ${c[9]} != ${pci}`);
  });
  check('every row shows the figures, names, types and offsets of --json', mismatches.length === 0, mismatches.join('\n     '));

  const rects = await page.$$eval('#map rect', (rs) => rs.map((r) => ({
    kind: r.dataset.kind, offset: Number(r.dataset.offset), size: Number(r.dataset.size), x: Number(r.getAttribute('x')),
  })));
  let end = 0, contiguous = true;
  for (const r of rects) {
    if (r.offset !== end) contiguous = false;
    end = r.offset + r.size;
  }
  const total = rects.reduce((a, r) => a + r.size, 0);
  check('the map\'s regions follow each other and add up to the image size',
    contiguous && total === sampleJson.image.size && end === sampleJson.image.size,
    `sum ${total}, end ${end}, image ${sampleJson.image.size}`);
  check('the map draws the regions of --json', rects.length === sampleJson.regions.length &&
    rects.every((r, i) => r.kind === sampleJson.regions[i].kind && r.offset === sampleJson.regions[i].offset),
  JSON.stringify(rects.map((r) => r.kind)));
  const freeRect = rects.findIndex((r) => r.kind === 'free');
  await page.hover(`#map rect[data-index="${freeRect}"]`);
  const freeInfo = await page.$eval('#map-info', (p) => p.textContent);
  check('hovering free space tells its bytes and percent', /free space/.test(freeInfo) && /bytes/.test(freeInfo) && /%/.test(freeInfo), freeInfo);
  const mcRows = await page.$$eval('#microcode tbody tr', (t) => t.length);
  check('the microcode table has a row for each update of --json', mcRows === Math.max(1, sampleJson.microcode.length),
    `${mcRows} rows, ${sampleJson.microcode.length} updates`);

  // -- select, then act: the table, the map and the detail pane --------------------
  const vgaIndex = members.find((x) => x.kind === '/vga').index;
  await page.click(`#members tbody tr[data-index="${vgaIndex}"] td:first-child`);
  let sel = await page.evaluate(() => ({
    rows: [...document.querySelectorAll('#members tbody tr.selected')].map((r) => r.dataset.index),
    rects: [...document.querySelectorAll('#map rect.selected')].map((r) => r.dataset.member),
    pane: !document.getElementById('detail').hidden, title: document.getElementById('detail-title').textContent,
  }));
  check('choosing a row marks its region of the map and opens the detail pane',
    sel.rows.join() === String(vgaIndex) && sel.rects.join() === String(vgaIndex) && sel.pane, JSON.stringify(sel));
  const logoIndex = members.find((x) => x.kind === '/logo').index;
  await page.click(`#map rect[data-member="${logoIndex}"]`);
  sel = await page.evaluate(() => ({
    rows: [...document.querySelectorAll('#members tbody tr.selected')].map((r) => r.dataset.index),
    title: document.getElementById('detail-title').textContent,
  }));
  check('choosing a region of the map chooses its row and shows it in the pane',
    sel.rows.join() === String(logoIndex) && sel.title.endsWith(members[logoIndex].label), JSON.stringify(sel));
  await page.hover(`#members tbody tr[data-index="${vgaIndex}"] td:nth-child(3)`);
  check('pointing at a row marks its region', await page.$eval(`#map rect[data-member="${vgaIndex}"]`, (r) => r.classList.contains('hover')));
  await page.screenshot({ path: path.join(out, 'selected.png') });

  // -- the keyboard alone: arrows move the choice, Enter opens the pane; its fields are those of --json --
  await page.focus(`#members tbody tr[data-index="${logoIndex}"]`);
  await page.keyboard.press('Home');
  const paneMismatches = [];
  for (const [i, m] of members.entries()) {
    if (i > 0) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const got = await page.evaluate(() => {
      const f = {};
      document.querySelectorAll('#detail-body dd[data-field]').forEach((d) => { f[d.dataset.field] = d.textContent; });
      return { f, focus: document.activeElement?.id, title: document.getElementById('detail-title').textContent };
    });
    const want = {
      offset: `${hex(m.offset)}h (${m.offset.toLocaleString('en')} bytes)`,
      crc: `${hex(m.crc, 4)}h, ${m.crc_ok === null ? 'not checked' : m.crc_ok ? 'the data matches it' : 'the data does not match it'}`,
      header_sum: `${hex(m.header_sum, 2)}h, ${m.header_sum_ok ? 'right' : 'wrong'}`,
      packed_size: `${m.packed_size.toLocaleString('en')} bytes`, original_size: `${m.original_size.toLocaleString('en')} bytes`,
      name: m.name, type: `${m.type}, ${m.method}`,
    };
    if (m.logo) want.logo = `${m.logo.form === 'cells' ? 'character cells' : 'bitmap'}, ${m.logo.width}×${m.logo.height}, ${m.logo.colours} colours`;
    for (const [k, v] of Object.entries(want)) if (got.f[k] !== v) paneMismatches.push(`${m.label} ${k}: ${got.f[k]} != ${v}`);
    if (got.title !== `${m.index}. ${m.label}` || got.focus !== 'detail') paneMismatches.push(`${m.label}: pane ${got.title}, focus ${got.focus}`);
    await page.keyboard.press('Escape');  // back to the row
  }
  check('with the keyboard alone every member opens in the pane, with the fields of --json', paneMismatches.length === 0,
    paneMismatches.join('\n     '));
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  check('the System BIOS module says why it has no actions',
    /cannot be replaced, extracted or released/.test(await page.$eval('#detail-actions', (a) => a.textContent)));

  const best = Math.min(...times);
  console.log(`open to table drawn: ${times.map((t) => `${t.toFixed(1)} ms`).join(', ')} (best ${best.toFixed(1)} ms; goal under 300 ms)`);

  // -- a logo preview --------------------------------------------------------
  await openImage(page, path.join(work, 'logo.bin'));
  const logoMember = logoJson.members.find((m) => m.kind === '/logo');
  await page.waitForFunction(() => [...document.querySelectorAll('#logos figure')].every((f) => f.dataset.loaded), { timeout: 10000 });
  const figures = await page.$$eval('#logos figure', (fs) => fs.map((f) => ({ ...f.dataset, caption: f.querySelector('figcaption')?.textContent })));
  const logoFigure = figures.find((f) => f.index === String(logoMember?.index));
  check('the logo member of the command line\'s listing is a 16-colour bitmap of the picture\'s size',
    logoMember && logoMember.logo.width === LOGO_W && logoMember.logo.height === LOGO_H && logoMember.logo.colours === 16,
    JSON.stringify(logoMember?.logo));
  check('its preview is drawn at the bitmap\'s size', logoFigure?.loaded === `${LOGO_W}x${LOGO_H}`, JSON.stringify(figures));
  check('its caption tells size and colour count', /160×64, 16 colours/.test(logoFigure?.caption || ''), logoFigure?.caption);
  await page.screenshot({ path: path.join(out, 'page-1280.png'), fullPage: true });
  if (shot) {
    // The top of the page down to the logo previews: the table, the map, and
    // the logo chosen in the detail pane.
    await page.click(`#members tbody tr[data-index="${logoMember.index}"] td:first-child`);
    await page.waitForFunction(() => document.querySelector('#detail figure')?.dataset.loaded, { timeout: 10000 });
    await page.evaluate(() => window.scrollTo(0, 0));
    const bottom = await page.$eval('#logos', (e) => e.getBoundingClientRect().bottom + window.scrollY + 12);
    await page.screenshot({ path: path.resolve(shot), clip: { x: 0, y: 0, width: 1280, height: Math.ceil(bottom) }, captureBeyondViewport: true });
  }

  // -- add an option ROM and release it: the command line's bytes ---------------
  await openImage(page, path.join(work, 'sample.bin'));
  await page.select('#kind', '/vga');
  await (await page.$('#rom')).uploadFile(path.join(work, 'r03.rom'));
  await page.click('#add');
  await page.waitForSelector('#ask[open] #ask-outcome', { timeout: 10000 });
  const shownDry = await page.evaluate(() => ({
    lines: [...document.querySelectorAll('#ask-outcome li')].map((l) => l.dataset.line),
    text: document.getElementById('ask-body').textContent,
    before: document.querySelector('#ask-figures dd[data-before]')?.dataset.before,
    after: document.querySelector('#ask-figures dd[data-before]')?.dataset.after,
    fits: document.querySelector('#ask-figures dd[data-fits]')?.dataset.fits,
  }));
  check('the preview of the add is the command line\'s --dry-run: the member, its slot and the free space before and after',
    dryAddLine !== '' && shownDry.lines.join() === dryAddLine && shownDry.before === dryFree[1] && shownDry.after === dryFree[2] &&
    shownDry.fits === 'true' && /in slot 2/.test(shownDry.text) && /Bytes taken/.test(shownDry.text),
    `${JSON.stringify(shownDry)}\n     CLI: ${dryAddLine} / ${dryFree[0]}`);
  await page.screenshot({ path: path.join(out, 'dry-run-dialog.png') });
  await dialogOk(page);
  await page.waitForFunction(() => /add \/vga/.test(document.querySelector('#messages h2')?.textContent || ''));
  let m = await lastMessages(page);
  check('the add of r03.rom is done with the engine\'s messages', m.ok === 'true' && /Adding r03\.rom/.test(m.text), m.text);
  const placed = await page.evaluate(() => ({
    after: document.getElementById('messages').previousElementSibling?.id, kind: document.getElementById('messages').dataset.kind,
    lines: [...document.querySelectorAll('#messages .line')].map((l) => l.dataset.kind),
    live: document.getElementById('messages').getAttribute('aria-live'), status: document.getElementById('status').textContent,
    changed: [...document.querySelectorAll('#members tbody tr.changed')].map((r) => r.dataset.label),
    selected: [...document.querySelectorAll('#members tbody tr.selected')].map((r) => r.dataset.label),
  }));
  check('the outcome stands next to the add form, by kind, announced, and the status line tells it',
    placed.after === 'add-form' && placed.kind === 'done' && placed.lines.includes('done') && placed.live === 'polite' &&
    placed.status === 'add /vga r03.rom: done', JSON.stringify(placed));
  check('the new row is marked and chosen', placed.changed.join() === 'VGA ROM[2]' && placed.selected.join() === 'VGA ROM[2]',
    JSON.stringify(placed));
  await page.screenshot({ path: path.join(out, 'added.png') });
  const afterAdd = await rows(page);
  check('the table then has VGA ROM[2]', afterAdd.some((r) => r.label === 'VGA ROM[2]' && r.name === 'r03.rom'),
    afterAdd.map((r) => r.label).join(', '));
  await page.click('button[aria-label="Release VGA ROM[2]"]');
  await dialogOk(page);
  await page.waitForFunction(() => /release VGA ROM\[2\]/.test(document.querySelector('#messages h2')?.textContent || ''));
  m = await lastMessages(page);
  check('the release is done with the engine\'s messages', m.ok === 'true' && /\[VGA-2\] ROM is release/.test(m.text), m.text);
  const afterRelease = await page.evaluate(() => ({
    selected: document.querySelectorAll('#members tbody tr.selected').length, pane: document.getElementById('detail').hidden,
    under: document.getElementById('messages').previousElementSibling?.contains(document.getElementById('members')),
  }));
  check('after a release the rows renumber, so nothing stays chosen; the outcome stands under the table',
    afterRelease.selected === 0 && afterRelease.pane && afterRelease.under, JSON.stringify(afterRelease));
  const got = await downloadTo(page, () => page.click('#download'));
  check('the downloaded image keeps the original name', got.name === 'sample.bin', got.name);
  check('the downloaded image is byte-identical to the command line\'s same edits',
    got.data.length === expectedEdit.length && got.data.equals(expectedEdit),
    `${got.data.length} bytes against ${expectedEdit.length}`);

  await page.click('#undo');
  const afterUndo = await rows(page);
  check('undo brings the released ROM back', afterUndo.some((r) => r.label === 'VGA ROM[2]'), afterUndo.map((r) => r.label).join(', '));
  await page.click('#undo');
  const original = await downloadTo(page, () => page.click('#download'));
  check('undo of every step gives back the opened bytes', original.data.equals(fs.readFileSync(path.join(work, 'sample.bin'))));
  const undoDisabled = await page.$eval('#undo', (b) => b.disabled);
  check('with no step left, undo is off', undoDisabled);

  // -- a picture is shown as the board will draw it before it is added -----------
  await page.select('#kind', '/logo');
  await (await page.$('#rom')).uploadFile(path.join(work, 'good.png'));
  await page.click('#add');
  await page.waitForSelector('#ask[open]', { timeout: 10000 });
  await page.waitForFunction(() => document.getElementById('ask-preview')?.dataset.loaded, { timeout: 10000 });
  const previewed = await page.$eval('#ask-preview', (i) => i.dataset.loaded);
  check('a PNG given to /logo is previewed in the add dialog at its size, before the add', previewed === '4x1', previewed);
  const stepsBefore = await page.$eval('#undo', (b) => b.disabled);
  check('the preview itself makes no step', stepsBefore);
  await page.click('#ask-ok');
  await page.waitForFunction(() => !document.getElementById('ask').open);
  await page.waitForFunction(() => /add \/logo good\.png/.test(document.querySelector('#messages h2')?.textContent || ''));
  m = await lastMessages(page);
  check('then the add is made, with the line that says how the picture was converted',
    m.ok === 'true' && /good\.png \(8-bit PNG, 1 colour\) was reduced to/.test(m.text), m.text);
  await page.click('#undo');

  // -- an add without room: refused, nothing changed, no step ---------------------
  await page.select('#kind', '/oem0');
  await (await page.$('#rom')).uploadFile(path.join(work, 'big.bin'));
  await page.click('#add');
  await dialogOkIfAsked(page);
  await page.waitForFunction(() => /add \/oem0/.test(document.querySelector('#messages h2')?.textContent || ''));
  m = await lastMessages(page);
  check('an add without room is refused in the engine\'s words', m.ok === 'false' && /not enough space/.test(m.text), m.text);
  const styles = await page.$$eval('#messages .line', (ps) => ps.map((p) => `${p.dataset.kind}: ${p.textContent}`));
  check('the refusal is shown as a refusal, and that the image was left as it was as a note',
    styles.some((t) => /^refusal: .*not enough space/.test(t)) && styles.some((t) => /^note: .*sample\.bin was left as it was/.test(t)),
    styles.join(' | '));
  check('the refusal stands next to the add form, and names no command-line option',
    await page.$eval('#messages', (b) => b.previousElementSibling?.id === 'add-form' && !/--[a-z]/.test(b.textContent)),
    await page.$eval('#messages', (b) => `${b.previousElementSibling?.id}: ${b.textContent}`));
  await page.screenshot({ path: path.join(out, 'refused-add.png') });
  check('the refused add leaves no step to undo', await page.$eval('#undo', (b) => b.disabled));
  const kept = await downloadTo(page, () => page.click('#download'));
  check('after the refused add the download is the opened image, byte for byte',
    kept.data.equals(fs.readFileSync(path.join(work, 'sample.bin'))));

  // -- two edits: each one a fresh run, as two command lines are ------------------
  await page.select('#kind', '/pci');
  await (await page.$('#rom')).uploadFile(path.join(work, 'r08.rom'));
  await page.click('#add');
  await dialogOkIfAsked(page);
  await page.waitForFunction(() => /add \/pci/.test(document.querySelector('#messages h2')?.textContent || ''));
  const step1 = await downloadTo(page, () => page.click('#download'));
  check('the first edit gives the bytes of its command line', step1.data.equals(expectedStep1));
  await page.select('#kind', '/other');
  await page.$eval('#type-text', (e) => { e.value = '4002:0'; });
  await (await page.$('#rom')).uploadFile(path.join(work, 'b.epa'));
  await page.click('#add');
  await dialogOkIfAsked(page);
  await page.waitForFunction(() => /add \/other/.test(document.querySelector('#messages h2')?.textContent || ''));
  const step2 = await downloadTo(page, () => page.click('#download'));
  check('the second edit gives the bytes of a second, fresh command line (no codec state carried over)',
    step2.data.equals(expectedStep2), `${step2.data.length} bytes`);
  await page.click('#undo');
  await page.click('#undo');

  // -- an add that fits only when squeezed: the dialog offers the squeeze, with a bar --
  await openImage(page, path.join(work, 'sample.bin'));
  await page.select('#kind', '/oem0');
  await (await page.$('#rom')).uploadFile(path.join(work, 'letters.bin'));
  await page.click('#add');
  await page.waitForSelector('#ask[open] input[data-option="--squeeze"]', { timeout: 20000 });
  const offer = await page.evaluate(() => ({
    disabled: document.getElementById('ask-ok').disabled, squeeze: document.querySelector('#ask-figures dd[data-squeeze]')?.dataset.squeeze,
    label: document.querySelector('#ask-body input[data-option="--squeeze"]').parentElement.textContent,
  }));
  check('an add that fits only squeezed: the preview says so and offers "Make it smaller (squeeze)"',
    offer.disabled && offer.squeeze === 'true' && /Make it smaller \(squeeze\)/.test(offer.label), JSON.stringify(offer));
  await page.evaluate(() => {
    window.sawProgress = false;
    new MutationObserver(() => { if (document.getElementById('squeeze-progress')) window.sawProgress = true; })
      .observe(document.body, { childList: true, subtree: true });
  });
  await page.click('#ask-body input[data-option="--squeeze"]');
  await page.waitForFunction(() => !document.getElementById('ask-ok').disabled, { timeout: 60000 });
  await page.screenshot({ path: path.join(out, 'squeeze-offered.png') });
  await page.click('#ask-ok');
  await page.waitForFunction(() => /add \/oem0 letters\.bin: done/.test(document.querySelector('#messages h2')?.textContent || ''), { timeout: 60000 });
  check('the squeeze shows a bar while it runs', await page.evaluate(() => window.sawProgress));
  const squeezedGot = await downloadTo(page, () => page.click('#download'));
  check('the squeezed add gives the bytes of the command line with --squeeze', squeezedGot.data.equals(expectedSqueezed),
    `${squeezedGot.data.length} bytes`);

  // -- per-row Replace: the command line's add of the same file ---------------------
  await openImage(page, path.join(work, 'sample.bin'));
  await chooseRow(page, 'OEM0 CODE');
  await replaceInPane(page, path.join(work, 'r08.rom'));
  const replaceText = await page.$eval('#ask-body', (b) => b.textContent);
  check('Replace previews the member it replaces', /Replaces OEM0 CODE/.test(replaceText), replaceText);
  await dialogOk(page);
  await page.waitForFunction(() => /add \/oem0 r08\.rom/.test(document.querySelector('#messages h2')?.textContent || ''));
  check('the outcome of Replace stands in the detail pane',
    await page.$eval('#messages', (b) => !!b.closest('#detail') && b.dataset.kind === 'done'));
  await page.screenshot({ path: path.join(out, 'replaced-in-pane.png') });
  const replaced = await downloadTo(page, () => page.click('#download'));
  check('per-row Replace gives the bytes of the command line\'s add of the same file', replaced.data.equals(expectedOem),
    `${replaced.data.length} bytes`);

  // -- a PNG logo, and a WebP that the browser decodes: the command line's result ---
  await openImage(page, path.join(work, 'sample.bin'));
  await chooseRow(page, 'LOGO BitMap');
  await replaceInPane(page, path.join(work, 'logo.png'));
  await page.waitForFunction(() => document.getElementById('ask-preview')?.dataset.loaded, { timeout: 10000 });
  const logoPreview = await page.$eval('#ask-body', (b) => ({ size: b.querySelector('#ask-preview').dataset.loaded, text: b.textContent }));
  check('the logo\'s preview shows the board\'s picture, its size and the conversion before the add',
    logoPreview.size === '120x40' && /reduced to the 16 standard colours/.test(logoPreview.text), JSON.stringify(logoPreview));
  await page.screenshot({ path: path.join(out, 'logo-preview.png') });
  await dialogOk(page);
  await page.waitForFunction(() => /add \/logo logo\.png/.test(document.querySelector('#messages h2')?.textContent || ''));
  const pngLogo = await downloadTo(page, () => page.click('#download'));
  check('a PNG logo gives the bytes of the command line\'s add of the same picture', pngLogo.data.equals(expectedPngLogo));
  await page.click('#undo');
  await chooseRow(page, 'LOGO BitMap');
  await replaceInPane(page, path.join(work, 'logo.webp'));
  await dialogOk(page);
  await page.waitForFunction(() => /add \/logo logo\.webp/.test(document.querySelector('#messages h2')?.textContent || ''));
  const webLogo = await downloadTo(page, () => page.click('#download'));
  check('a WebP, decoded by the browser, gives what the command line makes of the same pixels', webLogo.data.equals(expectedWebLogo));

  // -- an image without its layout record: a banner, and Force named by what it allows --
  await openImage(page, path.join(work, 'nolayout.bin'));
  const banner = await page.$eval('#banner', (b) => (b.hidden ? '' : b.textContent));
  check('an image without the layout record has a banner: estimates, and edits need Force',
    /no layout record/.test(banner) && /estimates/.test(banner) && /Force/.test(banner), banner);
  await chooseRow(page, 'VGA ROM[1]');
  await replaceInPane(page, path.join(work, 'r03.rom'));
  const forced = await page.evaluate(() => ({
    ok: document.getElementById('ask-ok').disabled, label: document.querySelector('#ask-body input[data-option="--force"]')?.parentElement.textContent,
    text: document.getElementById('ask-body').textContent,
  }));
  check('its dry run is refused, and the dialog offers Force by what it allows, with Add off until it is chosen',
    forced.ok === true && /Add although the image has no layout record/.test(forced.label || '') && !/--force/.test(forced.text), JSON.stringify(forced));
  await page.screenshot({ path: path.join(out, 'force-offered.png') });
  await page.click('#ask-body input[data-option="--force"]');
  await page.waitForFunction(() => !document.getElementById('ask-ok').disabled && document.querySelector('#ask-figures dd[data-fits="true"]'), { timeout: 10000 });
  await dialogOk(page);
  await page.waitForFunction(() => /add \/vga r03\.rom/.test(document.querySelector('#messages h2')?.textContent || ''));
  const forcedGot = await downloadTo(page, () => page.click('#download'));
  check('with it chosen, the add gives the bytes of the command line with --force', forcedGot.data.equals(expectedForced));

  // -- the names and state of an option ROM, and its details ------------------------
  await openImage(page, path.join(work, 'named.bin'));
  await page.waitForFunction(() => document.body.dataset.pciIds, { timeout: 30000 });
  const vgaJson = namedJson.members.find((x) => x.label === 'VGA ROM[2]');
  const vgaRow = (await rows(page)).find((r) => r.label === 'VGA ROM[2]') || { cells: [] };
  const names = vgaJson?.pci.vendor_name || vgaJson?.pci.device_name
    ? ` ${vgaJson.pci.vendor_name ?? '?'} / ${vgaJson.pci.device_name ?? '?'}` : '';
  const wantPci = vgaJson ? `${hex(vgaJson.pci.vendor, 4)}:${hex(vgaJson.pci.device, 4)}${names}` : '?';
  check('the PCI cell names vendor and device as the command line does (from the compressed pci.ids)',
    vgaRow.cells[9] === wantPci, `${vgaRow.cells[9]} != ${wantPci} (names ${await page.evaluate(() => window.modfuse.pciIds)})`);
  check('the option ROM cell gives its length and checksum state', vgaRow.cells[10] === '39,424 bytes, checksum ok', vgaRow.cells[10]);
  await page.click('button[aria-label="Details of VGA ROM[2]"]');
  await page.waitForSelector('#detail:not([hidden])', { timeout: 10000 });
  const details = await page.$eval('#detail-body', (b) => b.textContent);
  check('the detail pane shows the PCI names and class, code type, length and PnP product',
    details.includes('Code type0 (x86)') && details.includes('Image length (PCI data)39,424 bytes') &&
    (!vgaJson.pci.class_name || details.includes(vgaJson.pci.class_name)) &&
    (!vgaJson.pci.vendor_name || details.includes(vgaJson.pci.vendor_name)) &&
    (!vgaJson.rom.pnp || details.includes(`PnP product${vgaJson.rom.pnp.product ?? 'none'}`)), details);
  await page.screenshot({ path: path.join(out, 'detail-option-rom.png') });

  // -- a ROM that fails its checksum: the dialog offers the fix ----------------------
  await openImage(page, path.join(work, 'sample.bin'));
  await page.select('#kind', '/vga');
  await (await page.$('#rom')).uploadFile(path.join(work, 'bad03.rom'));
  await page.click('#add');
  // The dialog of the checksum comes first; the preview of the fixed add follows.
  await page.waitForFunction(() => document.getElementById('ask').open &&
    /checksum/.test(document.getElementById('ask-title').textContent), { timeout: 10000 });
  const fixTitle = await page.$eval('#ask-title', (t) => t.textContent);
  const fixButton = await page.$eval('#ask-ok', (b) => b.textContent);
  check('the add of a ROM that fails its checksum offers to fix it',
    fixTitle === 'bad03.rom fails its own checksum' && fixButton === 'Fix the checksum', `${fixTitle} / ${fixButton}`);
  await page.click('#ask-ok');
  await page.waitForFunction(() => document.getElementById('ask').open &&
    /^Add bad03/.test(document.getElementById('ask-title').textContent), { timeout: 10000 });
  await dialogOk(page);
  await page.waitForFunction(() => /add \/vga/.test(document.querySelector('#messages h2')?.textContent || ''));
  m = await lastMessages(page);
  check('the fixed add says which byte changed', m.ok === 'true' && /so that the ROM's bytes add up to 00h/.test(m.text), m.text);
  const fixed = await downloadTo(page, () => page.click('#download'));
  check('the fixed add gives the bytes of the command line with --fix-rom-checksum', fixed.data.equals(expectedFixed));
  await page.click('#undo');

  // -- a refusal ---------------------------------------------------------------
  await page.select('#kind', '/logo');
  await (await page.$('#rom')).uploadFile(path.join(work, 'bad.png'));
  await page.click('#add');
  await dialogOkIfAsked(page);  // the dry run refuses it already: no dialog
  await page.waitForFunction(() => /add \/logo/.test(document.querySelector('#messages h2')?.textContent || ''));
  m = await lastMessages(page);
  check('a PNG given to /logo is refused in the engine\'s words, as the command line says it',
    m.ok === 'false' && cliRefusal !== '' && m.text.includes(cliRefusal), `${m.text}\n     CLI: ${cliRefusal}`);
  check('the refused add leaves no step to undo', await page.$eval('#undo', (b) => b.disabled));

  // -- microcode records: add, a refusal, remove and extract, as the command line does them --
  await openImage(page, path.join(work, 'sample.bin'));
  fs.copyFileSync(path.join(work, 'sample.bin'), path.join(work, 'mcdry.bin'));
  const mcDry = cli('--dry-run', 'mcdry.bin', '--microcode-add', r681).split('\n');
  const mcDryLine = (mcDry.find((l) => l.startsWith('  would ')) || '').trim();
  const mcDryFree = (mcDry.find((l) => l.startsWith('  free space: ')) || '').match(/(\d+) bytes before, (\d+) bytes after/) || [];
  await (await page.$('#mc-file')).uploadFile(path.join(work, r681));
  await page.click('#mc-add');
  await page.waitForSelector('#ask[open] #ask-figures', { timeout: 10000 });
  const mcShownDry = await page.evaluate(() => ({
    lines: [...document.querySelectorAll('#ask-outcome li')].map((l) => l.dataset.line),
    before: document.querySelector('#ask-figures dd[data-before]')?.dataset.before,
    after: document.querySelector('#ask-figures dd[data-before]')?.dataset.after,
    text: document.getElementById('ask-body').textContent,
  }));
  check('the preview of a microcode add is the command line\'s --dry-run, with the records it adds',
    mcDryLine !== '' && mcShownDry.lines.join() === mcDryLine && mcShownDry.before === mcDryFree[1] &&
    mcShownDry.after === mcDryFree[2] && mcShownDry.text.includes(mcAddLine.trim()), `${JSON.stringify(mcShownDry)}\n     CLI: ${mcDryLine}`);
  await page.screenshot({ path: path.join(out, 'microcode-preview.png') });
  await dialogOk(page);
  await page.waitForFunction(() => /add microcode/.test(document.querySelector('#messages h2')?.textContent || ''));
  m = await lastMessages(page);
  check('the add of a microcode update is done with the engine\'s words, as the command line says them',
    m.ok === 'true' && mcAddLine !== '' && m.text.includes(mcAddLine), `${m.text}\n     CLI: ${mcAddLine}`);
  const mcShown = await page.$eval('#mc-text', (e) => e.textContent);
  check('the page lists the records as --microcode does', mcShown === mcTable, `${mcShown}\n     CLI: ${mcTable}`);
  const mcRowSignatures = await page.$$eval('#microcode tbody tr', (trs) => trs.map((tr) => tr.dataset.signature));
  check('the microcode table has a row for the new record', mcRowSignatures.includes(String(0x681)), mcRowSignatures.join(', '));
  const mcGot = await downloadTo(page, () => page.click('#download'));
  check('the image after the add is byte-identical to the command line\'s', mcGot.data.equals(mcExpected),
    `${mcGot.data.length} bytes against ${mcExpected.length}`);

  await (await page.$('#mc-file')).uploadFile(path.join(work, badSum));
  await page.click('#mc-add');
  await page.waitForFunction((n) => (document.querySelector('#messages h2')?.textContent || '').includes(n), {}, badSum);
  m = await lastMessages(page);
  check('an update with a bad checksum is refused in the engine\'s words',
    m.ok === 'false' && mcRefusal !== '' && m.text.includes(mcRefusal), `${m.text}\n     CLI: ${mcRefusal}`);
  check('the refusal adds no step', await page.evaluate(() => window.modfuse.steps.length) === 2);

  await page.evaluate(() => { document.getElementById('mc-files').replaceChildren(); });
  await page.click('#mc-extract');
  await page.waitForSelector('#mc-files button');
  const mcFile = await downloadTo(page, () => page.click(`#mc-files button[data-name="${r681}"]`));
  check('an extracted record has the collection\'s name and its bytes', mcFile.name === r681 &&
    mcFile.data.equals(fs.readFileSync(path.join(mcData, r681))), mcFile.name);

  await page.type('#mc-selector', '681');
  await page.click('#mc-remove');
  await page.waitForFunction(() => /remove microcode 681/.test(document.querySelector('#messages h2')?.textContent || ''));
  m = await lastMessages(page);
  const afterRemove = await page.$eval('#mc-text', (e) => e.textContent);
  check('the remove is done and the record is gone', m.ok === 'true' && /removed  signature 00000681h/.test(m.text) &&
    !afterRemove.includes('00000681h'), m.text);

  // -- another image, with edits not downloaded: the page asks first ---------------
  await (await page.$('#file')).uploadFile(path.join(work, 'blank.bin'));
  const askedFirst = await page.waitForFunction(() => document.getElementById('ask').open &&
    /^Open blank\.bin\?/.test(document.getElementById('ask-title').textContent), { timeout: 5000 }).then(() => true, () => false);
  const askText = askedFirst ? await page.$eval('#ask-body', (b) => b.textContent) : '';
  check('opening another image with edits not downloaded asks first, listing the steps',
    askedFirst && /not downloaded/.test(askText) && /remove microcode 681/.test(askText), askText);
  await page.screenshot({ path: path.join(out, 'ask-unsaved.png') });
  await page.click('#ask-ok');
  // -- a blank dump (a failed chip read) is no image -------------------------------
  await page.waitForFunction(() => /blank\.bin was not opened/.test(document.querySelector('#messages h2')?.textContent || ''));
  m = await lastMessages(page);
  check('an erased dump is refused, saying what it is',
    m.text.includes('blank.bin is erased: every byte is FFh (a blank chip, or a read that failed)'), m.text);

  // -- keyboard: the open button and the map are reachable with Tab ----------------
  const focusable = await page.evaluate(() => {
    const seen = [];
    document.querySelectorAll('button, select, input:not([tabindex="-1"]), rect[tabindex="0"]').forEach((e) => seen.push(e.tagName));
    return seen;
  });
  check('the map regions and the controls take the keyboard focus', focusable.includes('rect') && focusable.includes('BUTTON'));

  // -- a narrow window: cards, the map on the first screen, nothing wider than the window --
  const narrow = await newPage(420, 800);
  await openImage(narrow, path.join(work, 'logo.bin'));
  const overWidth = () => narrow.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const over = [...document.querySelectorAll('body *')].filter((e) => !e.closest('details:not([open])') && !e.closest('dialog:not([open])') &&
      e.getBoundingClientRect().right > width + 1).map((e) => `${e.tagName.toLowerCase()}#${e.id}.${e.className}`);
    if (document.documentElement.scrollWidth > width) over.push(`page ${document.documentElement.scrollWidth} px`);
    return over;
  });
  let wide = await overWidth();
  check('at 420 pixels no element is wider than the window', wide.length === 0, wide.slice(0, 8).join(', '));
  const first = await narrow.evaluate(() => ({
    map: document.getElementById('map').getBoundingClientRect().bottom,
    card: getComputedStyle(document.querySelector('#members tbody tr')).display,
    chevron: getComputedStyle(document.querySelector('#members tbody tr .chevron')).display,
  }));
  check('the map stays on the first screen, and the rows are cards with a chevron',
    first.map <= 800 && first.card === 'grid' && first.chevron !== 'none', JSON.stringify(first));
  await narrow.screenshot({ path: path.join(out, 'page-420.png') });
  await narrow.click('#members tbody tr[data-label="LOGO BitMap"] .chevron');
  await narrow.waitForSelector('#detail:not([hidden])');
  wide = await overWidth();
  check('the detail pane of a narrow window is no wider than it', wide.length === 0, wide.slice(0, 8).join(', '));
  await narrow.screenshot({ path: path.join(out, 'page-420-detail.png'), fullPage: true });

  check('no script error on the page', errors.length === 0, errors.join('\n     '));
} catch (e) {
  failed++;
  console.log(`FAIL the browser run stopped: ${e.stack || e}`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
}

console.log(`web: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
