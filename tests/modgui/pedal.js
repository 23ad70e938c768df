// The MOD pedal in headless Chromium, on the project's own harness page
// (harness.html), served from 127.0.0.1 with nothing else reachable.
//
//   node pedal.js check DATA_DIR OUT_DIR
//       the tests; the rendered pedal is saved as OUT_DIR/pedal.png
//   node pedal.js pictures DATA_DIR MODGUI_DIR
//       writes the pedal's screenshot and thumbnail into MODGUI_DIR, under
//       the names its modgui.ttl gives them
//
// DATA_DIR holds effect.json (modgui_data effect) and notes.json
// (modgui_data notes).  Chromium is $QUORVEL_CHROMIUM, or chromium on the PATH.
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const { decodePng, readPng, difference } = require('./picture');

const LIBRARIES = {
    '/lib/jquery.js': '/usr/share/javascript/jquery/jquery.min.js',
    '/lib/mustache.js': '/usr/share/javascript/mustache/mustache.min.js',
};
// A screen that MOD's web UI fills: it asks for at least 1024 pixels.  Its
// pedalboard starts at half size, and zooms out no further.
const SCREEN_WIDTH = 1024;
const PEDALBOARD_SCALE = 0.5;
const READABLE_PIXELS = 11;
const THUMBNAIL = { width: 256, height: 64 };
// The versions of Debian 12's libjs-mustache and libjs-jquery that the
// harness was written against.
const LIBRARY_VERSIONS = { mustache: /^3\.0\./, jquery: /^3\.6\./ };
// What each plug-in's pedal shows: its monitored outputs, the controls bound
// by MOD's widgets (the steps are the script's), its jacks, and the name of
// the picture the check leaves to look at.
const QUORVEL_CONTROLS = ['division', 'octave', 'step_count', 'tempo'];
const PEDALS = {
    'http://quorvel.org/lv2/quorvel': {
        monitored: ['current_step'], bound: QUORVEL_CONTROLS, midi: false, picture: 'pedal.png',
    },
    'http://quorvel.org/lv2/quorvel-midi': {
        monitored: ['bpm', 'clock', 'current_step', 'transposition'],
        bound: QUORVEL_CONTROLS.concat(['channel', 'fill', 'gate', 'swing', 'sync', 'velocity',
            'key_channel', 'keys', 'root', 'scale', 'transpose']).sort(),
        midi: true, picture: 'pedal-quorvel-midi.png', lanes: true, keyboard: true,
        // The pictures show the lanes in use: a rest, a tie, a slide,
        // accents, conditions and ratchets, and the fill on; and a key two
        // degrees up D Dorian.
        showing: {
            transpose: 2, root: 2, scale: 5, transposition: 3,
            trig_3: 1, trig_4: 2, trig_7: 3, trig_11: 1, trig_14: 2,
            velocity_1: 120, velocity_5: 100, velocity_9: 127, velocity_13: 40,
            condition_2: 8, condition_6: 3, condition_10: 17, condition_12: 18, condition_16: 6,
            ratchet_8: 3, ratchet_12: 2, ratchet_16: 4, fill: 1,
        },
    },
};

// The fonts the pedal is shown with: those of tests/fonts.conf alone, so that
// the pictures come out the same on every machine.  The pedal asks for MOD's
// Ek Mukta, which MOD's UI ships; here it falls back to the sans-serif.
const FONTS_CONF = path.join(__dirname, '..', 'fonts.conf');
const FONT_FILES = ['/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf',
    '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'];

function findChromium() {
    if (process.env.QUORVEL_CHROMIUM) {
        return process.env.QUORVEL_CHROMIUM;
    }
    for (const dir of (process.env.PATH || '').split(':')) {
        for (const name of ['chromium', 'chromium-browser']) {
            const candidate = path.join(dir, name);
            try {
                fs.accessSync(candidate, fs.constants.X_OK);
                return candidate;
            } catch (err) {
                // not here
            }
        }
    }
    throw new Error('no chromium on the PATH (apt-get install chromium, or set QUORVEL_CHROMIUM)');
}

// Serves the harness, the Debian packages' jQuery and mustache, the data,
// and the bundle's modgui files (the effect's gui paths, made relative).
function serve(dataDir) {
    const effect = JSON.parse(fs.readFileSync(path.join(dataDir, 'effect.json'), 'utf8'));
    const bundle = path.dirname(effect.gui.resourcesDirectory);
    const files = {};
    for (const key of ['iconTemplate', 'stylesheet', 'javascript', 'screenshot', 'thumbnail']) {
        const relative = path.relative(bundle, effect.gui[key]);
        files['/gui/' + relative] = effect.gui[key];
        effect.gui[key] = relative;
    }
    const routes = Object.assign({
        '/': path.join(__dirname, 'harness.html'),
        '/harness.js': path.join(__dirname, 'harness.js'),
        '/notes.json': path.join(dataDir, 'notes.json'),
    }, LIBRARIES, files);
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };
    const server = http.createServer((request, reply) => {
        const url = request.url.split('?')[0];
        if (url === '/effect.json') {
            reply.writeHead(200, { 'Content-Type': 'application/json' });
            reply.end(JSON.stringify(effect));
            return;
        }
        const file = routes[url];
        if (!file || !fs.existsSync(file)) {
            reply.writeHead(404);
            reply.end();
            return;
        }
        reply.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
        reply.end(fs.readFileSync(file));
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, effect })));
}

async function open(dataDir, starting) {
    const { server, effect } = await serve(dataDir);
    const origin = 'http://127.0.0.1:' + server.address().port;
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--user-data-dir=' + profile];
    if (process.getuid?.() === 0) {
        args.push('--no-sandbox');  // Chromium's sandbox refuses to run as root
    }
    for (const font of FONT_FILES) {
        if (!fs.existsSync(font)) {
            throw new Error('no ' + font + ' (apt-get install fonts-dejavu-core)');
        }
    }
    const env = Object.assign({}, process.env, { FONTCONFIG_FILE: FONTS_CONF });
    const browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args: args, env: env });
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (err) => problems.push('page error: ' + err.message));
    page.on('console', (message) => {
        if (message.type() === 'error') {
            problems.push('console error: ' + message.text());
        }
    });
    page.on('requestfailed', (request) => problems.push('request failed: ' + request.url()));
    page.on('response', (response) => {
        if (response.status() >= 400) {
            problems.push('HTTP ' + response.status() + ': ' + response.url());
        }
    });
    await page.setRequestInterception(true);
    page.on('request', (request) => {
        if (request.url().startsWith(origin + '/')) {
            request.continue();
        } else {
            problems.push('a request outside the harness: ' + request.url());
            request.abort();
        }
    });
    await page.setViewport({ width: 1280, height: 800, deviceScaleFactor: 1 });
    await page.goto(origin + '/', { waitUntil: 'load' });
    // JSON has no NaN nor infinities: they travel as strings.
    const encoded = starting ? JSON.stringify(starting, (k, v) =>
        typeof v === 'number' && !Number.isFinite(v) ? 'number:' + v : v) : null;
    await page.evaluate((text) => window.harness.render(text ? JSON.parse(text, (k, v) =>
        typeof v === 'string' && v.startsWith('number:') ? Number(v.slice(7)) : v) : undefined), encoded);
    const close = async () => {
        await browser.close();
        server.close();
        fs.rmSync(profile, { recursive: true, force: true });
    };
    return { page, effect, problems, close };
}

