// Renders the pedal as MOD's web UI does, from what that UI hands a modgui:
// the icon template through mustache with `ns`, `cns`, the effect's data,
// brand, label and controls; the stylesheet through mustache with `ns` and
// `cns`; the script evaluated as one function and called as
// method(event, funcs) with 'start' and then 'change' events.  The values
// that MOD's widgets would show (value fields, the selected option, a
// knob's turn) are set here too, so that a picture looks as it would there,
// and a click on a list's option sets its port as MOD's widget does.
//
// window.harness is what the tests drive: render(), change(), writes (each
// set_port_value the script asked for), widgetWrites (each value a click on
// one of MOD's lists set) and errors (what the script threw).
'use strict';

window.harness = (function () {
    const harness = { writes: [], widgetWrites: [], errors: [], values: {} };
    let effect = null, method = null, icon = null, jsData = {};

    // The version part of MOD's names: builder, micro, minor and release,
    // and a time stamp for a plug-in that MOD did not build.
    const STAMP = '1700000000000';

    async function text(url) {
        const reply = await fetch(url);
        if (!reply.ok) {
            throw new Error(url + ': HTTP ' + reply.status);
        }
        return reply.text();
    }

    function inputPorts() {
        return effect.ports.control.input;
    }

    function port(symbol) {
        return inputPorts().find((p) => p.symbol === symbol);
    }

    // MOD's value format: the unit's render with %f as %.2f, %d for an
    // integer port.
    function format(p, value) {
        let f = p.units && p.units.render ? p.units.render.replace('%f', '%.2f') : '%.2f';
        if (p.properties.indexOf('integer') >= 0) {
            f = f.replace(/%\.\d+f/, '%d');
        }
        // As sprintf: "%%" is a percent sign.
        return f.replace(/%%|%d|%\.(\d+)f/g, (m, digits) => m === '%%' ? '%'
            : digits === undefined ? String(Math.trunc(value)) : Number(value).toFixed(Number(digits)));
    }

    // What MOD's widgets show for a value.
    function showWidgets(symbol, value) {
        const p = port(symbol);
        if (!p || !icon) {
            return;
        }
        icon.find('[mod-role=input-control-port][mod-port-symbol=' + symbol + ']').each(function () {
            const widget = $(this);
            if (widget.attr('mod-widget') === 'custom-select') {
                let best = null, distance = Infinity;
                widget.find('[mod-role=enumeration-option]').each(function () {
                    const d = Math.abs(parseFloat($(this).attr('mod-port-value')) - value);
                    if (d < distance) {
                        best = $(this);
                        distance = d;
                    }
                });
                widget.find('[mod-role=enumeration-option]').removeClass('selected');
                if (best) {
                    best.addClass('selected');
                    widget.find('[mod-role=input-control-value]').text(best.text());
                }
            } else {
                const turn = parseInt(widget.attr('mod-widget-rotation') || '0', 10);
                const share = (value - p.ranges.minimum) / (p.ranges.maximum - p.ranges.minimum);
                widget.css('transform', 'rotate(' + (share * turn - turn / 2) + 'deg)');
            }
        });
        // A value named by a scale point shows its label, as MOD's value
        // fields do ("Omni" for a key channel of 0).
        const point = (p.scalePoints || []).find((s) => format(p, s.value) === format(p, value));
        icon.find('[mod-role=input-control-value][mod-port-symbol=' + symbol + ']').each(function () {
            if ($(this).closest('[mod-widget=custom-select]').length === 0) {
                $(this).text(point ? point.label : format(p, value));
            }
        });
    }

    function call(event) {
        event.api_version = 3;
        event.data = jsData;
        event.icon = icon;
        event.settings = $('<div class="mod-settings">');
        try {
            method(event, funcs);
        } catch (err) {
            harness.errors.push(event.type + ' ' + (event.symbol || '') + ': ' + String(err));
        }
    }

    const funcs = {
        set_port_value(symbol, value) {
            if (isNaN(value)) {
                throw new Error('Invalid NaN value for ' + symbol);  // as MOD's UI refuses it
            }
            harness.writes.push({ symbol: symbol, value: value });
            harness.values[symbol] = value;
            showWidgets(symbol, value);
        },
        patch_get() {},
        patch_set() {},
        get_custom_resource_filename(name) {
            return '/effect/file/custom?filename=' + name;
        },
        get_port_index_for_symbol(symbol) {
            const p = inputPorts().concat(effect.ports.control.output).find((q) => q.symbol === symbol);
            return p ? p.index : -1;
        },
        get_port_symbol_for_index(index) {
            const p = inputPorts().concat(effect.ports.control.output).find((q) => q.index === index);
            return p ? p.symbol : null;
        },
    };

    // starting: values for the 'start' event in place of the defaults.
    harness.render = async function (starting) {
        effect = await (await fetch('/effect.json')).json();
        const gui = effect.gui;
        const [template, css, js] = await Promise.all(
            [gui.iconTemplate, gui.stylesheet, gui.javascript].map((f) => text('/gui/' + f)));

        const version = [effect.builder, effect.microVersion, effect.minorVersion, effect.release].join('_') +
            '_' + STAMP;
        const escaped = escape(effect.uri);
        const ns = '?uri=' + escaped + '&v=' + version;
        const cns = '_' + escaped.split('/').join('_').split('%').join('_').split('.').join('_') + version;
        harness.cns = cns;
        $('<style type="text/css" id="pedal-stylesheet">').text(Mustache.render(css, { ns: ns, cns: cns })).appendTo($('head'));

        for (const p of inputPorts()) {
            p.enumeration = p.properties.indexOf('enumeration') >= 0;
            p.integer = p.properties.indexOf('integer') >= 0;
            p.logarithmic = p.properties.indexOf('logarithmic') >= 0;
            p.toggled = p.properties.indexOf('toggled') >= 0;
            p.trigger = p.properties.indexOf('trigger') >= 0;
            p.steps = p.ranges.maximum - p.ranges.minimum + 1;
        }
        const controls = gui.ports.map((c) => {
            const p = port(c.symbol) || {};
            return Object.assign({}, c, { comment: p.comment, scalePoints: p.scalePoints });
        });
        const data = { effect: effect, ns: ns, cns: cns, brand: gui.brand, label: gui.label, controls: controls };
        icon = $('<div class="mod-pedal">').html(Mustache.render(template, data));
        $('#stage').append(icon);
        icon.find('[mod-role=bypass-light]').addClass('on');
        icon.find('[mod-role=bypass]').addClass('off');
        // MOD's custom-select: a click on it opens or closes its list; a
        // click on an option sets the port to the option's value, shows it on
        // the widgets and tells the script, as a change from the host would.
        icon.find('[mod-widget=custom-select]').each(function () {
            const widget = $(this), symbol = widget.attr('mod-port-symbol');
            widget.on('click', () => widget.find('.mod-enumerated-list').toggle());
            widget.find('[mod-role=enumeration-option]').on('click', function () {
                const value = parseFloat($(this).attr('mod-port-value'));
                if (value !== harness.values[symbol]) {
                    harness.widgetWrites.push({ symbol: symbol, value: value });
                    harness.change(symbol, value);
                }
            });
        });
        icon.find('[mod-role=input-cv-port]').addClass('mod-cv-input');
        icon.find('[mod-role=output-cv-port]').addClass('mod-cv-output');

        try {
            eval('method = ' + js);  // as MOD's UI loads a modgui's script
        } catch (err) {
            harness.errors.push('eval: ' + String(err));
            return;
        }

        const given = (p) => starting && p.symbol in starting ? starting[p.symbol]
            : p.ranges.default !== undefined ? p.ranges.default : p.ranges.minimum;
        const ports = [{ symbol: ':bypass', value: 0 }];
        for (const p of inputPorts()) {
            const value = given(p);
            harness.values[p.symbol] = value;
            ports.push({ symbol: p.symbol, value: value });
            if (typeof value === 'number' && !isNaN(value)) {
                showWidgets(p.symbol, value);
            }
        }
        for (const p of effect.ports.control.output) {
            ports.push({ symbol: p.symbol, value: given(p) });
        }
        call({ type: 'start', parameters: [], ports: ports });
    };

    // A value from the host, as MOD's UI passes it on.
    harness.change = function (symbol, value) {
        if (port(symbol) && typeof value === 'number' && !isNaN(value)) {
            harness.values[symbol] = value;
            showWidgets(symbol, value);
        }
        call({ type: 'change', symbol: symbol, value: value });
    };

    // The pedal's own element, whose size MOD's UI gives the icon.
    harness.pedal = function () {
        return icon.children()[0];
    };

    return harness;
})();
