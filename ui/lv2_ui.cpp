// LV2 glue for the UI: the descriptor, pugl's window and events, the
// clipboard.  Everything the UI decides is in the model; this file only
// carries events in and port writes, redraws and clipboard text out.

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "model.h"
#include "painter.h"
// pugl is C; this copy of its headers leaves the C linkage to the includer.
extern "C" {
#include "pugl/cairo.h"
#include "pugl/pugl.h"
#include "pugl/stub.h"
}

namespace quorvel::ui {
namespace {

constexpr double paste_timeout = 1.0;  // seconds to wait for the clipboard's owner

struct Ui {
    // Each window randomises differently: the first seed is taken from the
    // clock (the status line shows every seed used, so a result can be told).
    explicit Ui(const PluginPorts& ports) : model(ports) {
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        model.set_seed(static_cast<uint32_t>(static_cast<uint64_t>(ticks) ^ (static_cast<uint64_t>(ticks) >> 32)));
    }

    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Resize* host_resize = nullptr;
    PuglWorld* world = nullptr;
    PuglView* view = nullptr;
    Model model;
    bool closed = false;
    // The window is drawn into an image, and the image put on the window
    // with Xlib where the window's pixels are laid out as the image's are
    // (any 24-bit true-colour visual).  cairo's X surfaces keep state for
    // the display that outlives it, a leak on every open; they are used only
    // for other visuals, with pugl's cairo backend.
    cairo_surface_t* canvas = nullptr;
    // The window's visual where the image goes to it with XPutImage, else
    // null; found once, when the window is made.
    Visual* direct_visual = nullptr;
    unsigned direct_depth = 0;
    bool drawn = false;   // the canvas holds a drawing of the model
    GC gc = nullptr;
    double paste_asked = -1;  // when a paste was asked for, while it is awaited
};

unsigned mods_of(const PuglMods state) {
    unsigned m = mod_none;
    if (state & PUGL_MOD_SHIFT) m |= mod_shift;
    if (state & PUGL_MOD_CTRL) m |= mod_ctrl;
    if (state & PUGL_MOD_ALT) m |= mod_alt;
    return m;
}

Key key_of(const PuglKeyEvent& e) {
    const bool ctrl = (e.state & PUGL_MOD_CTRL) != 0;
    switch (e.key) {
    case PUGL_KEY_LEFT: return Key::left;
    case PUGL_KEY_RIGHT: return Key::right;
    case PUGL_KEY_UP: return Key::up;
    case PUGL_KEY_DOWN: return Key::down;
    case PUGL_KEY_PAGE_UP: return Key::page_up;
    case PUGL_KEY_PAGE_DOWN: return Key::page_down;
    case PUGL_KEY_HOME: return Key::home;
    case PUGL_KEY_END: return Key::end;
    case '\r':
    case '\n': return Key::enter;
    case PUGL_KEY_ESCAPE: return Key::escape;
    case PUGL_KEY_BACKSPACE: return Key::backspace;
    case ' ': return ctrl ? Key::other : Key::space;
    case 'e': return ctrl ? Key::record : Key::other;
    case 'c': return ctrl ? Key::copy : Key::other;
    case 'v': return ctrl ? Key::paste : Key::other;
    case 'z': return !ctrl ? Key::other : (e.state & PUGL_MOD_SHIFT) ? Key::redo : Key::undo;
    case 'y': return ctrl ? Key::redo : Key::other;
    case 'r': return ctrl ? Key::reverse : Key::other;
    case 'd': return ctrl ? Key::randomise : Key::other;
    case 'm': return ctrl ? Key::mutate : Key::other;
    default: return Key::other;
    }
}

// Hands on what the model asked for: port writes, the clipboard, a redraw.
void flush(Ui& ui) {
    for (const Write& w : ui.model.take_writes()) {
        const float v = w.value;
        ui.write(ui.controller, w.port, sizeof v, 0, &v);
    }
    std::string text;
    if (ui.model.take_copy(text)) {
        puglSetClipboard(ui.view, "UTF8_STRING", text.data(), text.size());
    }
    if (ui.model.take_paste_request()) {
        ui.paste_asked = puglGetTime(ui.world);
        puglPaste(ui.view);
    }
    if (ui.model.dirty()) {
        puglPostRedisplay(ui.view);
    }
}

// The window's visual if its pixels are the image's: 32 bits each, red,
// green, blue from the high byte down, as pugl's visual for the window has
// them; otherwise null.
Visual* find_direct_visual(Display* display, unsigned& depth) {
    XVisualInfo pattern{};
    pattern.screen = DefaultScreen(display);
    int n = 0;
    XVisualInfo* vi = XGetVisualInfo(display, VisualScreenMask, &pattern, &n);
    if (vi == nullptr) {
        return nullptr;
    }
    // pugl makes its window with the first of the screen's visuals.
    const bool ok = n > 0 && vi[0].c_class == TrueColor && (vi[0].depth == 24 || vi[0].depth == 32) &&
                    vi[0].red_mask == 0xff0000 && vi[0].green_mask == 0xff00 && vi[0].blue_mask == 0xff;
    Visual* const visual = n > 0 ? vi[0].visual : nullptr;
    const int d = n > 0 ? vi[0].depth : 0;
    XFree(vi);
    int formats = 0;
    XPixmapFormatValues* f = XListPixmapFormats(display, &formats);
    bool bits = false;
    for (int i = 0; f && i < formats; ++i) {
        bits = bits || (f[i].depth == d && f[i].bits_per_pixel == 32);
    }
    if (f) {
        XFree(f);
    }
    if (!ok || !bits) {
        return nullptr;
    }
    depth = static_cast<unsigned>(d);
    return visual;
}

void draw(Ui& ui, const PuglExposeEvent& expose) {
    const Layout& l = ui.model.layout();
    if (!ui.canvas || cairo_image_surface_get_width(ui.canvas) != l.width ||
        cairo_image_surface_get_height(ui.canvas) != l.height) {
        if (ui.canvas) {
            cairo_surface_destroy(ui.canvas);
        }
        ui.canvas = cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
    }
    if (cairo_surface_status(ui.canvas) != CAIRO_STATUS_SUCCESS) {
        return;  // out of memory: nothing drawn, and the next expose tries again
    }
    if (ui.model.dirty() || !ui.drawn) {
        cairo_t* image = cairo_create(ui.canvas);
        paint(image, ui.model);
        cairo_destroy(image);
        cairo_surface_flush(ui.canvas);
        ui.model.clear_dirty();
        ui.drawn = true;
    }
    if (!ui.direct_visual) {
        if (auto* cr = static_cast<cairo_t*>(puglGetContext(ui.view))) {
            cairo_set_source_surface(cr, ui.canvas, 0, 0);
            cairo_paint(cr);
        }
        return;
    }
    auto* display = static_cast<Display*>(puglGetNativeWorld(ui.world));
    const auto window = static_cast<Window>(puglGetNativeView(ui.view));
    if (!ui.gc) {
        ui.gc = XCreateGC(display, window, 0, nullptr);
    }
    // Only the part exposed, within the image.
    const int x0 = std::clamp(static_cast<int>(expose.x), 0, l.width);
    const int y0 = std::clamp(static_cast<int>(expose.y), 0, l.height);
    const int x1 = std::clamp(static_cast<int>(expose.x) + static_cast<int>(expose.width), x0, l.width);
    const int y1 = std::clamp(static_cast<int>(expose.y) + static_cast<int>(expose.height), y0, l.height);
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    XImage* image = XCreateImage(display, ui.direct_visual, ui.direct_depth, ZPixmap, 0,
                                 reinterpret_cast<char*>(cairo_image_surface_get_data(ui.canvas)),
                                 static_cast<unsigned>(l.width), static_cast<unsigned>(l.height), 32,
                                 cairo_image_surface_get_stride(ui.canvas));
    if (image == nullptr) {
        return;
    }
    // cairo's pixels are 32-bit words in this machine's byte order; Xlib
    // swaps them for a server of the other order.
    image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    XPutImage(display, window, ui.gc, image, x0, y0, x0, y0, static_cast<unsigned>(x1 - x0),
              static_cast<unsigned>(y1 - y0));
    image->data = nullptr;  // the canvas's, not Xlib's to free
    XDestroyImage(image);
    XFlush(display);
}

PuglStatus on_event(PuglView* view, const PuglEvent* event) {
    Ui& ui = *static_cast<Ui*>(puglGetHandle(view));
    Model& m = ui.model;
    switch (event->type) {
    case PUGL_CONFIGURE:
        m.set_size(static_cast<int>(event->configure.width), static_cast<int>(event->configure.height));
        break;
    case PUGL_EXPOSE:
        draw(ui, event->expose);
        return PUGL_SUCCESS;
    case PUGL_BUTTON_PRESS:
        puglGrabFocus(view);
        if (event->button.button == 0) {
            m.press(event->button.x, event->button.y, mods_of(event->button.state), event->button.time);
        }
        break;
    case PUGL_BUTTON_RELEASE:
        if (event->button.button == 0) {
            m.release(event->button.x, event->button.y, mods_of(event->button.state));
        }
        break;
    case PUGL_MOTION: m.motion(event->motion.x, event->motion.y, mods_of(event->motion.state)); break;
    case PUGL_POINTER_OUT: m.leave(); break;
    case PUGL_SCROLL: {
        const PuglScrollEvent& s = event->scroll;
        const double dy = s.direction == PUGL_SCROLL_UP     ? 1
                          : s.direction == PUGL_SCROLL_DOWN ? -1
                          : s.direction == PUGL_SCROLL_SMOOTH ? s.dy
                                                              : 0;
        m.scroll(s.x, s.y, dy, mods_of(s.state));
        break;
    }
    case PUGL_KEY_PRESS:
        if (const Key k = key_of(event->key); k != Key::other) {
            m.key(k, mods_of(event->key.state));
        }
        break;
    case PUGL_TEXT:
        if (!(event->text.state & (PUGL_MOD_CTRL | PUGL_MOD_ALT | PUGL_MOD_SUPER)) &&
            event->text.character >= 0x20 && event->text.character != 0x7f) {
            m.text(std::string(event->text.string, strnlen(event->text.string, sizeof event->text.string)));
        }
        break;
    case PUGL_DATA_OFFER: {
        const uint32_t n = puglGetNumClipboardTypes(view);
        uint32_t chosen = n;
        for (uint32_t i = 0; i < n && chosen == n; ++i) {
            const char* type = puglGetClipboardType(view, i);
            if (type && (!strcmp(type, "text/plain") || !strncmp(type, "text/plain;", 11))) {
                chosen = i;
            }
        }
        if (chosen < n) {
            puglAcceptOffer(view, &event->offer, chosen);
        } else {
            ui.paste_asked = -1;
            m.paste_failed("the clipboard holds no text");
        }
        break;
    }
    case PUGL_DATA: {
        size_t len = 0;
        const auto* data = static_cast<const char*>(puglGetClipboard(view, event->data.typeIndex, &len));
        ui.paste_asked = -1;
        if (data == nullptr) {
            m.paste_failed("the clipboard's text could not be read");
        } else {
            while (len > 0 && data[len - 1] == '\0') {
                --len;
            }
            m.paste(std::string_view(data, len));
        }
        break;
    }
    case PUGL_CLOSE:
        ui.closed = true;
        puglHide(view);
        break;
    default: break;
    }
    flush(ui);
    return PUGL_SUCCESS;
}

double host_scale_factor(const LV2_Feature* const* features, const double fallback) {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (!strcmp(features[i]->URI, LV2_URID__map)) {
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
        } else if (!strcmp(features[i]->URI, LV2_OPTIONS__options)) {
            options = static_cast<const LV2_Options_Option*>(features[i]->data);
        }
    }
    if (!map || !options) {
        return fallback;
    }
    const LV2_URID scale = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID atom_float = map->map(map->handle, LV2_ATOM__Float);
    for (const LV2_Options_Option* o = options; o->key || o->value; ++o) {
        if (o->key == scale && o->type == atom_float && o->size == sizeof(float) && o->value) {
            float f;
            std::memcpy(&f, o->value, sizeof f);
            if (f >= 0.5f && f <= 8) {  // also false for NaN
                return f;
            }
        }
    }
    return fallback;
}

void cleanup(LV2UI_Handle handle) {
    auto* ui = static_cast<Ui*>(handle);
    if (ui->gc) {
        XFreeGC(static_cast<Display*>(puglGetNativeWorld(ui->world)), ui->gc);
    }
    if (ui->canvas) {
        cairo_surface_destroy(ui->canvas);
    }
    if (ui->view) {
        puglFreeView(ui->view);
    }
    if (ui->world) {
        puglFreeWorld(ui->world);
    }
    delete ui;
}

// The plug-ins served, in the order of lv2ui_descriptor's index.
constexpr const PluginPorts* served[] = {&quorvel_ports, &quorvel_midi_ports};

LV2UI_Handle instantiate(const LV2UI_Descriptor* descriptor, const char*, const char*,
                         const LV2UI_Write_Function write, const LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (write == nullptr || widget == nullptr || descriptor == nullptr) {
        return nullptr;
    }
    const PluginPorts* ports = nullptr;
    for (const PluginPorts* p : served) {
        if (descriptor->URI && p->ui_uri == descriptor->URI) {
            ports = p;
        }
    }
    if (ports == nullptr) {
        return nullptr;
    }
    auto* ui = new (std::nothrow) Ui(*ports);
    if (ui == nullptr) {
        return nullptr;
    }
    ui->write = write;
    ui->controller = controller;
    void* parent = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (!strcmp(features[i]->URI, LV2_UI__parent)) {
            parent = features[i]->data;
        } else if (!strcmp(features[i]->URI, LV2_UI__resize)) {
            ui->host_resize = static_cast<const LV2UI_Resize*>(features[i]->data);
        }
    }