function pngSize(file) {
    const bytes = fs.readFileSync(file);
    if (bytes.length < 24 || bytes.toString('latin1', 1, 4) !== 'PNG') {
        throw new Error(file + ' is no PNG');
    }
    return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

async function pedalSize(page) {
    return page.evaluate(() => {
        const pedal = window.harness.pedal();
        return { width: pedal.offsetWidth, height: pedal.offsetHeight };
    });
}

// The thumbnail's scale: the pedal fitted into MOD's 256 by 64.
function thumbnailScale(size) {
    return Math.min(THUMBNAIL.width / size.width, THUMBNAIL.height / size.height);
}

// The pictures that the plug-in's description names (the effect's gui
// fields), each with the scale it is rendered at.  One made now may differ
// from the committed one by font antialiasing: at most `pixels` pixels whose colour differs by more than
// `level` in a channel.  Measured here with Chromium 156, and with 150 in a
// fresh Debian 12 root: renders of the screenshot are the same to the bit,
// two of the thumbnail differ in 3 pixels by more than 8 (in 57 by up to 16); a digit changed in the
// header changes 61 pixels of the screenshot by more than 16, and the
// header's amber made 22 levels darker changes hundreds.
const PICTURES = [
    { key: 'screenshot', scale: () => 1, level: 8, pixels: 40 },
    { key: 'thumbnail', scale: thumbnailScale, level: 8, pixels: 20 },
];

// The pedal's pictures as MOD shows them, rendered now: the pedal alone at
// its size on no background, and the same fitted into MOD's thumbnail.
// Each is { key: the effect's gui field naming its file, png: the bytes }.
async function renderPictures(page) {
    await page.evaluate(() => { document.body.style.background = 'transparent'; });
    const size = await pedalSize(page);
    const pedal = await page.evaluateHandle(() => window.harness.pedal());
    const pictures = [];
    for (const p of PICTURES) {
        await page.setViewport({ width: 1280, height: 800, deviceScaleFactor: p.scale(size) });
        pictures.push({ key: p.key, png: await pedal.screenshot({ omitBackground: true }) });
    }
    await page.setViewport({ width: 1280, height: 800, deviceScaleFactor: 1 });
    return pictures;
}

// The values the pictures show the pedal with.
function showing(dataDir) {
    const effect = JSON.parse(fs.readFileSync(path.join(dataDir, 'effect.json'), 'utf8'));
    return (PEDALS[effect.uri] || {}).showing;
}

async function pictures(dataDir, modguiDir) {
    const { page, effect, problems, close } = await open(dataDir, showing(dataDir));
    try {
        const size = await pedalSize(page);
        const written = [];
        for (const p of await renderPictures(page)) {
            const file = path.join(modguiDir, path.basename(effect.gui[p.key]));
            fs.writeFileSync(file, p.png);
            const s = pngSize(file);
            written.push(file + ' ' + s.width + 'x' + s.height);
        }
        if (problems.length) {
            throw new Error(problems.join('\n'));
        }
        console.log('pedal ' + size.width + 'x' + size.height + ': ' + written.join(', '));
    } finally {
        await close();
    }
}

// ---- The tests ---------------------------------------------------------

const failures = [];
function expect(ok, what) {
    if (!ok) {
        failures.push(what);
    }
}

// The pattern moves: the section of the pedal's script between its markers,
// evaluated on its own, as the moves the pedal makes.
function pedalMoves(scriptFile) {
    const source = fs.readFileSync(scriptFile, 'utf8');
    const begin = source.indexOf('// ---- Pattern moves: begin');
    const end = source.indexOf('// ---- Pattern moves: end');
    if (begin < 0 || end < begin) {
        throw new Error(scriptFile + ': no section between "Pattern moves: begin" and "end"');
    }
    return new Function(source.slice(begin, end) + '\nreturn moves;')();
}

// The table of cases that the desktop UI's moves are held to as well
// (tests/data/pattern_moves.txt): each row whose move the pedal makes, with
// no scale lock (the pedal has none).
function checkMoveTable(moves) {
    const file = path.join(__dirname, '..', 'data', 'pattern_moves.txt');
    const numbers = (text) => text.split(/\s+/).filter((w) => w !== '').map(Number);
    let ran = 0;
    fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
        if (line.trim() === '' || line.trim().startsWith('#')) {
            return;
        }
        const f = line.split('|').map((x) => x.trim());
        expect(f.length === 8, file + ':' + (i + 1) + ': 8 fields');
        const [move, lock, count, seed, range, input, output, held] = f;
        if (!moves[move] || lock !== 'chromatic') {
            return;
        }
        const notes = Array.from({ length: 16 }, () => 60), want = notes.slice();
        numbers(input).forEach((v, k) => { notes[k] = v; });
        numbers(output).forEach((v, k) => { want[k] = v; });
        let got;
        if (move === 'randomise') {
            const r = range === '' ? moves.viewRange(notes) : { low: numbers(range)[0], high: numbers(range)[1] };
            got = moves.randomise(notes, Number(count), r.low, r.high, seed === '' ? 1 : Number(seed));
        } else {
            got = moves[move](notes, Number(count));
        }
        expect(JSON.stringify(got) === JSON.stringify(want) && Number(held) === 0,
            'line ' + (i + 1) + ', ' + move + ': the pedal gives ' + got.join(' ') + ', the table ' + want.join(' '));
        ++ran;
    });
    expect(ran >= 10, 'the table has rows for the pedal\'s moves: ' + ran);
    return ran;
}

let movesChecked = 0;
let lanesChecked = false;

// Quorvel MIDI's lanes on its steps: what a step shows of each lane's value,
// each lane's gesture and the port value it asks for, and the fill switch.
const LANES = [['trig', 'Trig'], ['velocity', 'Velocity'], ['condition', 'Condition'], ['ratchet', 'Ratchet']];
// A lane's mark is small beside its step (two ratchet ticks are 112 of the
// step's 7656 pixels, a short condition label about 150), a rest far more.
const LANE_LOOK = { level: 8, share: 0.01 };

