function (event, funcs) {
    // MOD's web UI calls this with 'start' once the pedal is drawn and with
    // 'change' for every control that changes and for the monitored outputs.
    // It shows the steps' notes, dims the steps beyond the step count and
    // lights the current step; a drag or the wheel on a step changes its note
    // by semitones.  Quorvel MIDI's pedal shows the tempo in use besides, and
    // each step's lanes (trig, velocity, condition, ratchet) on the step,
    // each edited by a tap or a drag on its own part of the step, and how far
    // the keyboard moves the notes now (its transposition output), in
    // semitones or in degrees of the scale.
    // The row of tools under the steps undoes and redoes the pedal's own
    // changes, and shifts, reverses or randomises the active steps: a shift
    // or a reverse moves each step's lanes with its note, a random changes
    // the notes alone.
    // Whatever value comes, it throws nothing.

    // ---- Pattern moves: begin ---------------------------------------------
    // The moves on a whole pattern, as the desktop UI makes them (its
    // ui/moves.cpp), held to the same table of cases
    // (tests/data/pattern_moves.txt).  Plain functions of the notes (sixteen
    // numbers in 0..127) and the step count, returning new notes; the tests
    // run this section on its own.  A shift and a reverse only put values in
    // other places, so the pedal moves each of a step's lanes by the same
    // function as its note, and they stay together.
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
        'quorvel-midi': { count: 'step_count', current: 'current_step', bpm: 'bpm', sync: 'sync', tempo: 'tempo', fill: 'fill', clock: 'clock',
                          keyboard: ['transposition', 'transpose', 'root', 'scale'] }
    };
    var STEPS = 16;
    var PIXELS_PER_SEMITONE = 6;
    var PIXELS_PER_CHOICE = 10;  // a drag on a lane's list: trig, condition, ratchet
    var MOVED_PIXELS = 4;        // a touch that moves less is a tap
    var RATCHET_TICK_PIXELS = 7; // the stylesheet's ticks repeat every 7 pixels
    // Quorvel MIDI's lanes, by the prefix of their ports' symbols, and what a
    // step shows of each value: the trig by word (a tie or a slide by a
    // joiner to the step before besides), the condition by the short label
    // of the plug-in's condition table, the ratchet by ticks.
    var TRIGS = ['', 'rest', 'tie', 'slide'];
    var CONDITIONS = ['', '90%', '75%', '50%', '25%', '10%', '1st', '!1st', '1:2', '2:2',
        '1:3', '2:3', '3:3', '1:4', '2:4', '3:4', '4:4', 'FILL', '!FILL'];
    var LANE_NAMES = ['trig', 'velocity', 'condition', 'ratchet'];
    var LANE_PATTERN = /^(trig|velocity|condition|ratchet)_([1-9]|1[0-6])$/;
    var CONDITION_FILL = 17, CONDITION_NOT_FILL = 18;
    // Note names as quorvel-render and the desktop UI give them: C4 is 60,
    // sharps for the black keys, a value between semitones named by its
    // nearest note and the distance in cents, shown as "D4" over "+50" and a
    // cent sign.
    var NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
    var NAME_LIMIT = 1e6;  // beyond it a value names no note
    // The scales of the plug-in's scale port, by value (notes/scales.h):
    // the semitones above the root of each one's notes.
    var SCALES = [
        [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11],  // Chromatic
        [0, 2, 4, 5, 7, 9, 11],                    // Major
        [0, 2, 3, 5, 7, 8, 10],                    // Natural minor
        [0, 2, 3, 5, 7, 8, 11],                    // Harmonic minor
        [0, 2, 3, 5, 7, 9, 11],                    // Melodic minor
        [0, 2, 3, 5, 7, 9, 10],                    // Dorian
        [0, 2, 4, 7, 9],                           // Major pentatonic
        [0, 3, 5, 7, 10],                          // Minor pentatonic
        [0, 3, 5, 6, 7, 10]                        // Blues
    ];
    var TRANSPOSE_CHROMATIC = 1, TRANSPOSE_IN_SCALE = 2;
    var TRANSPOSITION_LIMIT = 127;  // the output's range either way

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

    // A value as the pedal writes it to a port: in its range, and for a lane
    // (an integer port) a whole number.
    function portValue(symbol, value) {
        return clampToPort(symbol, LANE_PATTERN.test(symbol) ? roundEven(value) : value);
    }

    function showStep(k) {
        var step = data.steps[k];
        var value = data.notes[k];
        step.note.textContent = nearestName(value);
        step.cents.textContent = centsText(value);
    }

    // A lane's value as the plug-in takes it: a whole number in the port's
    // range, its default for a value that is no number.
    function laneValue(symbol) {
        var v = toNumber(data.lanes[symbol]);
        return portValue(symbol, isFinite(v) ? v : NaN);
    }

    function mark(element, name, on) {
        if (on) {
            element.setAttribute(name, '');
        } else {
            element.removeAttribute(name);
        }
    }

    // What a step shows of its lanes: a rest empty, a tie or a slide joined
    // to the step before, an accent as a bar as long as its velocity, the
    // condition's short label, a tick for each note of a ratchet.
    function showLanes(k) {
        var step = data.steps[k];
        if (!step.lanes) {
            return;
        }
        var n = k + 1;
        var trig = laneValue('trig_' + n);
        var velocity = laneValue('velocity_' + n);
        var condition = laneValue('condition_' + n);
        var ratchet = laneValue('ratchet_' + n);
        step.element.setAttribute('data-quorvel-trig', TRIGS[trig] || 'play');
        step.lanes.trig.textContent = TRIGS[trig] || '';
        mark(step.element, 'data-quorvel-accent', velocity > 0);
        step.lanes.velocity.style.width = (100 * velocity / 127).toFixed(1) + '%';
        step.lanes.velocity.parentNode.setAttribute('title', 'Velocity ' + n + ': ' +
            (velocity > 0 ? velocity : 'the velocity control\'s') +
            '. Touch the bar where the velocity goes; off its left end for the velocity control\'s');
        step.lanes.condition.textContent = CONDITIONS[condition] || '';
        // A step that the fill switch keeps silent as it stands.
        mark(step.element, 'data-quorvel-unfilled',
            condition === (data.fill ? CONDITION_NOT_FILL : CONDITION_FILL));
        step.lanes.ratchet.style.width = (ratchet > 1 ? ratchet * RATCHET_TICK_PIXELS : 0) + 'px';
        step.lanes.ratchet.parentNode.setAttribute('title', 'Ratchet ' + n + ': ' + ratchet +
            (ratchet === 1 ? ' note' : ' notes') + ' in the step. Tap for one more (up to 4), or drag up or down');
    }

    // A whole-numbered control as the plug-in takes it: in its range, its
    // default for a value that is no number, then the nearer whole number
    // (a half going up).
    function wholeOf(symbol, raw) {
        return Math.floor(clampToPort(symbol, toNumber(raw)) + 0.5);
    }

    // The degrees of `scale` from its root to `semitones` above it (below,
    // for a negative): the scale's notes on the way, the last counted and
    // the root not.  A note off the scale counts as the scale's next one
    // towards the root; the plug-in's transposition In scale is on it.
    function degreesOf(scale, semitones) {
        var notes = SCALES[scale] || SCALES[0];
        var count = 0;
        for (var k = Math.min(semitones, 0); k <= Math.max(semitones, 0); ++k) {
            if (k !== 0 && notes.indexOf(((k % 12) + 12) % 12) >= 0) {
                ++count;
            }
        }
        return semitones < 0 ? -count : count;
    }

    function signed(n) {
        return (n > 0 ? '+' : '\u2212') + Math.abs(n);  // a minus sign, as the octave's buttons have
    }

    function counted(n, unit) {
        return Math.abs(n) + ' ' + unit + (Math.abs(n) === 1 ? '' : 's');
    }

    // The transposition now: "+5" by semitones for Chromatic, "+2 degrees"
    // for In scale, "0" with no key, nothing while Transpose is off or for
    // a value that is no number; the whole story in its tooltip.
    function showTransposition() {
        var shown = data.moved;
        if (!shown) {
            return;
        }
        var k = data.keyboard;
        var mode = wholeOf('transpose', k.transpose);
        var t = toNumber(k.transposition);
        var text = '', more = 'Transpose is off: the keys pass through';
        if (mode !== 0 && !isFinite(t)) {
            more = 'How far the keys move the notes now';
        } else if (mode !== 0) {
            var semitones = Math.round(Math.min(TRANSPOSITION_LIMIT, Math.max(-TRANSPOSITION_LIMIT, t)));
            var way = semitones > 0 ? ' up' : ' down';
            if (mode === TRANSPOSE_IN_SCALE) {
                var root = NAMES[wholeOf('root', k.root)] || NAMES[0];
                var degrees = degreesOf(wholeOf('scale', k.scale), semitones);
                text = degrees === 0 ? '0' : signed(degrees) + (Math.abs(degrees) === 1 ? ' degree' : ' degrees');
                more = degrees === 0 ? 'The notes play as written' : 'The keys move the notes ' +
                    counted(degrees, 'degree') + way + ' the scale on ' + root + ' (its root ' +
                    counted(semitones, 'semitone') + ')';
            } else {
                text = semitones === 0 ? '0' : signed(semitones);
                more = semitones === 0 ? 'The notes play as written'
                    : 'The keys move the notes ' + counted(semitones, 'semitone') + way;
            }
        }
        shown.textContent = text;
        shown.setAttribute('title', more);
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
    // host's while synced to it and other than the plug-in's own tempo, and
    // as its own where its clock output says that the host gives no tempo.
    var NO_HOST_TEMPO = 2;
    function showTempo() {
        if (!data.inUse) {
            return;
        }
        var bpm = data.bpm;
        var known = isFinite(bpm) && bpm > 0;
        var synced = !isFinite(data.sync) || roundEven(data.sync) === 0;
        var own = known && synced && data.clock === NO_HOST_TEMPO;
        data.inUse.textContent = (own ? 'own ' : '') +
            (known ? String(Math.round(bpm * 100) / 100) : '\u2013') + ' BPM';
        data.inUse.title = own ? 'The transport gives no tempo: the plug-in\'s own is in use'
                               : 'The tempo in use: MOD\'s, while synced to its transport';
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
        if (ports.bpm && (symbol === ports.bpm || symbol === ports.sync || symbol === ports.tempo ||
                          symbol === ports.clock)) {
            data[symbol === ports.bpm ? 'bpm' : symbol === ports.sync ? 'sync'
                 : symbol === ports.clock ? 'clock' : 'tempo'] = value;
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
        } else if (ports.keyboard && ports.keyboard.indexOf(symbol) >= 0) {
            data.keyboard[symbol] = value;
            showTransposition();
        } else if (ports.fill && symbol === ports.fill) {
            data.fill = value > 0;  // a toggle: above zero is on, as LV2 has it
            for (var s = 0; s < STEPS; ++s) {
                showLanes(s);
            }
        } else if (data.lanes && typeof symbol === 'string' && LANE_PATTERN.test(symbol)) {
            data.lanes[symbol] = value;
            showLanes(parseInt(LANE_PATTERN.exec(symbol)[2], 10) - 1);
        }
    }

    // The value a step's port holds as the pedal knows it: a note, or a lane.
    function held(symbol) {
        return symbol.lastIndexOf('step_', 0) === 0 ? data.notes[parseInt(symbol.slice(5), 10) - 1]
            : data.lanes[symbol];
    }

    // A step's note or lane set on the pedal: shown at once, and sent to the
    // plug-in, held to the port's range.
    function send(symbol, value) {
        var v = portValue(symbol, value);
        if (v === held(symbol)) {
            return;
        }
        var m = LANE_PATTERN.exec(symbol);
        if (m) {
            data.lanes[symbol] = v;
            showLanes(parseInt(m[2], 10) - 1);
        } else {
            var k = parseInt(symbol.slice(5), 10) - 1;
            data.notes[k] = v;
            showStep(k);
        }
        funcs.set_port_value(symbol, v);
    }

    // A value set by a gesture, which undo can take back.
    function write(symbol, value) {
        var v = portValue(symbol, value);
        var before = held(symbol);
        if (v !== before) {
            record(symbol, before, v);
            send(symbol, v);
        }
    }

    function writeNote(k, value) {
        write('step_' + (k + 1), value);
    }

    // ---- Undo and redo ------------------------------------------------------
    // The pedal's own changes to the steps' notes and lanes, one step for
    // each gesture (a drag, a tap, a notch of the wheel, a tool: a shift's
    // notes and lanes together), the last HISTORY_DEPTH of them.
    // The host's changes (a preset, MOD's own controls, another UI) are not
    // undone, and never mixed with the pedal's into a pattern that nobody
    // made: a step travels whole, and only while the pattern (every step's
    // note and lanes, as the plug-in takes them) is the one it left.  Once
    // the host has changed any of it, the steps that would travel are
    // dropped, since each was made on top of the next: a host's write of an
    // unchanged value cannot be seen, so no step can be trusted then.  The
    // desktop UI keeps the same rule for the pattern.
    var HISTORY_DEPTH = 100;

    // The pattern as the pedal knows it, by symbol.
    function patternNow() {
        var p = {};
        for (var k = 0; k < STEPS; ++k) {
            p['step_' + (k + 1)] = data.notes[k];
        }
        for (var symbol in data.lanes) {
            p[symbol] = data.lanes[symbol];
        }
        return p;
    }

    // Whether the pattern now is the one a step left, as the plug-in takes
    // each value.
    function patternLeft(step) {
        var left = Object.assign({}, step.base);
        step.changes.forEach(function (c) { left[c.symbol] = c.to; });
        var now = patternNow();
        for (var symbol in now) {
            if (portValue(symbol, toNumber(now[symbol])) !== portValue(symbol, toNumber(left[symbol]))) {
                return false;
            }
        }
        return true;
    }

    function record(symbol, before, after) {
        var h = data.history;
        if (!h.open) {
            h.open = true;
            h.undo.push({ label: '', changes: [], base: patternNow() });
            h.redo = [];
        }
        var changes = h.undo[h.undo.length - 1].changes;
        for (var i = 0; i < changes.length; ++i) {
            if (changes[i].symbol === symbol) {
                changes[i].to = after;
                return;
            }
        }
        changes.push({ symbol: symbol, from: before, to: after });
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
        return changes.length === 1 ? changes[0].symbol.replace('_', ' ') : changes.length + ' changes';
    }

    // The last step of `from` travelled to `to`: { label } when it did,
    // { dropped: the steps dropped } when it could not.
    function travel(from, to) {
        closeStep();
        if (from.length === 0) {
            return { dropped: 0 };
        }
        if (!patternLeft(from[from.length - 1])) {
            var dropped = from.length;
            from.length = 0;
            return { dropped: dropped };
        }
        var step = from.pop();
        var back = { label: step.label, changes: [], base: patternNow() };
        for (var i = step.changes.length - 1; i >= 0; --i) {
            var c = step.changes[i];
            var v = portValue(c.symbol, c.from);
            send(c.symbol, v);
            back.changes.push({ symbol: c.symbol, from: c.to, to: v });
        }
        to.push(back);
        return { label: step.label || describe(step.changes) };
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
            var way = name === 'undo' ? 'Undo' : 'Redo';
            if (done.dropped > 0) {
                var steps = done.dropped + (done.dropped === 1 ? ' step' : ' steps');
                say(way + ' dropped ' + steps, way + ' dropped ' + steps +
                    ': the host changed the pattern since. Nothing to ' + name);
            } else if (!done.label) {
                say('Nothing to ' + name);
            } else {
                var what = name === 'undo' ? 'Undone' : 'Redone';
                say(what, what + ': ' + done.label);
            }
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
        // A shift or a reverse carries each step's lanes with its note, by
        // their whole values as the plug-in takes them; a random leaves them.
        var lanesOut = {};
        if (name !== 'randomise' && data.lanes) {
            LANE_NAMES.forEach(function (lane) {
                if (data.lanes[lane + '_1'] === undefined) {
                    return;
                }
                var values = [];
                for (var i = 0; i < STEPS; ++i) {
                    values.push(laneValue(lane + '_' + (i + 1)));
                }
                lanesOut[lane] = moves[name](values, data.stepCount);
            });
            if (Object.keys(lanesOut).length > 0) {
                more += ': steps 1 to ' + data.stepCount + ', each note with its lanes';
            }
        }
        // Step by step, a note with its lanes, all one step for undo.
        for (var j = 0; j < STEPS; ++j) {
            writeNote(j, out[j]);
            for (var lane in lanesOut) {
                var symbol = lane + '_' + (j + 1);
                if (lanesOut[lane][j] !== laneValue(symbol)) {
                    write(symbol, lanesOut[lane][j]);
                }
            }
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

    // A gesture on one of a step's lanes.  On a list (trig, condition,
    // ratchet) a tap takes the next value, after the last the first; a drag
    // up or down walks the list, PIXELS_PER_CHOICE a value, and stops at its
    // ends; a notch of the wheel moves one.  On the velocity bar the value
    // follows where the pointer is along it, 0 (the velocity control's) off
    // its left end and 127 at its right.  Each gesture is one undo step.
    function laneGesture(zone, symbol) {
        var velocity = symbol.lastIndexOf('velocity_', 0) === 0;
        var fromPosition = function (x) {
            var r = zone.getBoundingClientRect();
            return r.width > 0 ? Math.round(127 * (x - r.left) / r.width) : NaN;
        };
        var start = null;
        return {
            down: function (e) {
                closeStep();
                start = { x: e.clientX, y: e.clientY, from: laneValue(symbol), moved: false, id: e.pointerId };
                if (velocity) {
                    write(symbol, fromPosition(e.clientX));
                }
            },
            move: function (e) {
                if (!start || e.pointerId !== start.id) {
                    return;
                }
                if (Math.abs(e.clientY - start.y) >= MOVED_PIXELS || Math.abs(e.clientX - start.x) >= MOVED_PIXELS) {
                    start.moved = true;
                }
                if (velocity) {
                    write(symbol, fromPosition(e.clientX));
                } else if (start.moved) {
                    write(symbol, start.from + Math.trunc((start.y - e.clientY) / PIXELS_PER_CHOICE));
                }
            },
            up: function (e) {
                if (!start || e.pointerId !== start.id) {
                    return;
                }
                if (!velocity && !start.moved) {
                    var range = data.ranges[symbol];
                    var next = start.from + 1;
                    write(symbol, range && next > range.max ? range.min : next);
                }
                start = null;
                closeStep();
            },
            cancel: function () {
                start = null;
                closeStep();
            },
            wheel: function (e) {
                closeStep();
                write(symbol, laneValue(symbol) + (e.deltaY < 0 ? 1 : -1));
                closeStep();
            }
        };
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
        var lane = null;  // the lane gesture under way, if any
        var laneAt = function (target) {
            var zone = target && target.closest ? target.closest('[data-quorvel-lane]') : null;
            var gestures = data.steps[k].gestures;
            return zone && gestures ? gestures[zone.getAttribute('data-quorvel-lane')] : null;
        };
        element.addEventListener('pointerdown', function (e) {
            if (e.button !== 0) {
                return;
            }
            e.preventDefault();
            e.stopPropagation();
            lane = laneAt(e.target);
            if (lane) {
                lane.down(e);
                drag = null;
            } else {
                drag = { y: e.clientY, from: startingNote(k), id: e.pointerId };
            }
            if (element.setPointerCapture) {
                try {
                    element.setPointerCapture(e.pointerId);
                } catch (err) {
                    // A synthetic pointer cannot be captured; the drag still works.
                }
            }
        });
        element.addEventListener('pointermove', function (e) {
            if (lane) {
                e.preventDefault();
                lane.move(e);
                return;
            }
            if (!drag || e.pointerId !== drag.id) {
                return;
            }
            e.preventDefault();
            var semitones = Math.trunc((drag.y - e.clientY) / PIXELS_PER_SEMITONE);
            writeNote(k, drag.from + semitones);
        });
        var end = function (e) {
            if (lane) {
                if (e.type === 'pointercancel') {
                    lane.cancel();
                } else {
                    lane.up(e);
                }
                lane = null;
                return;
            }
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
            var over = laneAt(e.target);
            if (over && e.deltaY !== 0) {
                over.wheel(e);
            } else if (e.deltaY !== 0) {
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
        data.lanes = {};
        data.fill = false;
        for (var k = 0; k < STEPS; ++k) {
            var element = icon.querySelector('[data-quorvel-step="' + k + '"]');
            var entry = {
                element: element,
                note: element.querySelector('[data-quorvel-note]'),
                cents: element.querySelector('[data-quorvel-cents]'),
                lanes: null,
                gestures: null
            };
            var zones = element.querySelectorAll('[data-quorvel-lane]');
            if (zones.length > 0) {
                entry.lanes = {};
                entry.gestures = {};
                for (var z = 0; z < zones.length; ++z) {
                    var laneSymbol = zones[z].getAttribute('data-quorvel-lane');
                    entry.lanes[laneSymbol.split('_')[0]] = zones[z].querySelector('[data-quorvel-shown]');
                    entry.gestures[laneSymbol] = laneGesture(zones[z], laneSymbol);
                    data.lanes[laneSymbol] = clampToPort(laneSymbol, NaN);
                }
            }
            data.steps.push(entry);
            data.notes.push(clampToPort('step_' + (k + 1), NaN));
            bindStep(k);
            showStep(k);
            showLanes(k);
        }
        data.position = icon.querySelector('[data-quorvel-position]');
        data.inUse = data.ports.bpm ? icon.querySelector('[data-quorvel-in-use]') : null;
        data.bpm = NaN;
        data.clock = NaN;
        data.sync = data.ranges[data.ports.sync] ? data.ranges[data.ports.sync].def : NaN;
        data.tempo = data.ranges[data.ports.tempo] ? data.ranges[data.ports.tempo].def : NaN;
        data.moved = data.ports.keyboard ? icon.querySelector('[data-quorvel-transposition]') : null;
        data.keyboard = { transposition: 0, transpose: NaN, root: NaN, scale: NaN };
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
        showTransposition();
    } else if (event.type === 'change' && data.ready) {
        apply(event.symbol, event.value);
    }
}