    ui->world = puglNewWorld(PUGL_MODULE, 0);
    if (ui->world == nullptr) {
        cleanup(ui);
        return nullptr;
    }
    puglSetClassName(ui->world, "Quorvel");
    ui->view = puglNewView(ui->world);
    if (ui->view == nullptr) {
        cleanup(ui);
        return nullptr;
    }
    const Size size =
        default_size(host_scale_factor(features, puglGetScaleFactor(ui->view)), ports->face);
    const Size least = minimum_size(ports->face);
    ui->direct_visual =
        find_direct_visual(static_cast<Display*>(puglGetNativeWorld(ui->world)), ui->direct_depth);
    puglSetBackend(ui->view, ui->direct_visual ? puglStubBackend() : puglCairoBackend());
    puglSetHandle(ui->view, ui);
    puglSetEventFunc(ui->view, on_event);
    puglSetViewHint(ui->view, PUGL_RESIZABLE, PUGL_TRUE);
    puglSetSizeHint(ui->view, PUGL_DEFAULT_SIZE, static_cast<PuglSpan>(size.width),
                    static_cast<PuglSpan>(size.height));
    puglSetSizeHint(ui->view, PUGL_MIN_SIZE, static_cast<PuglSpan>(least.width),
                    static_cast<PuglSpan>(least.height));
    if (parent) {
        puglSetParentWindow(ui->view, reinterpret_cast<PuglNativeView>(parent));
    } else {
        puglSetWindowTitle(ui->view, ports->name().data());
    }
    if (puglRealize(ui->view) != PUGL_SUCCESS) {
        cleanup(ui);
        return nullptr;
    }
    ui->model.set_size(size.width, size.height);
    // Embedded, the view shows inside the host's window; on its own, it is a
    // window of its own from the start (and ui:showInterface shows it again).
    puglShow(ui->view);
    if (ui->host_resize) {
        ui->host_resize->ui_resize(ui->host_resize->handle, size.width, size.height);
    }
    *widget = reinterpret_cast<LV2UI_Widget>(puglGetNativeView(ui->view));
    return ui;
}