async function checkLanes(page, dataDir, { inputs, change, writes, tool }) {
    lanesChecked = true;
    const port = (symbol) => inputs.find((p) => p.symbol === symbol);
    // The settings panel (MOD's) names each port by its shortName, cut at 16
    // characters: every lane's name says its step and lane, and fits.
    for (const [lane, name] of LANES) {
        for (let n = 1; n <= 16; ++n) {
            const p = port(lane + '_' + n);
            expect(p && p.name === name + ' ' + n && p.name.length <= 16,
                lane + '_' + n + ' is named "' + name + ' ' + n + '": ' + (p && p.name));
        }
    }
    // The fill switch: a toggle, which MOD's addressing offers footswitches
    // (its availableAddressingTypes: trigger, enumeration, then toggled).
    const fill = port('fill');
    expect(fill && fill.properties.includes('toggled') && !fill.properties.includes('trigger') &&
        !fill.properties.includes('enumeration'), 'fill is a toggle MOD can give a footswitch: ' +
        JSON.stringify(fill && fill.properties));
    const fillOptions = await page.evaluate(() => Array.from(document.querySelectorAll(
        '[mod-port-symbol=fill] [mod-role=enumeration-option]')).map((o) => o.getAttribute('mod-port-value') + ' ' +
        o.textContent.trim()));
    expect(JSON.stringify(fillOptions) === JSON.stringify(['0 Off', '1 Fill']), 'the fill switch is Off and Fill: ' +
        JSON.stringify(fillOptions));

    // What a step shows, from its ports' values.
    const look = (k) => page.evaluate((i) => {
        const step = document.querySelector('[data-quorvel-step="' + i + '"]');
        const n = i + 1;
        const zone = (lane) => step.querySelector('[data-quorvel-lane=' + lane + '_' + n + ']');
        const joiner = step.querySelector('[data-quorvel-joiner]');
        const velocity = zone('velocity').getBoundingClientRect();
        const bar = zone('velocity').querySelector('[data-quorvel-shown]').getBoundingClientRect();
        const ticks = zone('ratchet').querySelector('[data-quorvel-shown]').getBoundingClientRect();
        const box = step.getBoundingClientRect(), j = joiner.getBoundingClientRect();
        return {
            note: getComputedStyle(step.querySelector('[data-quorvel-note]')).visibility === 'visible',
            trig: zone('trig').innerText.trim().toLowerCase(),
            // a joiner shown, reaching out of the step's left side
            joined: getComputedStyle(joiner).display !== 'none' && j.width > 0 && j.left < box.left,
            velocity: Math.round(127 * bar.width / (velocity.width - 2)),  // inside its border
            condition: zone('condition').innerText.trim(),
            ticks: Math.round(ticks.width / 7),
            unfilled: step.hasAttribute('data-quorvel-unfilled'),
        };
    }, k);
    const conditions = JSON.parse(fs.readFileSync(path.join(dataDir, 'conditions.json'), 'utf8'));
    const PLAIN = { note: true, trig: '', joined: false, velocity: 0, condition: '', ticks: 0, unfilled: false };
    const lookCases = [
        // step (0-based), its lanes' values, what it shows besides a plain step's look
        [2, { trig_3: 1 }, { note: false, trig: 'rest' }],
        [3, { trig_4: 2 }, { trig: 'tie', joined: true }],
        [8, { trig_9: 3 }, { trig: 'slide', joined: true }],  // the first of the second row, joined all the same
        [5, { trig_6: 2.6 }, { trig: 'slide', joined: true }],  // the plug-in's whole number
        [5, { trig_6: 9 }, { trig: 'slide', joined: true }],
        [5, { trig_6: NaN }, {}],
        [1, { velocity_2: 127 }, { velocity: 127 }],
        [1, { velocity_2: 64 }, { velocity: 64 }],
        [1, { velocity_2: 1e9 }, { velocity: 127 }],
        [1, { velocity_2: -3 }, {}],
        [4, { ratchet_5: 2 }, { ticks: 2 }],
        [4, { ratchet_5: 4 }, { ticks: 4 }],
        [4, { ratchet_5: 7 }, { ticks: 4 }],
        [4, { ratchet_5: 1 }, {}],
        [6, { condition_7: 17, fill: 0 }, { condition: 'FILL', unfilled: true }],
        [6, { condition_7: 17, fill: 1 }, { condition: 'FILL' }],
        [6, { condition_7: 18, fill: 1 }, { condition: '!FILL', unfilled: true }],
        [6, { condition_7: 18, fill: 0 }, { condition: '!FILL' }],
        [6, { condition_7: 30 }, { condition: '!FILL' }],
        [10, { trig_11: 1, velocity_11: 100, condition_11: 8, ratchet_11: 3 },
            { note: false, trig: 'rest', velocity: 100, condition: '1:2', ticks: 3 }],
    ];
    const plainLanes = (n) => ({ ['trig_' + n]: 0, ['velocity_' + n]: 0, ['condition_' + n]: 0, ['ratchet_' + n]: 1, fill: 0 });
    const stepPicture = async (k) => decodePng(await (await page.$('[data-quorvel-step="' + k + '"]')).screenshot());
    for (const [k, values, shows] of lookCases) {
        const plain = plainLanes(k + 1);
        for (const [symbol, value] of Object.entries(plain)) {
            await change(symbol, value);
        }
        const plainPicture = await stepPicture(k);
        for (const [symbol, value] of Object.entries(values)) {
            await change(symbol, value);
        }
        const want = Object.assign({}, PLAIN, shows);
        const got = await look(k);
        expect(JSON.stringify(got) === JSON.stringify(want), 'step ' + (k + 1) + ' with ' + JSON.stringify(values) +
            ' shows ' + JSON.stringify(got) + ', not ' + JSON.stringify(want));
        // and looks unlike a plain step wherever it shows something
        const d = difference(await stepPicture(k), plainPicture, LANE_LOOK.level);
        const shown = Object.keys(shows).length > 0;
        expect(shown ? d.share >= LANE_LOOK.share : d.pixels === 0, 'step ' + (k + 1) + ' with ' +
            JSON.stringify(values) + ' differs from a plain step in ' + (100 * d.share).toFixed(1) + '% of its pixels');
        for (const [symbol, value] of Object.entries(plain)) {
            await change(symbol, value);
        }
    }
    // Every condition by the plug-in's short label.
    for (const c of conditions) {
        await change('condition_13', c.value);
        const got = (await look(12)).condition;
        expect(got === c.label, 'condition ' + c.value + ' shows "' + got + '", not "' + c.label + '"');
    }
    await change('condition_13', 0);
    await writes();

    // The gestures: each asks for its lane's port alone, in its range, and
    // ends on the value it shows.
    const zoneBox = (symbol) => page.evaluate((s) => {
        const r = document.querySelector('[data-quorvel-lane=' + s + ']').getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
    }, symbol);
    // at: where along the zone it starts (0..1 of its width), dx/dy: pixels moved (up is positive)
    const gesture = async (symbol, { at = 0.5, dx = 0, dy = 0, wheel = 0 } = {}) => {
        const b = await zoneBox(symbol);
        const x = b.x + b.width * at, y = b.y + b.height / 2;
        await page.mouse.move(x, y);
        if (wheel !== 0) {
            await page.mouse.wheel({ deltaY: wheel });
            return writes();
        }
        await page.mouse.down();
        for (let i = 1; i <= 10 && (dx !== 0 || dy !== 0); ++i) {
            await page.mouse.move(x + dx * i / 10, y - dy * i / 10);
        }
        await page.mouse.up();
        return writes();
    };
    const gestureCases = [
        // what, the lane's port and its value before, the gesture, the value
        // asked for last (null: none), what the step shows then
        ['a tap on the trig plays a rest', 'trig_2', 0, {}, 1, { trig: 'rest' }],
        ['a tap on a slide comes round to play', 'trig_2', 3, {}, 0, { trig: '' }],
        ['a drag up of 25 px on the trig', 'trig_2', 0, { dy: 25 }, 2, { trig: 'tie' }],
        ['a drag far up on the trig stops at slide', 'trig_2', 1, { dy: 300 }, 3, { trig: 'slide' }],
        ['a drag far down on the trig stops at play', 'trig_2', 2, { dy: -300 }, 0, { trig: '' }],
        ['a tap on the ratchet adds a note', 'ratchet_3', 1, {}, 2, { ticks: 2 }],
        ['a tap on a ratchet of 4 comes round to 1', 'ratchet_3', 4, {}, 1, { ticks: 0 }],
        ['the wheel up on a ratchet of 4 asks for nothing', 'ratchet_3', 4, { wheel: -100 }, null, { ticks: 4 }],
        ['the wheel down on a ratchet', 'ratchet_3', 3, { wheel: 100 }, 2, { ticks: 2 }],
        ['a tap on the last condition comes round to Always', 'condition_4', 18, {}, 0, { condition: '' }],
        ['a drag up of 55 px on the condition', 'condition_4', 0, { dy: 55 }, 5, { condition: '10%' }],
        ['a drag far up on the condition stops at Not fill', 'condition_4', 3, { dy: 400 }, 18, { condition: '!FILL' }],
        ['a touch at three quarters of the velocity bar', 'velocity_5', 0, { at: 0.75 }, 95, { velocity: 95 }],
        ['a drag along the velocity bar past its right end', 'velocity_5', 0, { at: 0.5, dx: 200 }, 127, { velocity: 127 }],
        ['a drag off the velocity bar\'s left end: the velocity control\'s', 'velocity_5', 90,
            { at: 0.5, dx: -200 }, 0, { velocity: 0 }],
    ];
    for (const [what, symbol, from, how, last, shows] of gestureCases) {
        await change(symbol, from);
        await writes();
        const w = await gesture(symbol, how);
        const p = port(symbol);
        expect(w.every((x) => x.symbol === symbol && Number.isInteger(x.value) &&
            x.value >= p.ranges.minimum && x.value <= p.ranges.maximum),
        what + ': asks for ' + symbol + ' alone, whole numbers in its range: ' + JSON.stringify(w));
        const lastAsked = w.length > 0 ? w[w.length - 1].value : null;
        expect(lastAsked === last, what + ': asks for ' + last + ' last: ' + JSON.stringify(w.map((x) => x.value)));
        const k = Number(symbol.split('_')[1]) - 1;
        const got = await look(k);
        const differs = Object.keys(shows).filter((key) => got[key] !== shows[key]);
        expect(differs.length === 0, what + ': step ' + (k + 1) + ' shows ' + JSON.stringify(got));
    }
    // A lane gesture is one undo step, as a note's; a note's gesture leaves
    // the lanes be.
    await change('trig_2', 0);
    await writes();
    await gesture('trig_2', { dy: 25 });
    const undone = await tool('undo');
    expect(JSON.stringify(undone) === JSON.stringify([{ symbol: 'trig_2', value: 0 }]),
        'undo after a drag on trig 2 asks for trig_2 0 alone: ' + JSON.stringify(undone));
    for (const n of [2, 3, 4, 5]) {
        for (const [lane] of LANES) {
            await change(lane + '_' + n, lane === 'ratchet' ? 1 : 0);
        }
    }
    await writes();

    // The pattern tools on the active steps: a shift or a reverse carries
    // each step's four lanes with its note, a random changes the notes and
    // leaves the lanes; one undo puts back the notes and the lanes.
    const STEP_PORTS = ['step'].concat(LANES.map(([lane]) => lane));
    // Each step's note and lanes tell it from every other step.  Step 3's
    // come from the host as a velocity between two whole numbers and a
    // ratchet out of range, which the plug-in takes as its whole values, 21
    // and 4, and a move or an undo writes so.
    const whole = (n) => ({ step: 47 + n, trig: n % 4, velocity: 7 * n, condition: n, ratchet: 1 + n % 4 });
    const raw = (n) => n === 3 ? Object.assign(whole(n), { velocity: 21.4, ratchet: 9 }) : whole(n);
    const toolCases = [
        // the tool, the step count, the step (1-based) each active step
        // takes its note and lanes from (null: new notes, the lanes left)
        ['shift_left', 6, [2, 3, 4, 5, 6, 1]],
        ['shift_right', 5, [5, 1, 2, 3, 4]],
        ['reverse', 7, [7, 6, 5, 4, 3, 2, 1]],
        ['randomise', 9, null],
    ];
    const portsNow = () => page.evaluate(() => Object.assign({}, window.harness.values));
    // The ports of all sixteen steps whose value is not the one wanted.
    const differing = (now, want) => {
        const wrong = [];
        for (let n = 1; n <= 16; ++n) {
            for (const key of STEP_PORTS) {
                const v = want(n, key);
                if (v !== undefined && now[key + '_' + n] !== v) {
                    wrong.push(key + '_' + n + ' ' + now[key + '_' + n] + ', not ' + v);
                }
            }
        }
        return wrong.join('; ');
    };
    for (const [name, count, from] of toolCases) {
        await change('step_count', count);
        for (let n = 1; n <= 16; ++n) {
            for (const [key, value] of Object.entries(raw(n))) {
                await change(key + '_' + n, value);
            }
        }
        await writes();
        const w = await tool(name);
        const written = new Set(w.map((x) => x.symbol));
        const moved = differing(await portsNow(), (n, key) => n > count ? raw(n)[key]
            : from ? whole(from[n - 1])[key] : key === 'step' ? undefined : raw(n)[key]);
        expect(moved === '', name + ' on ' + count + ' steps leaves ' + moved);
        expect(w.length > 0 && w.every((x) => {
            const p = port(x.symbol);
            return p && Number.isInteger(x.value) && x.value >= p.ranges.minimum && x.value <= p.ranges.maximum &&
                Number(x.symbol.split('_')[1]) <= count && (from !== null || x.symbol.startsWith('step_'));
        }), name + ' on ' + count + ' steps asks for whole values in range, of the active steps only' +
            (from ? '' : ' and their notes alone') + ': ' + JSON.stringify(w));
        const first = (await look(0)).velocity;
        expect(!from || first === whole(from[0]).velocity,
            name + ': step 1 shows the velocity it took, ' + (from && whole(from[0]).velocity) + ': ' + first);
        await tool('undo');
        const back = differing(await portsNow(), (n, key) => written.has(key + '_' + n) ? whole(n)[key] : raw(n)[key]);
        expect(back === '', 'one undo after ' + name + ' on ' + count + ' steps leaves ' + back);
    }
    for (let n = 1; n <= 16; ++n) {
        for (const [lane] of LANES) {
            await change(lane + '_' + n, lane === 'ratchet' ? 1 : 0);
        }
    }
    await change('step_count', 12);
    await writes();
}

