function (event, funcs) {
    // MOD's web UI calls this with 'start' once the pedal is drawn and with
    // 'change' for every control that changes and for the monitored outputs.
    // It shows the steps' notes, dims the steps beyond the step count and
    // lights the current step; a drag or the wheel on a step changes its note
    // by semitones.  Quorvel MIDI's pedal shows the tempo in use besides.
    // Whatever value comes, it throws nothing.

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

    // A note set on the pedal: shown at once, and sent to the plug-in.
    function writeNote(k, value) {
        var symbol = 'step_' + (k + 1);
        var v = clampToPort(symbol, value);
        if (v === data.notes[k]) {
            return;
        }
        data.notes[k] = v;
        showStep(k);
        funcs.set_port_value(symbol, v);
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
            }
        };
        element.addEventListener('pointerup', end);
        element.addEventListener('pointercancel', end);
        element.addEventListener('wheel', function (e) {
            e.preventDefault();
            e.stopPropagation();
            if (e.deltaY !== 0) {
                writeNote(k, startingNote(k) + (e.deltaY < 0 ? 1 : -1));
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
