// Pictures compared by their pixels, as a user would see them: read from
// PNG (8 bits a channel, not interlaced, as Chromium and cairo write them),
// each pixel laid over a middle grey, so that a change of transparency
// counts as a change of colour.
'use strict';

const fs = require('fs');
const zlib = require('zlib');

function decodePng(bytes, name) {
    const fail = (why) => { throw new Error((name || 'picture') + ': ' + why); };
    if (bytes.length < 33 || bytes.toString('latin1', 1, 4) !== 'PNG') {
        fail('no PNG');
    }
    let width = 0, height = 0, channels = 0;
    const data = [];
    for (let at = 8; at + 8 <= bytes.length;) {
        const length = bytes.readUInt32BE(at), type = bytes.toString('latin1', at + 4, at + 8);
        const body = bytes.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            const depth = body[8], colour = body[9], interlace = body[12];
            channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[colour];
            if (depth !== 8 || !channels || interlace !== 0) {
                fail('a PNG of ' + depth + ' bits, colour type ' + colour + (interlace ? ', interlaced' : '') +
                    ': only 8-bit grey, RGB or RGBA, not interlaced, is read');
            }
        } else if (type === 'IDAT') {
            data.push(body);
        } else if (type === 'IEND') {
            break;
        }
        at += 12 + length;
    }
    const raw = zlib.inflateSync(Buffer.concat(data));
    const stride = width * channels;
    if (raw.length < height * (stride + 1)) {
        fail('its pixel data is short');
    }
    // Undo each row's filter (none, sub, up, average, Paeth).
    const pixels = Buffer.alloc(height * stride);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        const out = y * stride;
        for (let i = 0; i < stride; ++i) {
            const a = i >= channels ? pixels[out + i - channels] : 0;
            const b = y > 0 ? pixels[out - stride + i] : 0;
            const c = i >= channels && y > 0 ? pixels[out - stride + i - channels] : 0;
            let p;
            if (filter === 0) {
                p = 0;
            } else if (filter === 1) {
                p = a;
            } else if (filter === 2) {
                p = b;
            } else if (filter === 3) {
                p = (a + b) >> 1;
            } else if (filter === 4) {
                const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
                p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            } else {
                fail('row ' + y + ' has the unknown filter ' + filter);
            }
            pixels[out + i] = (row[i] + p) & 0xff;
        }
    }
    // RGB over a middle grey, whatever the PNG held.
    const rgb = new Uint8Array(width * height * 3);
    for (let k = 0; k < width * height; ++k) {
        const px = pixels.subarray(k * channels, (k + 1) * channels);
        const grey = channels <= 2;
        const alpha = channels === 2 ? px[1] : channels === 4 ? px[3] : 255;
        for (let ch = 0; ch < 3; ++ch) {
            const v = grey ? px[0] : px[ch];
            rgb[k * 3 + ch] = Math.round((v * alpha + 128 * (255 - alpha)) / 255);
        }
    }
    return { width, height, rgb };
}

function readPng(file) {
    return decodePng(fs.readFileSync(file), file);
}

// How two pictures of the same size differ: the pixels whose colour differs
// by more than `level` in a channel (0..255), and the largest difference.
function difference(a, b, level) {
    if (a.width !== b.width || a.height !== b.height) {
        return { sameSize: false, pixels: a.width * a.height, share: 1, largest: 255 };
    }
    let pixels = 0, largest = 0;
    for (let k = 0; k < a.width * a.height; ++k) {
        let d = 0;
        for (let ch = 0; ch < 3; ++ch) {
            d = Math.max(d, Math.abs(a.rgb[k * 3 + ch] - b.rgb[k * 3 + ch]));
        }
        largest = Math.max(largest, d);
        if (d > level) {
            ++pixels;
        }
    }
    return { sameSize: true, pixels, share: pixels / (a.width * a.height), largest };
}

module.exports = { decodePng, readPng, difference };
