function (event, funcs) {
    // MOD's web UI calls this with 'start' once the pedal is drawn and with
    // 'change' for every control that changes and for the monitored outputs.
    // It shows the steps' notes, dims the steps beyond the step count and
    // lights the current step; a drag or the wheel on a step changes its note
    // by semitones.  Quorvel MIDI's pedal shows the tempo in use besides.
    // The row of tools under the steps undoes and redoes the pedal's own
    // changes, and shifts, reverses or randomises the active steps.
    // Whatever value comes, it throws nothing.

    // ---- Pattern moves: begin ---------------------------------------------
    // The moves on a whole pattern, as the desktop UI makes them (its
    // ui/moves.cpp), held to the same table of cases
    // (tests/data/pattern_moves.txt).  Plain functions of the notes (sixteen
    // numbers in 0..127) and the step count, returning new notes; the tests
    // run this section on its own.
    var moves = (function () {
        // xorshift32, as the desktop UI's; a state of 0 counts as 0x9e3779b9.
        function nextRandom(state) {
            var x = (state >>> 0) || 0x9e3779b9;
            x ^= x << 13;
            x ^= x >>> 17;
            x ^= x << 5;
            return x >>> 0;
        }

        function rotate(notes, count, by) {
            var out = notes.slice();
            for (var k = 0; k < count; ++k) {
                out[k] = notes[(k + by + count) % count];
            }
            return out;
        }

        function reverse(notes, count) {
            var out = notes.slice();
            for (var k = 0; k < count; ++k) {
                out[k] = notes[count - 1 - k];
            }
            return out;
        }

        // Whole notes from low to high (inclusive, within 0..127), one for
        // each active step, from the seed.
        function randomise(notes, count, low, high, seed) {
            var out = notes.slice();
            var lo = Math.max(Math.ceil(low), 0), hi = Math.min(Math.floor(high), 127);
            if (hi < lo) {
                return out;
            }
            var state = seed >>> 0;
            for (var k = 0; k < count; ++k) {
                state = nextRandom(state);
                out[k] = lo + state % (hi - lo + 1);
            }
            return out;
        }

        // The range the desktop UI's lanes show for the notes (NaN for a
        // step with none): whole octaves around them, three at least.
        function viewRange(notes) {
            var lo = 1e9, hi = -1e9;
            for (var k = 0; k < notes.length; ++k) {
                if (!isNaN(notes[k])) {
                    lo = Math.min(lo, notes[k]);
                    hi = Math.max(hi, notes[k]);
                }
            }
            if (lo > hi) {
                lo = 48;
                hi = 84;
            }
            var low = Math.floor(Math.max(lo - 1, 0) / 12) * 12;
            var high = Math.ceil((hi + 1) / 12) * 12;
            while (high - low < 36) {
                if (low > 0 && high - hi >= lo - low) {
                    low -= 12;
                } else {
                    high += 12;
                }
            }
            return { low: low, high: high };
        }

        return {
            nextRandom: nextRandom,
            shift_left: function (notes, count) { return rotate(notes, count, 1); },
            shift_right: function (notes, count) { return rotate(notes, count, -1); },
            reverse: reverse,
            randomise: randomise,
            viewRange: viewRange
        };
    })();
    // ---- Pattern moves: end -----------------------------------------------

    // The plug-ins this script serves, told apart by their template's
    // data-quorvel-plugin, with the symbols of the ports it shows.
    var PLUGINS = {
        'quorvel': { count: 'step_count', current: 'current_step' },
        'quorvel-midi': { count: 'step_count', current: 'current_step', bpm: 'bpm', sync: 'sync', tempo: 'tempo' }
    };
    var STEPS = 16;
    var PIXELS_PER_SEMITONE = 6;
    // Note names as quorvel-render and the desktop UI give them: C4 is 60,
    // sharps for the black keys, a value between semitones named by its
    // nearest note and the distance in cents, shown as "D4" over "+50" and a
    // cent sign.
    var NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
    var NAME_LIMIT = 1e6;  // beyond it a value names no note

    // To the nearest whole number, a tie to the even one (as C's nearbyint).
    function roundEven(x) {
        var r = Math.round(x);  // a tie goes up
        if (r - x === 0.5 && r % 2 !== 0) {
            r -= 1;
        }
        return r;
    }

    function namesNote(s) {
        return typeof s === 'number' && isFinite(s) && Math.abs(s) <= NAME_LIMIT;
    }

    function nearestName(s) {
        if (!namesNote(s)) {
            return '?';
        }
        var n = roundEven(s);
        var pitchClass = ((n % 12) + 12) % 12;
        return NAMES[pitchClass] + ((n - pitchClass) / 12 - 1);
    }

    function cents(s) {
        if (!namesNote(s)) {
            return 0;
        }
        var c = roundEven((s - roundEven(s)) * 100);
        return c === 0 ? 0 : c;  // no "-0"
    }

    function centsText(s) {
        var c = cents(s);
        return c === 0 ? '' : (c > 0 ? '+' : '') + c + '\u00a2';  // a cent sign, as the desktop UI shows it
    }

    function toNumber(value) {
        if (typeof value === 'number') {
            return value;
        }
        if (typeof value === 'string') {
            return parseFloat(value);
        }
        return NaN;
    }

    var data = event.data;

    // A value for an input port inside the range that the plug-in's
    // description gives (the template lists them), the default for a NaN.
    function clampToPort(symbol, value) {
        var range = data.ranges[symbol];
        if (!range) {
            return value;
        }
        if (isNaN(value)) {
            return range.def;
        }
        return Math.min(range.max, Math.max(range.min, value));
    }

    function showStep(k) {
        var step = data.steps[k];
        var value = data.notes[k];
        step.note.textContent = nearestName(value);
        step.cents.textContent = centsText(value);
    }

    function showPattern() {
        var count = data.stepCount;
        var current = data.current;
        for (var k = 0; k < STEPS; ++k) {
            var element = data.steps[k].element;
            if (k >= count) {
                element.setAttribute('data-quorvel-dim', '');
            } else {
                element.removeAttribute('data-quorvel-dim');
            }
            if (k === current) {
                element.setAttribute('data-quorvel-lit', '');
            } else {
                element.removeAttribute('data-quorvel-lit');
            }
        }
        if (data.position) {
            data.position.textContent = current >= 0
                ? 'step ' + (current + 1) + ' of ' + count
                : 'step \u2013 of ' + count;
        }
    }

    // The tempo in use, as the plug-in's bpm output gives it, marked as the
    // host's while synced to it and other than the plug-in's own tempo.
    function showTempo() {
        if (!data.inUse) {
            return;
        }
        var bpm = data.bpm;
        var known = isFinite(bpm) && bpm > 0;
        data.inUse.textContent = (known ? String(Math.round(bpm * 100) / 100) : '\u2013') + ' BPM';
        var synced = !isFinite(data.sync) || roundEven(data.sync) === 0;
        if (known && synced && bpm !== data.tempo) {
            data.inUse.setAttribute('data-quorvel-host', '');
        } else {
            data.inUse.removeAttribute('data-quorvel-host');
        }
    }

    // A value from the host or from MOD's widgets.
    function apply(symbol, raw) {
        var value = toNumber(raw);
        var ports = data.ports;
        if (ports.bpm && (symbol === ports.bpm || symbol === ports.sync || symbol === ports.tempo)) {
            data[symbol === ports.bpm ? 'bpm' : symbol === ports.sync ? 'sync' : 'tempo'] = value;
            showTempo();
        } else if (symbol === ports.current) {
            // The index of the step playing, from 0; anything else lights none.
            var k = isFinite(value) ? roundEven(value) : -1;
            data.current = k >= 0 && k < STEPS ? k : -1;
            showPattern();
        } else if (symbol === ports.count) {
            if (isFinite(value)) {
                data.stepCount = Math.min(STEPS, Math.max(1, roundEven(value)));
                showPattern();
            }
        } else if (typeof symbol === 'string' && /^step_([1-9]|1[0-6])$/.test(symbol)) {
            var step = parseInt(symbol.slice(5), 10) - 1;
            data.notes[step] = value;
            showStep(step);
        }
    }

    // A note set on the pedal: shown at once, and sent to the plug-in,
    // held to the port's range.
    function sendNote(k, value) {
        var symbol = 'step_' + (k + 1);
        var v = clampToPort(symbol, value);
        if (v === data.notes[k]) {
            return;
        }
        data.notes[k] = v;
        showStep(k);
        funcs.set_port_value(symbol, v);
    }

    // A note set by a gesture, which undo can take back.
    function writeNote(k, value) {
        var v = clampToPort('step_' + (k + 1), value);
        var before = data.notes[k];
        if (v !== before) {
            record(k, before, v);
            sendNote(k, v);
        }
    }

    // ---- Undo and redo ------------------------------------------------------
    // The pedal's own changes to the steps, one step for each gesture (a
    // drag, a notch of the wheel, a tool), the last HISTORY_DEPTH of them.
    // The host's changes (a preset, MOD's own controls, another UI) are not
    // undone, nor fought: an undo writes a step back only where it still
    // holds the value the gesture left there, and a redo only where it still
    // holds what the undo left; a gesture with no step left is passed over.
    var HISTORY_DEPTH = 100;

    function record(k, before, after) {
        var h = data.history;
        if (!h.open) {
            h.open = true;
            h.undo.push({ label: '', changes: [] });
            h.redo = [];
        }
        var changes = h.undo[h.undo.length - 1].changes;
        for (var i = 0; i < changes.length; ++i) {
            if (changes[i].k === k) {
                changes[i].to = after;
                return;
            }
        }
        changes.push({ k: k, from: before, to: after });
    }

    function closeStep(label) {
        var h = data.history;
        if (!h.open) {
            return;
        }
        h.open = false;
        var step = h.undo[h.undo.length - 1];
        step.changes = step.changes.filter(function (c) { return c.from !== c.to; });
        if (step.changes.length === 0) {
            h.undo.pop();
        } else if (label) {
            step.label = label;
        }
        while (h.undo.length > HISTORY_DEPTH) {
            h.undo.shift();
        }
    }

    function describe(changes) {
        return changes.length === 1 ? 'step ' + (changes[0].k + 1) : changes.length + ' steps';
    }

    function travel(from, to) {
        closeStep();
        while (from.length > 0) {
            var step = from.pop();
            var back = { label: step.label, changes: [] };
            var kept = 0;
            for (var i = step.changes.length - 1; i >= 0; --i) {
                var c = step.changes[i];
                if (data.notes[c.k] !== c.to) {
                    ++kept;  // the host set it since
                    continue;
                }
                var v = clampToPort('step_' + (c.k + 1), c.from);
                sendNote(c.k, v);
                back.changes.push({ k: c.k, from: c.to, to: v });
            }
            if (back.changes.length > 0) {
                to.push(back);
                return { label: step.label || describe(step.changes), kept: kept };
            }
        }
        return null;
    }

    // A few words beside the tools; the whole story in its tooltip.
    function say(text, more) {
        if (data.toolsStatus) {
            data.toolsStatus.textContent = text;
            data.toolsStatus.setAttribute('title', more || text);
        }
    }

    var TOOL_LABELS = { shift_left: 'Shifted left', shift_right: 'Shifted right', reverse: 'Reversed' };

    function useTool(name) {
        closeStep();
        var h = data.history;
        if (name === 'undo' || name === 'redo') {
            var done = name === 'undo' ? travel(h.undo, h.redo) : travel(h.redo, h.undo);
            if (!done) {
                say('Nothing to ' + name);
                return;
            }
            var kept = done.kept > 0 ? ' (' + done.kept + ' kept)' : '';
            var what = name === 'undo' ? 'Undone' : 'Redone';
            say(what + kept, what + ': ' + done.label +
                (done.kept > 0 ? '; ' + done.kept + ' kept as the host set them since' : ''));
            return;
        }
        if (!moves[name]) {
            return;
        }
        // The steps as a gesture starts from them, and as the desktop UI's
        // lanes show them for their range.
        var notes = [], shown = [];
        for (var k = 0; k < STEPS; ++k) {
            notes.push(clampToPort('step_' + (k + 1), data.notes[k]));
            shown.push(isNaN(data.notes[k]) ? NaN : notes[k]);
        }
        var out, label = TOOL_LABELS[name], more = label;
        if (name === 'randomise') {
            var range = moves.viewRange(shown);
            out = moves.randomise(notes, data.stepCount, range.low, range.high, data.seed);
            label = 'Seed ' + data.seed;
            more = 'Random notes ' + nearestName(range.low) + '..' + nearestName(Math.min(range.high, 127)) +
                ' for steps 1 to ' + data.stepCount + ', from seed ' + data.seed;
            data.seed = moves.nextRandom(data.seed);
        } else {
            out = moves[name](notes, data.stepCount);
        }
        for (var j = 0; j < STEPS; ++j) {
            writeNote(j, out[j]);
        }
        closeStep(name === 'randomise' ? 'random notes, ' + label.toLowerCase() : label);
        say(label, more);
    }

    function bindTool(element) {
        var name = element.getAttribute('data-quorvel-tool');
        // Not a drag of the pedal: MOD's handle under the row never sees it.
        element.addEventListener('pointerdown', function (e) {
            e.preventDefault();
            e.stopPropagation();
        });
        element.addEventListener('click', function (e) {
            e.preventDefault();
            e.stopPropagation();
            useTool(name);
        });
    }

    // The note a gesture starts from: the step's own, or its default when the
    // host sent none that names a note.
    function startingNote(k) {
        var v = data.notes[k];
        return namesNote(v) ? v : clampToPort('step_' + (k + 1), NaN);
    }

    function bindStep(k) {
        var element = data.steps[k].element;
        var drag = null;
        element.addEventListener('pointerdown', function (e) {
            if (e.button !== 0) {
                return;
            }
            e.preventDefault();
            e.stopPropagation();
            drag = { y: e.clientY, from: startingNote(k), id: e.pointerId };
            if (element.setPointerCapture) {
                try {
                    element.setPointerCapture(e.pointerId);
                } catch (err) {
                    // A synthetic pointer cannot be captured; the drag still works.
                }
            }
        });
        element.addEventListener('pointermove', function (e) {
            if (!drag || e.pointerId !== drag.id) {
                return;
            }
            e.preventDefault();
            var semitones = Math.trunc((drag.y - e.clientY) / PIXELS_PER_SEMITONE);
            writeNote(k, drag.from + semitones);
        });
        var end = function (e) {
            if (drag && e.pointerId === drag.id) {
                drag = null;
                closeStep();  // the whole drag is one undo step
            }
        };
        element.addEventListener('pointerup', end);
        element.addEventListener('pointercancel', end);
        element.addEventListener('wheel', function (e) {
            e.preventDefault();
            e.stopPropagation();
            if (e.deltaY !== 0) {
                closeStep();
                writeNote(k, startingNote(k) + (e.deltaY < 0 ? 1 : -1));
                closeStep();
            }
        }, { passive: false });
    }

    if (event.type === 'start') {
        var icon = event.icon && event.icon[0];
        if (!icon) {
            return;
        }
        var root = icon.querySelector('[data-quorvel-plugin]');
        data.ports = PLUGINS[root ? root.getAttribute('data-quorvel-plugin') : 'quorvel'] || PLUGINS.quorvel;
        data.ranges = {};
        var ranges = icon.querySelectorAll('[data-quorvel-port]');
        for (var i = 0; i < ranges.length; ++i) {
            var r = ranges[i];
            data.ranges[r.getAttribute('data-quorvel-port')] = {
                min: parseFloat(r.getAttribute('data-quorvel-minimum')),
                max: parseFloat(r.getAttribute('data-quorvel-maximum')),
                def: parseFloat(r.getAttribute('data-quorvel-default'))
            };
        }
        data.steps = [];
        data.notes = [];
        for (var k = 0; k < STEPS; ++k) {
            var element = icon.querySelector('[data-quorvel-step="' + k + '"]');
            data.steps.push({
                element: element,
                note: element.querySelector('[data-quorvel-note]'),
                cents: element.querySelector('[data-quorvel-cents]')
            });
            data.notes.push(clampToPort('step_' + (k + 1), NaN));
            bindStep(k);
            showStep(k);
        }
        data.position = icon.querySelector('[data-quorvel-position]');
        data.inUse = data.ports.bpm ? icon.querySelector('[data-quorvel-in-use]') : null;
        data.bpm = NaN;
        data.sync = data.ranges[data.ports.sync] ? data.ranges[data.ports.sync].def : NaN;
        data.tempo = data.ranges[data.ports.tempo] ? data.ranges[data.ports.tempo].def : NaN;
        data.history = { undo: [], redo: [], open: false };
        data.seed = (Date.now() % 4294967296) >>> 0 || 1;
        data.toolsStatus = icon.querySelector('[data-quorvel-tools-status]');
        var tools = icon.querySelectorAll('[data-quorvel-tool]');
        for (var t = 0; t < tools.length; ++t) {
            bindTool(tools[t]);
        }
        data.stepCount = STEPS;
        data.current = 0;
        data.ready = true;
        var ports = event.ports || [];
        for (var p = 0; p < ports.length; ++p) {
            if (ports[p]) {
                apply(ports[p].symbol, ports[p].value);
            }
        }
        showPattern();
        showTempo();
    } else if (event.type === 'change' && data.ready) {
        apply(event.symbol, event.value);
    }
}