void port_event(LV2UI_Handle handle, const uint32_t port, const uint32_t size,
                const uint32_t format, const void* buffer) {
    auto* ui = static_cast<Ui*>(handle);
    if (format != 0 || size != sizeof(float) || buffer == nullptr) {
        return;
    }
    float v;
    std::memcpy(&v, buffer, sizeof v);
    ui->model.port_event(port, v);  // marks the model dirty; idle redraws
}

int idle(LV2UI_Handle handle) {
    auto* ui = static_cast<Ui*>(handle);
    puglUpdate(ui->world, 0);
    ui->model.idle(puglGetTime(ui->world));
    if (ui->paste_asked >= 0 && puglGetTime(ui->world) - ui->paste_asked > paste_timeout) {
        ui->paste_asked = -1;
        ui->model.paste_failed("the clipboard is empty, or its owner did not answer");
    }
    flush(*ui);
    return ui->closed ? 1 : 0;
}

int show(LV2UI_Handle handle) {
    auto* ui = static_cast<Ui*>(handle);
    ui->closed = false;
    return puglShow(ui->view) == PUGL_SUCCESS ? 0 : 1;
}

int hide(LV2UI_Handle handle) {
    auto* ui = static_cast<Ui*>(handle);
    return puglHide(ui->view) == PUGL_SUCCESS ? 0 : 1;
}

const void* extension_data(const char* uri) {
    static const LV2UI_Idle_Interface idle_interface = {idle};
    static const LV2UI_Show_Interface show_interface = {show, hide};
    if (uri == nullptr) {
        return nullptr;
    }
    if (!strcmp(uri, LV2_UI__idleInterface)) {
        return &idle_interface;
    }
    if (!strcmp(uri, LV2_UI__showInterface)) {
        return &show_interface;
    }
    return nullptr;
}

// One descriptor for each plug-in, the same code behind both.
const LV2UI_Descriptor descriptors[] = {
    {quorvel_ports.ui_uri.data(), instantiate, cleanup, port_event, extension_data},
    {quorvel_midi_ports.ui_uri.data(), instantiate, cleanup, port_event, extension_data},
};
static_assert(std::size(descriptors) == std::size(served));

}  // namespace
}  // namespace quorvel::ui

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(const uint32_t index) {
    return index < std::size(quorvel::ui::descriptors) ? &quorvel::ui::descriptors[index] : nullptr;
}