let keyboardChecked = false;

// Quorvel MIDI's keyboard row: its lists set their ports as MOD's widgets
// do, and the transposition reads in semitones or in degrees of the scale.
async function checkKeyboard(page, dataDir, { change, writes }) {
    keyboardChecked = true;
    const moved = () => page.evaluate(() => document.querySelector('[data-quorvel-transposition]').textContent);
    const widgetWrites = () => page.evaluate(() => window.harness.widgetWrites.splice(0));
    const centre = (selector, text) => page.evaluate((sel, t) => {
        const e = Array.from(document.querySelectorAll(sel)).find((x) => x.textContent.trim() === t);
        if (!e) {
            return null;
        }
        const r = e.getBoundingClientRect(), p = window.harness.pedal().getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2, seen: r.width > 0 && r.height > 0,
            inside: r.left >= p.left && r.right <= p.right && r.top >= p.top && r.bottom <= p.bottom };
    }, selector, text);
    const clickCases = [
        // the port, the option clicked by its label, the value it sets; a
        // list is opened first by a click on it, as on MOD
        ['transpose', 'In scale', 2], ['transpose', 'Chromatic', 1], ['transpose', 'Off', 0],
        ['keys', 'While held', 1], ['keys', 'Latch', 0],
        ['root', 'F#', 6], ['root', 'C', 0], ['scale', 'Harmonic minor', 3], ['scale', 'Blues', 8],
    ];
    for (const [symbol, label, value] of clickCases) {
        const widget = '[mod-port-symbol=' + symbol + '][mod-widget=custom-select]';
        const list = await page.evaluate((w) => document.querySelector(w + ' .mod-enumerated-list') !== null, widget);
        if (list) {
            const at = await centre(widget + ' [mod-role=input-control-value]',
                await page.evaluate((w) => document.querySelector(w + ' [mod-role=input-control-value]').textContent.trim(), widget));
            await page.mouse.click(at.x, at.y);
        }
        const option = await centre(widget + ' [mod-role=enumeration-option]', label);
        expect(option && option.seen && option.inside, symbol + ': the option ' + label + ' is seen, inside the pedal' +
            (list ? ', once the list is open' : '') + ': ' + JSON.stringify(option));
        if (!option || !option.seen) {
            continue;
        }
        await page.mouse.click(option.x, option.y);
        const set = await widgetWrites(), asked = await writes();
        const shown = await page.evaluate((w) => {
            const e = document.querySelector(w);
            const selected = e.querySelector('[mod-role=enumeration-option].selected');
            const listed = e.querySelector('.mod-enumerated-list');
            return { selected: selected && selected.textContent.trim(),
                open: listed !== null && getComputedStyle(listed).display !== 'none' };
        }, widget);
        expect(JSON.stringify(set) === JSON.stringify([{ symbol: symbol, value: value }]) && asked.length === 0,
            'a click on ' + label + ' sets ' + symbol + ' to ' + value + ' alone: ' + JSON.stringify(set) +
            (asked.length ? ', the script asked for ' + JSON.stringify(asked) : ''));
        expect(shown.selected === label && !shown.open, symbol + ' shows ' + label + ' selected, its list closed: ' +
            JSON.stringify(shown));
    }
    // The key channel is a knob whose value reads Omni at 0, as MOD's value
    // field names a scale point.
    await change('key_channel', 0);
    const omni = await page.evaluate(() =>
        document.querySelector('[mod-role=input-control-value][mod-port-symbol=key_channel]').textContent);
    expect(omni === 'Omni', 'key_channel 0 reads "' + omni + '", not "Omni"');

    // The transposition as the plug-in's outputs and controls give it.
    const textCases = [
        // transpose, root, scale, transposition, shown
        [0, 0, 0, 5, ''], [0, 0, 1, -3, ''],
        [1, 0, 0, 0, '0'], [1, 0, 0, 5, '+5'], [1, 4, 1, -7, '\u22127'], [1, 0, 1, 12.4, '+12'],
        [1, 0, 0, NaN, ''], [1, 0, 0, 'x', ''], [1, 0, 0, 1e9, '+127'],
        [2, 0, 1, 0, '0'], [2, 0, 1, 4, '+2 degrees'], [2, 0, 1, 2, '+1 degree'], [2, 0, 1, -1, '\u22121 degree'],
        [2, 0, 1, 12, '+7 degrees'], [2, 2, 5, 3, '+2 degrees'], [2, 9, 7, -5, '\u22122 degrees'],
        [2, 0, 0, 5, '+5 degrees'], [2, 0, NaN, 5, '+5 degrees'], [2.4, 0, 1, 4, '+2 degrees'],
        [NaN, 0, 1, 4, ''],
    ];
    for (const [transpose, root, scale, transposition, shown] of textCases) {
        await change('transpose', transpose);
        await change('root', root);
        await change('scale', scale);
        await change('transposition', transposition);
        const got = await moved();
        expect(got === shown, 'transpose ' + transpose + ', root ' + root + ', scale ' + scale + ', transposition ' +
            transposition + ' shows "' + got + '", not "' + shown + '"');
    }
    // In scale, for every root and scale: the degrees that the engine moves
    // the root by, counted back from its semitones.
    const cases = JSON.parse(fs.readFileSync(path.join(dataDir, 'degrees.json'), 'utf8'));
    const wrong = await page.evaluate((all) => {
        const out = [];
        window.harness.change('transpose', 2);
        for (const c of all) {
            window.harness.change('root', c.root);
            window.harness.change('scale', c.scale);
            window.harness.change('transposition', c.transposition);
            const d = c.degrees;
            const want = d === 0 ? '0' : (d > 0 ? '+' : '\u2212') + Math.abs(d) + (Math.abs(d) === 1 ? ' degree' : ' degrees');
            const got = document.querySelector('[data-quorvel-transposition]').textContent;
            if (got !== want) {
                out.push('root ' + c.root + ', scale ' + c.scale + ', ' + c.transposition + ' semitones: "' + got +
                    '", not "' + want + '"');
            }
        }
        return out;
    }, cases);
    expect(cases.length > 1000 && wrong.length === 0, 'the degrees of ' + cases.length + ' transpositions In scale:\n  ' +
        wrong.slice(0, 10).join('\n  '));
    for (const [symbol, value] of [['transpose', 0], ['root', 0], ['scale', 0], ['transposition', 0], ['keys', 0]]) {
        await change(symbol, value);
    }
    await writes();
    await widgetWrites();
}

async function check(dataDir, outDir) {
    const notes = JSON.parse(fs.readFileSync(path.join(dataDir, 'notes.json'), 'utf8'));
    const { page, effect, problems, close } = await open(dataDir);
    const state = () => page.evaluate(() => {
        const steps = Array.from(document.querySelectorAll('[data-quorvel-step]'));
        return {
            lit: steps.filter((s) => s.hasAttribute('data-quorvel-lit')).map((s) => Number(s.dataset.quorvelStep)),
            dim: steps.filter((s) => s.hasAttribute('data-quorvel-dim')).map((s) => Number(s.dataset.quorvelStep)),
            notes: steps.map((s) => s.querySelector('[data-quorvel-note]').textContent),
            cents: steps.map((s) => s.querySelector('[data-quorvel-cents]').textContent),
            errors: window.harness.errors.slice(),
        };
    });
    const change = (symbol, value) => page.evaluate((s, v) => window.harness.change(s, v), symbol, value);
    const writes = () => page.evaluate(() => window.harness.writes.splice(0));
    try {
        const bundle = path.dirname(effect.gui.resourcesDirectory);
        const moves = pedalMoves(path.join(bundle, effect.gui.javascript));
        movesChecked = checkMoveTable(moves);
        const versions = await page.evaluate(() => ({ mustache: Mustache.version, jquery: jQuery.fn.jquery }));
        for (const [name, version] of Object.entries(versions)) {
            expect(LIBRARY_VERSIONS[name].test(version), name + ' ' + version + ', not the one the harness was written for');
        }
        console.log('harness: mustache ' + versions.mustache + ', jQuery ' + versions.jquery + ', ' +
            (await page.browser().version()));

        const pedal = PEDALS[effect.uri];
        expect(pedal, 'a pedal of a plug-in the check knows: ' + effect.uri);
        if (!pedal) {
            return;
        }
        console.log('pedal of ' + effect.uri);
        const inputs = effect.ports.control.input;
        const inputSymbols = inputs.map((p) => p.symbol);
        const stepSymbols = inputSymbols.filter((s) => /^step_\d+$/.test(s));

        // The description: the gui's lists as the pedal needs them.
        expect(JSON.stringify(effect.gui.monitoredOutputs.slice().sort()) === JSON.stringify(pedal.monitored),
            'modgui:monitoredOutputs names ' + pedal.monitored.join(' and ') + ': ' +
            JSON.stringify(effect.gui.monitoredOutputs));
        const listed = effect.gui.ports.map((p) => p.symbol).sort();
        expect(JSON.stringify(listed) === JSON.stringify(inputSymbols.slice().sort()),
            'modgui:port lists every input control: ' + listed.join(' '));

        // Every control on the pedal is bound to a port, and every input
        // control has its place on the pedal.
        const bindings = await page.evaluate(() => {
            const pedal = window.harness.pedal();
            const all = (selector) => Array.from(pedal.querySelectorAll(selector));
            return {
                controls: all('[mod-role=input-control-port]').map((e) => ({
                    symbol: e.getAttribute('mod-port-symbol'),
                    widget: e.getAttribute('mod-widget'),
                    rotation: e.getAttribute('mod-widget-rotation'),
                    options: Array.from(e.querySelectorAll('[mod-role=enumeration-option]')).map((o) => ({
                        value: parseFloat(o.getAttribute('mod-port-value')), label: o.textContent.trim() })),
                })),
                values: all('[mod-role=input-control-value]').map((e) => e.getAttribute('mod-port-symbol')),
                steps: all('[data-quorvel-step]').map((e) => e.getAttribute('data-quorvel-symbol')),
                cvIn: all('[mod-role=input-cv-port]').map((e) => e.getAttribute('mod-port-symbol')),
                cvOut: all('[mod-role=output-cv-port]').map((e) => e.getAttribute('mod-port-symbol')),
                midiIn: all('[mod-role=input-midi-port]').map((e) => e.getAttribute('mod-port-symbol')),
                midiOut: all('[mod-role=output-midi-port]').map((e) => e.getAttribute('mod-port-symbol')),
                bypass: all('[mod-role=bypass]').length,
                light: all('[mod-role=bypass-light]').length,
                handle: all('[mod-role=drag-handle]').length,
            };
        });
        const bound = bindings.controls.map((c) => c.symbol);
        for (const c of bindings.controls) {
            const p = inputs.find((q) => q.symbol === c.symbol);
            expect(p, 'a control bound to no input port: ' + c.symbol);
            if (!p) {
                continue;
            }
            expect(['film', 'custom-select'].includes(c.widget), c.symbol + ': a widget MOD has: ' + c.widget);
            if (c.widget === 'film') {
                expect(Number(c.rotation) > 0, c.symbol + ': a knob turned by rotation, with no picture');
            } else {
                expect(c.options.length >= 2 && c.options.every((o) =>
                    o.value >= p.ranges.minimum && o.value <= p.ranges.maximum),
                'every option of ' + c.symbol + ' inside its range: ' + JSON.stringify(c.options));
            }
        }
        expect(JSON.stringify(bound.slice().sort()) === JSON.stringify(pedal.bound),
            pedal.bound.join(', ') + ' bound on the pedal: ' + bound.join(' '));
        expect(JSON.stringify(bindings.steps) === JSON.stringify(stepSymbols),
            'the sixteen steps in order, each naming its port: ' + bindings.steps.join(' '));
        expect(bindings.values.every((s) => bound.includes(s)), 'value fields of bound controls: ' + bindings.values);
        const division = inputs.find((p) => p.symbol === 'division');
        const divisionControl = bindings.controls.find((c) => c.symbol === 'division') || { options: [] };
        // Each list offers its own port's scale points, by name, and no other's.
        for (const symbol of ['division', 'sync', 'transpose', 'keys', 'root', 'scale']) {
            const p = inputs.find((q) => q.symbol === symbol);
            const control = bindings.controls.find((c) => c.symbol === symbol);
            if (!p || !control) {
                continue;
            }
            expect(JSON.stringify(control.options) ===
                JSON.stringify(p.scalePoints.map((s) => ({ value: s.value, label: s.label }))),
            'the ' + symbol + ' offers its scale points, by name: ' + control.options.map((o) => o.label).join(', '));
        }
        expect(divisionControl.options.length === division.scalePoints.length, 'a division list on the pedal');
        const octaveControl = bindings.controls.find((c) => c.symbol === 'octave') || { options: [] };
        expect(JSON.stringify(octaveControl.options.map((o) => o.value)) === '[-4,-3,-2,-1,0,1,2,3,4]',
            'the octave offers each whole octave from -4 to 4');
        expect(JSON.stringify(bindings.cvIn) === JSON.stringify(effect.ports.cv.input.map((p) => p.symbol)),
            'the CV inputs as jacks: ' + bindings.cvIn);
        expect(JSON.stringify(bindings.cvOut) === JSON.stringify(effect.ports.cv.output.map((p) => p.symbol)),
            'the CV output as a jack: ' + bindings.cvOut);
        // The MIDI jacks, where the plug-in has them: MOD draws them beside
        // the pedal, where the template puts them.
        expect(JSON.stringify(bindings.midiIn) === JSON.stringify(effect.ports.midi.input.map((p) => p.symbol)) &&
            JSON.stringify(bindings.midiOut) === JSON.stringify(effect.ports.midi.output.map((p) => p.symbol)),
        'the MIDI ports as jacks: ' + JSON.stringify([bindings.midiIn, bindings.midiOut]));
        expect(pedal.midi === (bindings.midiIn.length === 1 && bindings.midiOut.length === 1),
            (pedal.midi ? 'a' : 'no') + ' MIDI input and output jack: ' + JSON.stringify([bindings.midiIn, bindings.midiOut]));
        expect(bindings.bypass === 1 && bindings.light === 1 && bindings.handle === 1,
            'a footswitch, a bypass light and a drag handle');

        // MOD's rules: class names unique to the plug-in, no asset from
        // outside the resources folder, no font of its own.
        const rules = await page.evaluate((cns) => {
            const foreign = new Set();
            for (const e of window.harness.pedal().querySelectorAll('*')) {
                for (const c of e.classList) {
                    if (!c.endsWith(cns) && !c.startsWith('mod-') && !['on', 'off', 'selected'].includes(c)) {
                        foreign.add(c);
                    }
                }
            }
            const css = document.getElementById('pedal-stylesheet').textContent;
            const selectors = css.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\{[^}]*\}/g, ',');
            const classes = (selectors.match(/\.[A-Za-z_][\w-]*/g) || []).filter((c) => !c.endsWith(cns));
            return { foreign: Array.from(foreign), unscoped: classes.filter((c) => !['.on', '.off', '.selected'].includes(c)) };
        }, await page.evaluate(() => window.harness.cns));
        expect(rules.foreign.length === 0, 'classes without {{{cns}}} in the template: ' + rules.foreign.join(' '));
        expect(rules.unscoped.length === 0, 'stylesheet classes without {{{cns}}}: ' + rules.unscoped.join(' '));
        for (const key of ['iconTemplate', 'stylesheet', 'javascript']) {
            const source = fs.readFileSync(path.join(bundle, effect.gui[key]), 'utf8');
            const urls = source.match(/url\([^)]*\)|(src|href)\s*=\s*["'][^"']*["']|@import|@font-face|https?:\/\//g) || [];
            expect(urls.every((u) => u.includes('{{{ns}}}')), key + ' refers to files outside the resources: ' + urls);
        }

        // The JavaScript's note names are notes::note_name's, for every
        // quarter tone and the edges, sixteen at a time.
        const wrong = [];
        for (let first = 0; first < notes.length; first += 16) {
            const batch = notes.slice(first, first + 16);
            await page.evaluate((b) => b.forEach((n, k) => window.harness.change('step_' + (k + 1), n.value)), batch);
            const s = await state();
            batch.forEach((n, k) => {
                // Shown with a cent sign, as the desktop UI shows them; the
                // name with a "c" is what quorvel-render reads.
                const cents = n.cents === 0 ? '' : (n.cents > 0 ? '+' : '') + n.cents + '\u00a2';
                if (s.notes[k] !== n.nearest || s.cents[k] !== cents ||
                        s.notes[k] + s.cents[k].replace('\u00a2', 'c') !== n.name) {
                    wrong.push(n.value + ': ' + s.notes[k] + s.cents[k] + ', notes.h says ' + n.name);
                }
            });
        }
        expect(wrong.length === 0, 'note names as notes.h gives them:\n  ' + wrong.slice(0, 10).join('\n  '));
        const defaults = stepSymbols.map((s) => inputs.find((p) => p.symbol === s).ranges.default);
        await page.evaluate((d) => d.forEach((v, k) => window.harness.change('step_' + (k + 1), v)), defaults);

        // A change of current_step lights that step and no other; the step
        // count dims the steps beyond it.
        for (let k = 0; k < 16; ++k) {
            await change('current_step', k);
            const s = await state();
            expect(JSON.stringify(s.lit) === JSON.stringify([k]), 'current_step ' + k + ' lights ' + JSON.stringify(s.lit));
        }
        // The lit step and a dimmed one look unlike the same step without
        // that state, as a user sees them: in their computed style and in
        // most of their pixels.
        const looks = (k) => page.evaluate((i) => {
            const step = document.querySelector('[data-quorvel-step="' + i + '"]');
            const led = step.firstElementChild, note = step.querySelector('[data-quorvel-note]');
            const s = getComputedStyle(step), l = getComputedStyle(led), n = getComputedStyle(note);
            return {
                background: s.backgroundColor + ' ' + s.backgroundImage, border: s.borderTopColor,
                shadow: s.boxShadow, opacity: s.opacity, led: l.backgroundColor + ' ' + l.backgroundImage,
                note: n.color,
            };
        }, k);
        const stepPicture = async (k) =>
            decodePng(await (await page.$('[data-quorvel-step="' + k + '"]')).screenshot());
        const lookCases = [
            // what, the step looked at, the controls that give it that look,
            // and those that take it away (a plain step, or for a step
            // beyond the count a dimmed one)
            { what: 'step 6 lit', step: 5, as: { step_count: 16, current_step: 5 }, plain: { current_step: 0 } },
            { what: 'step 1 lit', step: 0, as: { step_count: 16, current_step: 0 }, plain: { current_step: 9 } },
            { what: 'step 16 lit', step: 15, as: { step_count: 16, current_step: 15 }, plain: { current_step: 2 } },
            { what: 'step 14 dimmed', step: 13, as: { step_count: 12, current_step: 0 }, plain: { step_count: 16 } },
            { what: 'step 13 lit beyond the count', step: 12, as: { step_count: 12, current_step: 12 },
                plain: { current_step: 0 } },
        ];
        const LOOK_LEVEL = 8, LOOK_SHARE = 0.25;
        // A dimmed step fades in (a CSS transition): looked at once it has
        // ended, which on a busy machine may be after the next frame.
        const settled = () => page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
        for (const c of lookCases) {
            for (const [symbol, value] of Object.entries(c.as)) {
                await change(symbol, value);
            }
            await settled();
            const seen = await looks(c.step), seenPicture = await stepPicture(c.step);
            for (const [symbol, value] of Object.entries(c.plain)) {
                await change(symbol, value);
            }
            await settled();
            const plain = await looks(c.step), plainPicture = await stepPicture(c.step);
            const differs = Object.keys(seen).filter((key) => seen[key] !== plain[key]);
            expect(differs.length > 0, c.what + ' is styled as without it: ' + JSON.stringify(seen));
            const d = difference(seenPicture, plainPicture, LOOK_LEVEL);
            expect(d.share >= LOOK_SHARE, c.what + ' differs from the step without it in ' + (100 * d.share).toFixed(1) +
                '% of its pixels (by more than ' + LOOK_LEVEL + '), not ' + 100 * LOOK_SHARE +
                '%: it does not show (styled apart in ' + (differs.join(', ') || 'nothing') + ')');
        }
        await change('step_count', 16);

        // The header counts the steps from 1, as the pedal numbers them, and
        // follows both current_step and step_count: a change, and the header
        // after it.
        await change('current_step', 0);
        const headerCases = [
            ['current_step', 5, 'step 6 of 16'], ['step_count', 12, 'step 6 of 12'],
            ['current_step', 0, 'step 1 of 12'], ['current_step', 11, 'step 12 of 12'],
            ['step_count', 16, 'step 12 of 16'], ['current_step', 15, 'step 16 of 16'],
            ['current_step', 3.4, 'step 4 of 16'], ['step_count', 7.6, 'step 4 of 8'],
            ['current_step', NaN, 'step \u2013 of 8'], ['step_count', 12, 'step \u2013 of 12'],
            ['current_step', -1, 'step \u2013 of 12'], ['current_step', 5, 'step 6 of 12'],
        ];
        for (const [symbol, value, text] of headerCases) {
            await change(symbol, value);
            const shown = await page.evaluate(() => {
                const e = document.querySelector('[data-quorvel-position]');
                return { text: e.textContent.trim(), seen: e.innerText.trim().toLowerCase() };
            });
            expect(shown.text === text && shown.seen === text, symbol + ' ' + value + ': the header reads "' +
                shown.text + '" (seen as "' + shown.seen + '"), not "' + text + '"');
        }
        await change('step_count', 16);
        await change('current_step', 0);

        const countCases = [[1, 1], [8, 8], [16, 16], [0, 1], [40, 16], [7.6, 8], [NaN, 8]];
        for (const [count, shown] of countCases) {
            await change('step_count', count);
            const s = await state();
            const expected = Array.from({ length: 16 - shown }, (_, i) => shown + i);
            expect(JSON.stringify(s.dim) === JSON.stringify(expected),
                'step_count ' + count + ' dims ' + JSON.stringify(s.dim) + ', not ' + JSON.stringify(expected));
        }
        await change('step_count', 16);

        // NaN, infinities, values out of range and values of no number
        // throw nothing, for every port.
        const odd = [NaN, Infinity, -Infinity, -1, 1e9, -1e9, 15.5, null, undefined, 'x', '3', {}];
        const outputSymbols = effect.ports.control.output.map((p) => p.symbol);
        for (const symbol of inputSymbols.concat(outputSymbols, [':bypass', 'no_such_port'])) {
            for (const v of odd) {
                await change(symbol, v);
            }
        }
        let s = await state();
        expect(s.errors.length === 0, 'odd values thrown on: ' + s.errors.slice(0, 5).join('; '));
        await change('current_step', NaN);
        s = await state();
        expect(s.lit.length === 0, 'a NaN current_step lights no step: ' + JSON.stringify(s.lit));
        await change('step_5', NaN);
        s = await state();
        expect(s.notes[4] === '?', 'a NaN note shows as ?: ' + s.notes[4]);
        await page.evaluate((d) => d.forEach((v, k) => window.harness.change('step_' + (k + 1), v)), defaults);
        await change('current_step', 0);
        await writes();

        // A drag on a step asks for that step's port, in its range, by
        // semitones; far beyond the range it stops at the limit.
        const box = async (k) => page.evaluate((i) => {
            const r = document.querySelector('[data-quorvel-step="' + i + '"]').getBoundingClientRect();
            return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
        }, k);
        const drag = async (k, dy) => {
            const b = await box(k);
            await page.mouse.move(b.x, b.y);
            await page.mouse.down();
            for (let i = 1; i <= 10; ++i) {
                await page.mouse.move(b.x, b.y - dy * i / 10);
            }
            await page.mouse.up();
            return writes();
        };
        const dragCases = [
            // step (0-based), its note before, pixels up, the note asked for
            // last, and the step's name then; a quarter tone stays one
            { step: 0, from: 60, dy: 60, last: 70, shown: 'A#4' },
            { step: 7, from: 63, dy: -36, last: 57, shown: 'A3' },
            { step: 3, from: 60.5, dy: 9, last: 61.5, shown: 'D4-50\u00a2' },
            { step: 4, from: 60.5, dy: -15, last: 58.5, shown: 'A#3+50\u00a2' },
            { step: 11, from: 64.75, dy: 33, last: 69.75, shown: 'A#4-25\u00a2' },
            { step: 15, from: 120.5, dy: 300, last: 127, shown: 'G9' },
            { step: 9, from: 3, dy: -300, last: 0, shown: 'C-1' },
        ];
        for (const c of dragCases) {
            await change('step_' + (c.step + 1), c.from);
            const w = await drag(c.step, c.dy);
            const symbol = 'step_' + (c.step + 1);
            const p = inputs.find((q) => q.symbol === symbol);
            expect(w.length > 0 && w.every((x) => x.symbol === symbol),
                'a drag on step ' + (c.step + 1) + ' asks for ' + symbol + ' alone: ' + JSON.stringify(w));
            expect(w.every((x) => Number.isFinite(x.value) && x.value >= p.ranges.minimum && x.value <= p.ranges.maximum),
                'a drag on step ' + (c.step + 1) + ' asks for values in range: ' + JSON.stringify(w.map((x) => x.value)));
            expect(w.length > 0 && w[w.length - 1].value === c.last,
                'a drag of ' + c.dy + ' px on step ' + (c.step + 1) + ' from ' + c.from + ' ends on ' + c.last + ': ' +
                JSON.stringify(w.map((x) => x.value)));
            const shown = (await state()).notes[c.step] + (await state()).cents[c.step];
            expect(shown === c.shown, 'after the drag step ' + (c.step + 1) + ' shows ' + shown + ', not ' + c.shown);
        }
        const wheelCases = [
            // step (0-based), its note before, the wheel (up is negative),
            // the note asked for (none: at the limit), and the step's name
            { step: 2, from: 67, delta: -100, value: 68, shown: 'G#4' },
            { step: 2, from: 67, delta: 100, value: 66, shown: 'F#4' },
            { step: 5, from: 60.5, delta: -100, value: 61.5, shown: 'D4-50\u00a2' },
            { step: 5, from: 60.5, delta: 100, value: 59.5, shown: 'C4-50\u00a2' },
            { step: 13, from: 127, delta: -100, value: null, shown: 'G9' },
            { step: 13, from: 0, delta: 100, value: null, shown: 'C-1' },
        ];
        for (const c of wheelCases) {
            const at = await box(c.step);
            await page.mouse.move(at.x, at.y);
            await change('step_' + (c.step + 1), c.from);
            await page.mouse.wheel({ deltaY: c.delta });
            const wheeled = await writes();
            const wanted = c.value === null ? [] : [{ symbol: 'step_' + (c.step + 1), value: c.value }];
            expect(JSON.stringify(wheeled) === JSON.stringify(wanted), 'the wheel ' + c.delta + ' on step ' +
                (c.step + 1) + ' from ' + c.from + ' asks for ' + JSON.stringify(wanted) + ': ' + JSON.stringify(wheeled));
            s = await state();
            expect(s.notes[c.step] + s.cents[c.step] === c.shown, 'the wheel ' + c.delta + ' on step ' + (c.step + 1) +
                ' from ' + c.from + ' shows ' + s.notes[c.step] + s.cents[c.step] + ', not ' + c.shown);
        }

        // Undo and redo: the pedal's own gestures, one step each, and never
        // a pattern that nobody made once the host has changed it.
        // A click on a tool; tool() returns the writes it asked for.
        const use = async (name) => {
            const at = await page.evaluate((n) => {
                const r = document.querySelector('[data-quorvel-tool="' + n + '"]').getBoundingClientRect();
                return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
            }, name);
            await page.mouse.click(at.x, at.y);
        };
        const tool = async (name) => {
            await use(name);
            return writes();
        };
        const toolsSay = () => page.evaluate(() =>
            document.querySelector('[data-quorvel-tools-status]').textContent);
        const wheelOn = async (k, deltaY) => {
            const at = await box(k);
            await page.mouse.move(at.x, at.y);
            await page.mouse.wheel({ deltaY: deltaY });
        };
        const toolsTell = () => page.evaluate(() =>
            document.querySelector('[data-quorvel-tools-status]').getAttribute('title'));
        // A history emptied as the rule empties it (a host's change to the
        // pattern drops every step either way), then the default pattern
        // with step 16 at the top of its range, and twelve active steps.
        const fresh = async () => {
            const last = await page.evaluate(() => window.harness.values.step_16);
            await change('step_16', last === 0 ? 1 : 0);
            await tool('undo');
            await tool('redo');
            await page.evaluate((d) => d.forEach((v, k) => window.harness.change('step_' + (k + 1), v)), defaults);
            await change('step_16', 127);
            await change('step_count', 12);
            await writes();
        };
        // A preset as a host loads one: all sixteen steps at once, step 1
        // and step 3 as the gestures left them (70 and 68).
        const preset = async () => {
            const notes = [70, 45, 68, 50, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71, 72, 74];
            await page.evaluate((n) => n.forEach((v, k) => window.harness.change('step_' + (k + 1), v)), notes);
        };
        const step1Back = { symbol: 'step_1', value: 60 }, step3Back = { symbol: 'step_3', value: 67 };
        const undoCases = [
            // what, after the gestures (step 1 dragged up ten semitones to
            // 70, step 3 a notch of the wheel up to 68), the writes asked
            // for, and what the row says (its tooltip)
            ['undo three times', async () => { await use('undo'); await use('undo'); await use('undo'); },
                [step3Back, step1Back], 'Nothing to undo'],
            ['undo twice, redo twice',
                async () => { await use('undo'); await use('undo'); await use('redo'); await use('redo'); },
                [step3Back, step1Back, { symbol: 'step_1', value: 70 }, { symbol: 'step_3', value: 68 }],
                'Redone: step 3'],
            ['the host sets step 2, then undo: neither gesture is undone',
                async () => { await change('step_2', 50); await use('undo'); },
                [], 'Undo dropped 2 steps: the host changed the pattern since. Nothing to undo'],
            ['the host loads a preset, then undo: nothing, though two of its notes are the pedal\'s',
                async () => { await preset(); await use('undo'); },
                [], 'Undo dropped 2 steps: the host changed the pattern since. Nothing to undo'],
            ['the host loads a preset, then undo and redo', async () => { await preset(); await use('undo'); await use('redo'); },
                [], 'Nothing to redo'],
            ['the host loads a preset after two undos: nothing is redone',
                async () => { await use('undo'); await use('undo'); await preset(); await use('redo'); },
                [step3Back, step1Back], 'Redo dropped 2 steps: the host changed the pattern since. Nothing to redo'],
            ['the host sends the pedal\'s own values back: undo goes on',
                async () => { await change('step_1', 70); await change('step_3', 68); await use('undo'); },
                [step3Back], 'Undone: step 3'],
            ['a new gesture after an undo: nothing to redo',
                async () => { await use('undo'); await wheelOn(4, 100); await writes(); await use('redo'); },
                [], 'Nothing to redo'],
            ['the wheel up on step 16 at 127 after an undo asks for nothing, and leaves the redo',
                async () => { await use('undo'); await wheelOn(15, -100); await use('redo'); },
                [step3Back, { symbol: 'step_3', value: 68 }], 'Redone: step 3'],
        ];
        for (const [what, then, expected, told] of undoCases) {
            await fresh();
            await drag(0, 60);
            await wheelOn(2, -100);
            await writes();
            await then();
            const w = await writes();
            expect(JSON.stringify(w) === JSON.stringify(expected),
                what + ': ' + JSON.stringify(w) + ', not ' + JSON.stringify(expected) + ' (' + await toolsTell() + ')');
            expect(await toolsTell() === told, what + ': the row tells "' + await toolsTell() + '", not "' + told + '"');
        }
        // The history holds the last 100 gestures: no fewer, and no more.
        await fresh();
        for (let i = 0; i < 101; ++i) {
            await wheelOn(3, i % 2 === 0 ? -100 : 100);  // step 4 up a notch, down, up, ...
        }
        await writes();
        let undone = 0;
        for (let i = 0; i < 100; ++i) {
            undone += (await tool('undo')).length;
        }
        expect(undone === 100, '100 undos after 101 gestures ask for 100 values: ' + undone);
        const beyond = await tool('undo');
        expect(beyond.length === 0 && await toolsSay() === 'Nothing to undo',
            'the 101st undo asks for nothing: ' + JSON.stringify(beyond) + ' (' + await toolsSay() + ')');
        await fresh();

        // The moves on the twelve active steps, as the table's rules make
        // them; randomise from the seed that the row shows.  Each is undone
        // by one click.
        const notesNow = async () => (await page.evaluate(() => window.harness.values));
        for (const name of ['shift_left', 'shift_right', 'reverse', 'randomise']) {
            const values = await notesNow();
            const before = Array.from({ length: 16 }, (_, k) => values['step_' + (k + 1)]);
            const w = await tool(name);
            const said = await toolsSay();
            let want;
            if (name === 'randomise') {
                const seed = Number((said.match(/^Seed (\d+)$/) || [])[1]);
                expect(Number.isInteger(seed), 'randomise shows its seed: ' + said);
                const r = moves.viewRange(before);
                want = moves.randomise(before, 12, r.low, r.high, seed);
            } else {
                want = moves[name](before, 12);
            }
            const asked = want.map((v, k) => ({ symbol: 'step_' + (k + 1), value: v })).filter((x, k) => x.value !== before[k]);
            expect(asked.length > 0 && JSON.stringify(w) === JSON.stringify(asked),
                name + ' asks for ' + JSON.stringify(w) + ', not ' + JSON.stringify(asked));
            const undone = await tool('undo');
            const back = {};
            undone.forEach((x) => { back[x.symbol] = x.value; });
            expect(asked.every((x) => back[x.symbol] === before[Number(x.symbol.slice(5)) - 1]) &&
                undone.length === asked.length, name + ' undone: ' + JSON.stringify(undone));
        }

        if (pedal.lanes) {
            await checkLanes(page, dataDir, { inputs, change, writes, tool });
        }
        if (pedal.keyboard) {
            await checkKeyboard(page, dataDir, { change, writes });
        }

        // Quorvel MIDI's tempo in use: bpm as it comes, marked as the host's
        // while synced and other than its own tempo, and as its own where the
        // clock output says that the host gives no tempo; odd values show none.
        if (effect.ports.control.output.some((p) => p.symbol === 'bpm')) {
            const inUse = () => page.evaluate(() => {
                const e = document.querySelector('[data-quorvel-in-use]');
                return e ? e.textContent + (e.hasAttribute('data-quorvel-host') ? ' (host)' : '') : 'none';
            });
            const tempoCases = [
                // sync, tempo, bpm, clock, shown
                [0, 120, 128, 0, '128 BPM (host)'], [0, 120, 120, 0, '120 BPM'], [1, 96, 96, 1, '96 BPM'],
                [0, 120, 97.456, 0, '97.46 BPM (host)'], [0, 120, NaN, 0, '\u2013 BPM'],
                [0, 120, 'x', 0, '\u2013 BPM'], [0, 120, -5, 0, '\u2013 BPM'], [1, 120, 140, 1, '140 BPM'],
                [0, 90, 90, 2, 'own 90 BPM'], [0, 90, 90, NaN, '90 BPM'], [1, 90, 90, 2, '90 BPM'],
            ];
            for (const [sync, tempo, bpm, clock, shown] of tempoCases) {
                await change('sync', sync);
                await change('tempo', tempo);
                await change('bpm', bpm);
                await change('clock', clock);
                const got = await inUse();
                expect(got === shown, 'sync ' + sync + ', tempo ' + tempo + ', bpm ' + bpm + ', clock ' + clock +
                    ' shows ' + got + ', not ' + shown);
            }
        } else {
            expect(await page.evaluate(() => document.querySelector('[data-quorvel-in-use]') === null),
                'no tempo in use on a pedal with no bpm output');
        }

        // It fits MOD's pedalboard as other pedals do: with its jacks on a
        // screen, and the steps' names readable.
        const size = await pedalSize(page);
        const look = await page.evaluate(() => {
            const note = document.querySelector('[data-quorvel-note]');
            const step = document.querySelector('[data-quorvel-step]');
            return { font: parseFloat(getComputedStyle(note).fontSize), width: step.offsetWidth };
        });
        expect(size.width + 2 * 88 <= SCREEN_WIDTH, 'the pedal and its jacks fit a screen: ' + size.width);
        // MOD's UI sizes the pedal's box (and places the icons above it at
        // its right corner) by jQuery's width() and height() of the root,
        // which leave out its padding and border: those must be the whole
        // pedal as drawn, and the face drawn must fill the root.
        const measured = await page.evaluate(() => {
            const pedal = window.harness.pedal();
            const s = getComputedStyle(pedal), r = pedal.getBoundingClientRect();
            const face = pedal.firstElementChild.getBoundingClientRect();
            const px = (v) => parseFloat(v) || 0;
            return {
                jquery: [jQuery(pedal).width(), jQuery(pedal).height()],
                content: [pedal.clientWidth - px(s.paddingLeft) - px(s.paddingRight),
                    pedal.clientHeight - px(s.paddingTop) - px(s.paddingBottom)],
                drawn: [r.width, r.height],
                face: [face.left - r.left, face.top - r.top, face.width, face.height],
            };
        });
        expect(JSON.stringify(measured.jquery) === JSON.stringify(measured.drawn) &&
            JSON.stringify(measured.content) === JSON.stringify(measured.drawn),
        'the size MOD\'s UI measures (jQuery ' + measured.jquery.join('x') + ', the content box ' +
            measured.content.join('x') + ') is the pedal as drawn, ' + measured.drawn.join('x'));
        expect(JSON.stringify(measured.face) === JSON.stringify([0, 0].concat(measured.drawn)),
            'the face fills the pedal\'s box: ' + JSON.stringify(measured.face));
        expect(look.font * PEDALBOARD_SCALE >= READABLE_PIXELS && look.width * PEDALBOARD_SCALE >= 28,
            'the steps readable on the pedalboard at half size: ' + JSON.stringify(look));

        // The pictures in the bundle are of this pedal.
        const shot = pngSize(path.join(bundle, effect.gui.screenshot));
        const thumb = pngSize(path.join(bundle, effect.gui.thumbnail));
        const scale = thumbnailScale(size);
        expect(shot.width === size.width && shot.height === size.height,
            'the screenshot is ' + shot.width + 'x' + shot.height + ', the pedal ' + size.width + 'x' + size.height +
            ': run scripts/modgui-pictures');
        expect(thumb.width <= THUMBNAIL.width && thumb.height <= THUMBNAIL.height &&
            Math.abs(thumb.width - size.width * scale) <= 1 && Math.abs(thumb.height - size.height * scale) <= 1,
        'the thumbnail is ' + thumb.width + 'x' + thumb.height + ', the pedal at MOD\'s thumbnail size ' +
            (size.width * scale).toFixed(1) + 'x' + (size.height * scale).toFixed(1) + ': run scripts/modgui-pictures');

        // A picture to look at: the defaults, then step 6 playing, twelve
        // steps and a quarter tone.
        for (const p of inputs) {
            await change(p.symbol, p.ranges.default);
        }
        await change('step_count', 12);
        await change('current_step', 5);
        await change('step_2', 63.5);
        await change('bpm', 128);
        fs.mkdirSync(outDir, { recursive: true });
        const picture = path.join(outDir, pedal.picture);
        await page.screenshot({ path: picture, clip: { x: 0, y: 0, width: size.width + 200, height: size.height + 80 } });
        console.log('the rendered pedal (' + size.width + 'x' + size.height + '): ' + picture);

        expect(problems.length === 0, 'the page logged:\n  ' + problems.join('\n  '));
    } finally {
        await close();
    }

    // A start with values that are no notes, out of range or of no number
    // throws nothing either, and shows what it can.
    const odd = await open(dataDir, {
        step_1: NaN, step_2: Infinity, step_3: -1e9, step_4: 'x', step_5: null, step_6: 61.5,
        step_count: 1e9, octave: NaN, tempo: -Infinity, division: {}, current_step: -3,
        // Quorvel MIDI's own; no ports of Quorvel's, whose pedal never sees them.
        gate: Infinity, velocity: -1e9, channel: 'x', swing: null, sync: 7.5, bpm: NaN,
        transpose: 'x', root: 1e9, scale: -Infinity, key_channel: NaN, transposition: NaN,
    });
    try {
        const s = await odd.page.evaluate(() => {
            const steps = Array.from(document.querySelectorAll('[data-quorvel-step]'));
            return {
                notes: steps.slice(0, 6).map((e) => e.querySelector('[data-quorvel-note]').textContent +
                    e.querySelector('[data-quorvel-cents]').textContent),
                lit: steps.filter((e) => e.hasAttribute('data-quorvel-lit')).length,
                dim: steps.filter((e) => e.hasAttribute('data-quorvel-dim')).length,
                inUse: (document.querySelector('[data-quorvel-in-use]') || { textContent: null }).textContent,
                errors: window.harness.errors,
            };
        });
        expect(s.errors.length === 0 && odd.problems.length === 0,
            'a start with odd values throws nothing: ' + s.errors.concat(odd.problems).join('; '));
        expect(JSON.stringify(s.notes) === JSON.stringify(['?', '?', '?', '?', '?', 'D4-50\u00a2']),
            'a start with odd notes shows ? for them: ' + JSON.stringify(s.notes));
        expect(s.lit === 0 && s.dim === 0, 'a start with current_step -3 and step_count 1e9 lights none and dims none');
        expect(s.inUse === null || s.inUse === '\u2013 BPM', 'a start with bpm NaN shows no tempo in use: ' + s.inUse);
    } finally {
        await odd.close();
    }

    // The pictures in the bundle are of this pedal: rendered again as
    // scripts/modgui-pictures makes them, they differ by no more than font
    // antialiasing does.
    const fresh = await open(dataDir, showing(dataDir));
    try {
        const bundle = path.dirname(fresh.effect.gui.resourcesDirectory);
        const rendered = await renderPictures(fresh.page);
        for (const p of PICTURES) {
            const file = path.join(bundle, fresh.effect.gui[p.key]);
            const now = decodePng(rendered.find((r) => r.key === p.key).png, 'the ' + p.key + ' rendered now');
            const committed = readPng(file);
            const d = difference(committed, now, p.level);
            const sizes = committed.width + 'x' + committed.height + ', rendered now ' + now.width + 'x' + now.height;
            expect(d.sameSize && d.pixels <= p.pixels, path.basename(file) + ' is not the pedal as it is: ' +
                (d.sameSize ? d.pixels + ' pixels differ by more than ' + p.level + ' (at most ' + p.pixels +
                    ' may), by up to ' + d.largest : 'it is ' + sizes) + ': run scripts/modgui-pictures');
            console.log(p.key + ': ' + d.pixels + ' of ' + committed.width * committed.height + ' pixels differ by more than ' +
                p.level + ' from the one rendered now (at most ' + p.pixels + ' may), by up to ' + d.largest);
        }
        expect(fresh.problems.length === 0, 'the page logged:\n  ' + fresh.problems.join('\n  '));
    } finally {
        await fresh.close();
    }

    if (failures.length) {
        for (const f of failures) {
            console.log('FAIL: ' + f);
        }
        process.exitCode = 1;
    } else {
        console.log('MOD pedal: bindings, note names (' + notes.length + ' values), current step, step count, ' +
            'odd values, drags, undo, ' + (lanesChecked ? 'the lanes and their gestures, fill, ' : '') +
            (keyboardChecked ? 'the keyboard\'s controls and transposition, ' : '') +
            'the pattern moves (' + movesChecked + ' cases of the table), size and ' +
            'pictures all hold');
    }
}

if (require.main !== module) {
    module.exports = { open, renderPictures };
    return;
}
const [mode, dataDir, outDir] = process.argv.slice(2);
const run = mode === 'check' ? check : mode === 'pictures' ? pictures : null;
if (!run || !dataDir || !outDir) {
    console.error('usage: node pedal.js check DATA_DIR OUT_DIR | node pedal.js pictures DATA_DIR MODGUI_DIR');
    process.exit(2);
}
run(dataDir, outDir).catch((err) => {
    console.error('FAIL: ' + (err && err.stack ? err.stack : err));
    process.exit(1);
});
