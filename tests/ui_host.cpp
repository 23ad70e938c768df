// The desktop UI driven from outside, as a host and a user drive it: the
// library loaded with dlopen through lv2ui_descriptor, embedded in a window
// of this host's (ui:parent) and run from the idle interface, fed port_event
// as a host feeds it, and played with real X input (XTest) on an X server of
// its own (ctest runs it under xvfb-run).  Every write_function call is
// checked against what the gesture must write; the pixels are read back from
// the window, and the redraws counted from outside with XDamage.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/port_table.h"
#include "ui/layout.h"
#include "ui/palette.h"
#include "ui/pattern_text.h"
#include "ui/plugin_ports.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the others.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using quorvel::ui::PluginPorts;
using quorvel::ui::quorvel_midi_ports;
using quorvel::ui::quorvel_ports;
constexpr const char* ui_class = "Quorvel";  // the WM_CLASS of the UI's windows

struct Write {
    uint32_t port;
    float value;
    bool operator==(const Write&) const = default;
};

// The plug-in whose UI is open, for the symbols that messages name.
const PluginPorts* named_ports = &quorvel_ports;

std::string_view symbol_of(const uint32_t port) {
    return named_ports->has(port) ? named_ports->info(port).symbol : "(no port)";
}

void PrintTo(const Write& w, std::ostream* os) { *os << symbol_of(w.port) << "=" << w.value; }

// The host's own connection to the X server: the parent window, the input it
// fakes, the clipboard it owns, the damage it counts.  Another client as far
// as the X server is concerned: the UI opens a connection of its own.
class XHost {
public:
    XHost() {
        display = XOpenDisplay(nullptr);
        if (!display) {
            return;
        }
        root = DefaultRootWindow(display);
        int major = 0, minor = 0, event_base = 0, error_base = 0;
        has_xtest = XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
        has_damage = XDamageQueryExtension(display, &damage_event, &error_base);
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        targets = XInternAtom(display, "TARGETS", False);
        reply = XInternAtom(display, "QUORVEL_TEST_SELECTION", False);
        // A window of its own for the selections, never mapped.
        owner = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, owner, PropertyChangeMask);
    }
    ~XHost() {
        if (display) {
            XDestroyWindow(display, owner);
            XCloseDisplay(display);
        }
    }
    XHost(const XHost&) = delete;
    XHost& operator=(const XHost&) = delete;

    Window make_parent(const int width, const int height) {
        const Window w = XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height), 0, 0, 0x202020);
        XMapRaised(display, w);
        XSync(display, False);
        return w;
    }

    // Handles what came for this connection: the clipboard's requests and
    // the damage notices.
    void dispatch() {
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == SelectionRequest) {
                answer(e.xselectionrequest);
            } else if (e.type == SelectionNotify) {
                selection_arrived = true;
                selection_property = e.xselection.property;
            } else if (e.type == SelectionClear) {
                owns_clipboard = false;
            } else if (has_damage && e.type == damage_event + XDamageNotify) {
                const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
                ++damage_count;
                XDamageSubtract(display, d.damage, None, None);
            }
        }
    }

    // Takes the clipboard, as a terminal does when text is copied in it.
    void own_clipboard(std::string text) {
        clipboard_text = std::move(text);
        XSetSelectionOwner(display, clipboard, owner, CurrentTime);
        owns_clipboard = XGetSelectionOwner(display, clipboard) == owner;
        XFlush(display);
    }

    // Asks the clipboard's owner for its text; `pump` runs the UI meanwhile.
    std::string read_clipboard(const std::function<void()>& pump) {
        selection_arrived = false;
        XDeleteProperty(display, owner, reply);
        XConvertSelection(display, clipboard, utf8, reply, owner, CurrentTime);
        XFlush(display);
        const auto deadline = Clock::now() + 3s;
        while (!selection_arrived && Clock::now() < deadline) {
            pump();
        }
        if (!selection_arrived || selection_property == None) {
            return "<no text>";
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display, owner, reply, 0, 1 << 16, True, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data) {
            text.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        return text;
    }

    Display* display = nullptr;
    Window root = 0;
    bool has_xtest = false;
    bool has_damage = false;
    int damage_event = 0;
    int damage_count = 0;
    bool owns_clipboard = false;

private:
    void answer(const XSelectionRequestEvent& r) {
        XSelectionEvent note{};
        note.type = SelectionNotify;
        note.display = r.display;
        note.requestor = r.requestor;
        note.selection = r.selection;
        note.target = r.target;
        note.time = r.time;
        note.property = r.property == None ? r.target : r.property;
        if (r.selection != clipboard || !owns_clipboard) {
            note.property = None;
        } else if (r.target == targets) {
            const Atom offered[] = {targets, utf8};
            XChangeProperty(display, r.requestor, note.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
        } else if (r.target == utf8) {
            XChangeProperty(display, r.requestor, note.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(clipboard_text.data()),
                            static_cast<int>(clipboard_text.size()));
        } else {
            note.property = None;
        }
        XSendEvent(display, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&note));
        XFlush(display);
    }

    Window owner = 0;
    Atom clipboard = None, utf8 = None, targets = None, reply = None;
    std::string clipboard_text;
    bool selection_arrived = false;
    Atom selection_property = None;
};

// URIDs for the UI, should it map any.
class UridMap {
public:
    LV2_URID map(const char* uri) {
        const auto [it, added] = ids.try_emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
        return it->second;
    }
    static LV2_URID call(LV2_URID_Map_Handle h, const char* uri) {
        return static_cast<UridMap*>(h)->map(uri);
    }
    LV2_URID_Map feature_data{this, &UridMap::call};

private:
    std::map<std::string, LV2_URID> ids;
};

// The UI library, loaded as a host loads it.
class UiLibrary {
public:
    explicit UiLibrary(const std::string_view ui_uri = quorvel_ports.ui_uri) {
        handle = dlopen(QUORVEL_UI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = dlerror();
            return;
        }
        const auto entry =
            reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(handle, "lv2ui_descriptor"));
        if (!entry) {
            error = "no lv2ui_descriptor";
            return;
        }
        for (uint32_t i = 0; const LV2UI_Descriptor* d = entry(i); ++i) {
            if (d->URI == ui_uri) {
                descriptor = d;
            }
        }
        if (!descriptor) {
            error = "no UI " + std::string(ui_uri);
        }
    }
    ~UiLibrary() {
        if (handle) {
            dlclose(handle);
        }
    }
    UiLibrary(const UiLibrary&) = delete;
    UiLibrary& operator=(const UiLibrary&) = delete;

    void* handle = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    std::string error;
};

// One open UI and what it wrote.  Every write is checked as it comes: a
// port the UI may write, a finite value inside the port's range.
class OpenUi {
public:
    // A scale factor of 0: the host gives none.
    OpenUi(const LV2UI_Descriptor* d, XHost& x, const Window parent, const bool with_resize,
           const float scale_factor = 0, const PluginPorts& plugin = quorvel_ports)
        : descriptor(d), xhost(x), ports(plugin), scale(scale_factor) {
        features.push_back({LV2_URID__map, &urid.feature_data});
        if (scale > 0) {
            options[0] = {LV2_OPTIONS_INSTANCE,          0,
                          urid.map(LV2_UI__scaleFactor), sizeof scale,
                          urid.map(LV2_ATOM__Float),     &scale};
            features.push_back({LV2_OPTIONS__options, options});
        }
        if (parent) {
            features.push_back({LV2_UI__parent, reinterpret_cast<void*>(parent)});
            features.push_back({LV2_UI__idleInterface, nullptr});
        }
        if (with_resize) {
            features.push_back({LV2_UI__resize, &host_resize});
        }
        std::vector<const LV2_Feature*> list;
        for (const auto& f : features) {
            list.push_back(&f);
        }
        list.push_back(nullptr);
        LV2UI_Widget w = nullptr;
        const auto start = Clock::now();
        handle = descriptor->instantiate(descriptor, std::string(ports.plugin_uri()).c_str(),
                                         QUORVEL_UI_BUNDLE, &OpenUi::on_write, this, &w, list.data());
        instantiated = Clock::now();
        open_seconds = std::chrono::duration<double>(instantiated - start).count();
        widget = static_cast<Window>(reinterpret_cast<uintptr_t>(w));
        if (handle) {
            idle = static_cast<const LV2UI_Idle_Interface*>(
                descriptor->extension_data(LV2_UI__idleInterface));
            show = static_cast<const LV2UI_Show_Interface*>(
                descriptor->extension_data(LV2_UI__showInterface));
            resize = static_cast<const LV2UI_Resize*>(descriptor->extension_data(LV2_UI__resize));
        }
    }
    ~OpenUi() {
        if (handle) {
            descriptor->cleanup(handle);
        }
    }
    OpenUi(const OpenUi&) = delete;
    OpenUi& operator=(const OpenUi&) = delete;

    void port(const uint32_t index, const float value) {
        descriptor->port_event(handle, index, sizeof(float), 0, &value);
    }

    // One turn of the host's loop: the UI's idle call and this host's events.
    void pump() {
        if (idle) {
            closed = closed || idle->idle(handle) != 0;
        }
        xhost.dispatch();
        std::this_thread::sleep_for(2ms);
    }
    void pump_for(const std::chrono::milliseconds d) {
        const auto end = Clock::now() + d;
        while (Clock::now() < end) {
            pump();
        }
    }
    // Runs the UI until the condition holds, for three seconds at most.
    bool pump_until(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + 3s;
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            pump();
        }
        return true;
    }

    const std::vector<Write>& writes_seen() const { return writes; }
    std::vector<Write> take_writes() {
        std::vector<Write> w;
        w.swap(writes);
        return w;
    }

    LV2UI_Handle handle = nullptr;
    Window widget = 0;
    const LV2UI_Idle_Interface* idle = nullptr;
    const LV2UI_Show_Interface* show = nullptr;
    const LV2UI_Resize* resize = nullptr;
    bool closed = false;
    double open_seconds = 0;
    Clock::time_point instantiated;
    std::vector<std::pair<int, int>> size_requests;  // through the host's ui:resize

private:
    static void on_write(LV2UI_Controller c, const uint32_t port, const uint32_t size,
                         const uint32_t protocol, const void* buffer) {
        auto* self = static_cast<OpenUi*>(c);
        ASSERT_EQ(protocol, 0u) << "port " << port << ": only floats are written";
        ASSERT_EQ(size, sizeof(float)) << "port " << port;
        ASSERT_TRUE(self->ports.has(port)) << "port " << port;
        const quorvel::PortInfo& info = self->ports.info(port);
        EXPECT_EQ(info.kind, quorvel::PortKind::control_in) << "written: " << info.symbol;
        float v;
        std::memcpy(&v, buffer, sizeof v);
        EXPECT_TRUE(std::isfinite(v)) << info.symbol;
        EXPECT_GE(v, info.minimum) << info.symbol;
        EXPECT_LE(v, info.maximum) << info.symbol;
        if (info.integer) {
            EXPECT_EQ(v, std::nearbyint(v)) << info.symbol;
        }
        self->writes.push_back({port, v});
    }
    static int on_resize(LV2UI_Feature_Handle h, const int w, const int height) {
        static_cast<OpenUi*>(h)->size_requests.emplace_back(w, height);
        return 0;
    }

    const LV2UI_Descriptor* descriptor;
    XHost& xhost;
    const PluginPorts& ports;  // the plug-in's, whose ranges every write must keep
    UridMap urid;
    LV2UI_Resize host_resize{this, &OpenUi::on_resize};
    float scale;
    LV2_Options_Option options[2] = {};
    std::vector<LV2_Feature> features;
    std::vector<Write> writes;
};

// The window's pixels, as the X server holds them, each as 0xRRGGBB: the
// part of the window on the screen (the X server shows nothing beyond it).
struct Pixels {
    int width = 0, height = 0;  // of the part grabbed, from the window's corner
    std::vector<uint32_t> p;

    uint32_t at(const int x, const int y) const {
        return p[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    // Whether any pixel in the rectangle differs from the other picture's.
    bool differs(const Pixels& o, const quorvel::ui::Rect& r) const {
        const int x0 = std::max(0, static_cast<int>(r.x)),
                  x1 = std::min(width, static_cast<int>(r.right()));
        const int y0 = std::max(0, static_cast<int>(r.y)),
                  y1 = std::min(height, static_cast<int>(r.bottom()));
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (at(x, y) != o.at(x, y)) {
                    return true;
                }
            }
        }
        return false;
    }
    // The number of distinct colours: a drawn window has many, a blank one one.
    size_t colours() const {
        std::vector<uint32_t> c(p);
        std::sort(c.begin(), c.end());
        return static_cast<size_t>(std::unique(c.begin(), c.end()) - c.begin());
    }
};

// A channel of a pixel, by its mask, as 0..255.
uint32_t channel(const unsigned long pixel, const unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    const int shift = __builtin_ctzl(mask);
    const unsigned long top = mask >> shift;
    return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / top);
}

Pixels grab(Display* d, const Window w) {
    Pixels px;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) {
        return px;
    }
    // Only what lies on the screen can be read back.
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, w, a.root, 0, 0, &rx, &ry, &child);
    const int sw = WidthOfScreen(a.screen), sh = HeightOfScreen(a.screen);
    const int gw = std::min(a.width, sw - std::max(rx, 0)), gh = std::min(a.height, sh - std::max(ry, 0));
    if (rx < 0 || ry < 0 || gw <= 0 || gh <= 0) {
        return px;
    }
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(gw), static_cast<unsigned>(gh),
                              AllPlanes, ZPixmap);
    if (!image) {
        return px;
    }
    const unsigned long rm = a.visual->red_mask, gm = a.visual->green_mask, bm = a.visual->blue_mask;
    px.width = image->width;
    px.height = image->height;
    px.p.resize(static_cast<size_t>(px.width) * static_cast<size_t>(px.height));
    for (int y = 0; y < px.height; ++y) {
        for (int x = 0; x < px.width; ++x) {
            const unsigned long v = XGetPixel(image, x, y);
            px.p[static_cast<size_t>(y) * static_cast<size_t>(px.width) + static_cast<size_t>(x)] =
                channel(v, rm) << 16 | channel(v, gm) << 8 | channel(v, bm);
        }
    }
    XDestroyImage(image);
    return px;
}

std::string hex_colour(const uint32_t rgb) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(rgb));
    return buf;
}

// What the window must show, as the step lanes, the number strip and the
// margins hold it: each area in one of the palette's colours, or with text
// in one.  Where they are is the plain layout's for the window's size, so a
// window drawn at a stale layout, or in other colours, fails.
struct Look {
    // The host's values as the UI was last sent them.
    std::array<float, quorvel::ui::lane_count> steps;
    int count = 16;  // 1..16
    int lit = -1;    // the step that plays, or -1
};

Look look_of_defaults(const int count, const int lit) {
    Look look;
    for (size_t k = 0; k < look.steps.size(); ++k) {
        look.steps[k] = quorvel::default_steps[k];
    }
    look.count = count;
    look.lit = lit;
    return look;
}

// A palette colour with its name, for the messages.
using Named = std::pair<const char*, quorvel::ui::Colour>;

struct Area {
    std::string what;
    quorvel::ui::Rect r;
    enum Kind { all, some, none } kind;  // of the whole pixels inside, in the colour:
    Named colour;
};

std::vector<Area> areas_of(const quorvel::ui::Layout& l, const Look& look) {
    namespace pal = quorvel::ui::palette;
    using C = Named;
    const double u = l.unit;
    std::vector<Area> areas;
    areas.push_back({"the margin right of the lanes",
                     {l.lanes_area.right() + 3 * u, l.lanes_area.y, 10 * u, l.lanes_area.h},
                     Area::all,
                     C{"background", pal::background}});
    areas.push_back({"the margin under the status line",
                     {3 * u, l.height - 13 * u, l.width - 6 * u, 10 * u},
                     Area::all,
                     C{"background", pal::background}});
    const C text_colours[] = {{"background", pal::background}, {"warn", pal::warn},
                              {"text_off", pal::text_off}, {"text_main", pal::text_main}};
    const C caps[] = {{"lit_cap", pal::lit_cap}, {"note_cap", pal::note_cap}, {"off_cap", pal::off_cap}};
    for (int k = 0; k < quorvel::ui::lane_count; ++k) {
        const auto i = static_cast<size_t>(k);
        const std::string step = "step " + std::to_string(k + 1);
        const float v = look.steps[i];
        const bool known = !std::isnan(v), lit = k == look.lit, active = k < look.count;
        const bool off_range = known && !(v >= 0 && v <= 127);
        const bool whole = !known || off_range || v == std::nearbyint(v);
        const quorvel::ui::Rect& name = l.names[i];
        const quorvel::ui::Rect& number = l.numbers[i];
        const C lane = lit ? C{"lit", pal::lit} : active ? C{"lane_on", pal::lane_on} : C{"lane_off", pal::lane_off};
        // Under the note's name (and the cents, where there are any).
        if (whole) {
            areas.push_back({step + ": its name's cell under the name",
                             {name.x + 5 * u, name.y + 34 * u, name.w - 10 * u, name.h - 39 * u},
                             Area::all,
                             lane});
        }
        // The name's text, in its colour and no other text colour.
        if (known && u >= 0.7) {
            const quorvel::ui::Rect text = {name.x + 2 * u, name.y + 4 * u, name.w - 4 * u, name.h * 0.5};
            const quorvel::ui::Colour expected = lit ? pal::background
                                                 : off_range ? pal::warn
                                                 : !active  ? pal::text_off
                                                            : pal::text_main;
            for (const C& c : text_colours) {
                const bool is = c.second.rgb == expected.rgb;
                areas.push_back({step + ": its name's text" + (is ? "" : " (in no other text colour)"),
                                 text, is ? Area::some : Area::none, c});
            }
        }
        // The note's cap at the top of its bar (looked for where it is two
        // pixels tall or more): none where the host sent no number.
        const quorvel::ui::Colour cap = lit ? pal::lit_cap : active ? pal::note_cap : pal::off_cap;
        for (const C& c : caps) {
            const bool is = known && c.second.rgb == cap.rgb;
            if (is && u < 0.5) {
                continue;
            }
            areas.push_back({step + ": its bar" + (is ? "'s cap" : " (no other cap colour)"), l.bars[i],
                             is ? Area::some : Area::none, c});
        }
        // Its number, either side of the digits, clear of the count marker
        // (which straddles the last active number's right edge).
        const C cell = lit ? C{"lit", pal::lit} : active ? C{"panel", pal::panel} : C{"background", pal::background};
        areas.push_back({step + ": its number's cell, left of the digits",
                         {number.x + 6 * u, number.y + 4 * u, number.w / 2 - 15 * u, number.h - 8 * u},
                         Area::all,
                         cell});
        areas.push_back({step + ": its number's cell, right of the digits",
                         {number.cx() + 9 * u, number.y + 4 * u, number.w / 2 - 17 * u, number.h - 8 * u},
                         Area::all,
                         cell});
    }
    return areas;
}

// Checks the window's pixels against the look; the areas that lie on the
// screen with a whole pixel or more are checked, and their number returned.
int expect_look(const Pixels& px, const quorvel::ui::Layout& l, const Look& look,
                const std::string& context) {
    int checked = 0;
    for (const Area& a : areas_of(l, look)) {
        // The whole pixels inside the area.
        const int x0 = std::max(0, static_cast<int>(std::ceil(a.r.x)));
        const int x1 = std::min(px.width, static_cast<int>(std::floor(a.r.right())));
        const int y0 = std::max(0, static_cast<int>(std::ceil(a.r.y)));
        const int y1 = std::min(px.height, static_cast<int>(std::floor(a.r.bottom())));
        if (x1 <= x0 || y1 <= y0) {
            continue;
        }
        // What must show somewhere is looked for only where all of the area
        // is on the screen.
        if (a.kind == Area::some && (std::floor(a.r.right()) > px.width || std::floor(a.r.bottom()) > px.height)) {
            continue;
        }
        ++checked;
        const uint32_t want = a.colour.second.rgb;
        int matching = 0, total = 0, fx = -1, fy = -1;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const bool match = px.at(x, y) == want;
                matching += match;
                ++total;
                if (fx < 0 && (a.kind == Area::all ? !match : match)) {
                    fx = x, fy = y;
                }
            }
        }
        const std::string colour = std::string(a.colour.first) + " " + hex_colour(want);
        const std::string where = " in " + std::to_string(x1 - x0) + "x" + std::to_string(y1 - y0) +
                                  " pixels at (" + std::to_string(x0) + "," + std::to_string(y0) + ")";
        switch (a.kind) {
        case Area::all:
            EXPECT_EQ(matching, total)
                << context << ", " << a.what << ": all " << colour << where << ", but ("
                << fx << "," << fy << ") is " << (fx >= 0 ? hex_colour(px.at(fx, fy)) : "");
            break;
        case Area::some:
            EXPECT_GT(matching, 0) << context << ", " << a.what << ": " << colour << where
                                   << " shows nowhere";
            break;
        case Area::none:
            EXPECT_EQ(matching, 0) << context << ", " << a.what << ": " << colour << where
                                   << " shows at (" << fx << "," << fy << ")";
            break;
        }
    }
    return checked;
}

// Each case: an X connection of the host's, the library, and the UI open in
// a parent window of the host's with the idle interface.
class UiHost : public ::testing::Test {
protected:
    explicit UiHost(const PluginPorts& p = quorvel_ports) : plugin(p), lib(p.ui_uri) {
        named_ports = &plugin;
    }

    void SetUp() override {
        ASSERT_NE(x.display, nullptr) << "no X display: run under xvfb-run";
        ASSERT_TRUE(x.has_xtest) << "the X server has no XTest";
        ASSERT_TRUE(x.has_damage) << "the X server has no DAMAGE";
        ASSERT_NE(lib.descriptor, nullptr) << lib.error;
        // The keyboard follows the pointer, as on a fresh server: a UI of an
        // earlier case may have taken the focus with it when it closed.
        XSetInputFocus(x.display, PointerRoot, RevertToPointerRoot, CurrentTime);
        const quorvel::ui::Size size = quorvel::ui::default_size(1, plugin.face);
        parent = x.make_parent(size.width, size.height);
        open();
    }
    void TearDown() override {
        ui.reset();
        if (x.display && parent) {
            XDestroyWindow(x.display, parent);
            XSync(x.display, False);
        }
    }

    void open() {
        ui = std::make_unique<OpenUi>(lib.descriptor, x, parent, true, 0, plugin);
        ASSERT_NE(ui->handle, nullptr);
        ASSERT_NE(ui->widget, 0u) << "an X11 UI gives its window as the widget";
        ASSERT_NE(ui->idle, nullptr) << "no idle interface";
        damage = XDamageCreate(x.display, ui->widget, XDamageReportNonEmpty);
        XSync(x.display, False);
        // The first frame: the first damage that the UI's drawing makes.
        x.damage_count = 0;
        ASSERT_TRUE(ui->pump_until([&] { return x.damage_count > 0; })) << "the UI drew nothing";
        first_frame_seconds =
            std::chrono::duration<double>(Clock::now() - ui->instantiated).count();
        settle();
    }

    // Runs the UI until it has drawn everything it had to: no redraw for
    // 100 ms.  A UI that keeps redrawing fails the case within a few
    // seconds, once, and later calls in the case wait no more.
    void settle() {
        if (runaway) {
            return;
        }
        ui->pump_for(150ms);
        const auto deadline = Clock::now() + settle_limit;
        const int start = x.damage_count;
        int before = -1;
        while (before != x.damage_count) {
            if (Clock::now() > deadline) {
                runaway = true;
                ADD_FAILURE() << "the UI kept redrawing: " << x.damage_count - start
                              << " redraws in the "
                              << std::chrono::duration<double>(settle_limit).count()
                              << " s after the last change, and it never settled";
                return;
            }
            before = x.damage_count;
            ui->pump_for(100ms);
        }
    }
    static constexpr auto settle_limit = 3s;
    bool runaway = false;

    // Moves the pointer where it hovers nothing: the window's corner, in
    // the margin at any size (and off the window when it is tiny).
    void pointer_away() { move_to(1, 1); }

    // Resizes the UI's window, as a host's toolkit resizes an embedded one.
    void resize_to(const int w, const int h) {
        XResizeWindow(x.display, parent, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XResizeWindow(x.display, ui->widget, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(x.display, False);
    }

    // The window's pixels, held against the look; returns the areas checked.
    int check_look(const Look& look, const std::string& context) {
        pointer_away();
        settle();
        const quorvel::ui::Layout l = layout();
        const Pixels shown = grab(x.display, ui->widget);
        EXPECT_GT(shown.width, 0) << context << ": nothing to read back";
        return expect_look(shown, l, look, context + " (" + std::to_string(l.width) + "x" +
                                                std::to_string(l.height) + ")");
    }

    quorvel::ui::Layout layout() const {
        XWindowAttributes a;
        XGetWindowAttributes(x.display, ui->widget, &a);
        return quorvel::ui::make_layout(a.width, a.height, plugin.face);
    }

    // Real input, as a user's mouse and keyboard make it, at window pixels.
    void move_to(const double wx, const double wy) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(x.display, ui->widget, x.root, static_cast<int>(wx),
                              static_cast<int>(wy), &rx, &ry, &child);
        XTestFakeMotionEvent(x.display, -1, rx, ry, CurrentTime);
        sync();
    }
    void button(const unsigned b, const bool down) {
        XTestFakeButtonEvent(x.display, b, down ? True : False, CurrentTime);
        sync();
    }
    void click_at(const double wx, const double wy, const unsigned b = 1) {
        move_to(wx, wy);
        button(b, true);
        button(b, false);
    }
    void key(const KeySym sym, const bool down) {
        XTestFakeKeyEvent(x.display, XKeysymToKeycode(x.display, sym), down ? True : False,
                          CurrentTime);
        sync();
    }
    void tap(const KeySym sym, const KeySym modifier = NoSymbol) {
        if (modifier != NoSymbol) {
            key(modifier, true);
        }
        key(sym, true);
        key(sym, false);
        if (modifier != NoSymbol) {
            key(modifier, false);
        }
    }
    // The server has taken the request, then the UI reads its events.
    void sync() {
        XSync(x.display, False);
        ui->pump();
        ui->pump();
    }

    void step(const int k, const float value) { ui->port(plugin.step(k), value); }

    const PluginPorts& plugin;
    XHost x;
    UiLibrary lib;
    Window parent = 0;
    std::unique_ptr<OpenUi> ui;
    Damage damage = 0;
    double first_frame_seconds = 0;
};

std::string describe(const std::vector<Write>& w) {
    std::string s;
    for (const Write& e : w) {
        s += " " + std::string(symbol_of(e.port)) + "=" + std::to_string(e.value);
    }
    return s.empty() ? " (none)" : s;
}

constexpr uint32_t step_port(const int k) {
    return quorvel::step_1 + static_cast<uint32_t>(k);
}

// The host's values shown, never echoed: port_event writes nothing, whatever
// it brings, and the UI keeps drawing.
TEST_F(UiHost, PortEventsAreShownAndNeverWrittenBack) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        uint32_t port;
        float value;
    } events[] = {
        {step_port(0), 72},          {step_port(1), 60.5f},        {step_port(2), nan},
        {step_port(3), 500},         {step_port(4), -3},           {step_port(5), inf},
        {quorvel::current_step, 4},  {quorvel::current_step, nan}, {quorvel::current_step, 99},
        {quorvel::current_step, -1}, {quorvel::step_count, 0},     {quorvel::step_count, 1e9f},
        {quorvel::octave, nan},      {quorvel::tempo, -inf},       {quorvel::division, 0.3f},
        {quorvel::pitch_out, 1.2f},  {quorvel::port_count, 1},     {quorvel::step_count, 8},
        {quorvel::current_step, 6},
    };
    for (const auto& e : events) {
        ui->port(e.port, e.value);
        ui->pump();
    }
    settle();
    EXPECT_TRUE((ui->take_writes()).empty());
    // What is shown: the last of each; steps outside 0..127 named in the
    // warning colour, the one with no number without a note.
    Look look = look_of_defaults(8, 6);
    const float sent[] = {72, 60.5f, nan, 500, -3, inf};
    std::copy(std::begin(sent), std::end(sent), look.steps.begin());
    EXPECT_GT(check_look(look, "after the host's odd values"), 100);
    EXPECT_TRUE((ui->take_writes()).empty());
    EXPECT_FALSE(ui->closed);
}

// What the window draws, read back from its pixels: the lit step, the
// steps within the count and those dimmed beyond it, each in the palette's
// colours where the plain layout puts them, at the default size and after
// the host resizes the window, wider and narrower.
TEST_F(UiHost, TheWindowShowsTheLitActiveAndDimmedSteps) {
    const struct {
        int count, lit;
        int width, height;  // 0: as opened
    } cases[] = {
        {16, 0, 0, 0},       {12, 5, 0, 0},      {1, 0, 0, 0},     {7, 6, 0, 0},
        {12, 5, 1260, 540},  {3, 2, 1260, 540},  {16, 15, 760, 700}, {9, 8, 760, 700},
        {5, 4, 1000, 460},   {10, -1, 0, 0},  // none lit
    };
    for (const auto& c : cases) {
        if (c.width) {
            resize_to(c.width, c.height);
        }
        ui->port(quorvel::step_count, static_cast<float>(c.count));
        ui->port(quorvel::current_step, static_cast<float>(c.lit));
        const std::string what = "count " + std::to_string(c.count) + ", " +
                                 (c.lit < 0 ? "none" : "step " + std::to_string(c.lit + 1)) + " lit";
        // Every area checked: the whole window is on the screen.
        EXPECT_EQ(check_look(look_of_defaults(c.count, c.lit), what),
                  static_cast<int>(areas_of(layout(), look_of_defaults(c.count, c.lit)).size()))
            << what;
    }
    EXPECT_TRUE((ui->take_writes()).empty());
}

// A step lit by current_step: its lane's pixels change when the host moves
// it, and no other lane's do.
TEST_F(UiHost, TheLitStepFollowsCurrentStep) {
    const quorvel::ui::Layout l = layout();
    ui->port(quorvel::current_step, 3);
    settle();
    const Pixels at3 = grab(x.display, ui->widget);
    ui->port(quorvel::current_step, 9);
    settle();
    const Pixels at9 = grab(x.display, ui->widget);
    for (int k = 0; k < quorvel::ui::lane_count; ++k) {
        EXPECT_EQ(at3.differs(at9, l.lanes[k]), k == 3 || k == 9) << "lane of step " << k + 1;
    }
    ui->port(quorvel::current_step, 3);
    settle();
    const Pixels back = grab(x.display, ui->widget);
    EXPECT_FALSE(
        back.differs(at3, {0, 0, static_cast<double>(at3.width), static_cast<double>(at3.height)}))
        << "lit again, the step looks as it did";
    EXPECT_TRUE((ui->take_writes()).empty());
}

// Each value the host sends is drawn where it belongs: the part that shows
// that port changes on the screen, and the parts that show the others stay
// as they were.
TEST_F(UiHost, EachPortEventRedrawsItsOwnPart) {
    const quorvel::ui::Layout l = layout();
    using quorvel::ui::Rect;
    const Rect whole_lanes = l.lanes_area;
    const struct {
        const char* what;
        uint32_t port;
        float value;
        Rect changes;
        std::vector<Rect> stays;
    } cases[] = {
        {"octave", quorvel::octave, 2, l.octave.value, {l.tempo.value, l.division.value, whole_lanes}},
        {"tempo", quorvel::tempo, 90, l.tempo.value, {l.octave.value, l.division.value, whole_lanes}},
        {"division", quorvel::division, 0.125f, l.division.value,
         {l.octave.value, l.tempo.value, whole_lanes}},
        {"step 5", step_port(4), 74, l.lanes[4],
         {l.lanes[3], l.lanes[5], l.octave.value, l.tempo.value, l.division.value, l.count_strip}},
        {"current_step", quorvel::current_step, 7, l.lanes[7],
         {l.lanes[6], l.lanes[8], l.octave.value, l.tempo.value, l.division.value}},
        {"current_step's number", quorvel::current_step, 9, l.numbers[9], {l.numbers[10], l.numbers[8]}},
        {"step_count", quorvel::step_count, 5, l.count_strip,
         {l.octave.value, l.tempo.value, l.division.value, l.lanes[0], l.lanes[4]}},
        {"step_count's dimmed lanes", quorvel::step_count, 3, l.lanes[4], {l.lanes[0], l.lanes[1]}},
    };
    pointer_away();
    settle();
    for (const auto& c : cases) {
        const Pixels before = grab(x.display, ui->widget);
        ui->port(c.port, c.value);
        settle();
        const Pixels after = grab(x.display, ui->widget);
        EXPECT_TRUE(after.differs(before, c.changes)) << c.what << ": not shown where it belongs";
        for (size_t i = 0; i < c.stays.size(); ++i) {
            EXPECT_FALSE(after.differs(before, c.stays[i]))
                << c.what << ": redrawn elsewhere too, in area " << i + 1 << " of its list";
        }
    }
    EXPECT_TRUE((ui->take_writes()).empty());
}

// A UI that draws only what changed: with current_step steady, sent again
// and again as a host sends its outputs, nothing is drawn for two seconds.
// The redraws are counted from outside, as damage to the UI's window.
TEST_F(UiHost, ASteadyUiDrawsNothing) {
    ui->port(quorvel::current_step, 5);
    settle();
    x.damage_count = 0;
    const auto end = Clock::now() + 2s;
    while (Clock::now() < end) {
        ui->port(quorvel::current_step, 5);
        ui->pump_for(30ms);
    }
    std::printf("redraws over 2 s with current_step steady: %d\n", x.damage_count);
    EXPECT_EQ(x.damage_count, 0);
    // The count sees a redraw when there is one.
    ui->port(quorvel::current_step, 6);
    EXPECT_TRUE(ui->pump_until([&] { return x.damage_count > 0; }));
    std::printf("open: instantiate %.1f ms, first frame %.1f ms after instantiate was called\n",
                ui->open_seconds * 1e3, first_frame_seconds * 1e3);
}

// A drag up one step's lane: a semitone for every so many pixels (the bars'
// height over the view's range, 48..84 for the default pattern), each
// semitone written as it is reached, on that step alone.
TEST_F(UiHost, DraggingAStepWritesItsNoteBySemitones) {
    const quorvel::ui::Layout l = layout();
    const int k = 6;  // G4 (67) in the default pattern
    const double per_semitone = std::max(l.bars[0].h / 36.0, 3 * l.unit);
    const quorvel::ui::Rect& bar = l.bars[k];
    const double y0 = bar.cy();
    move_to(bar.cx(), y0);
    button(1, true);
    const int semitones = 5;
    const int distance = static_cast<int>(std::lround(semitones * per_semitone));
    for (int d = 1; d <= distance; ++d) {
        move_to(bar.cx(), y0 - d);
    }
    button(1, false);
    ui->pump_for(50ms);
    const auto writes = ui->take_writes();
    std::vector<Write> expected;
    for (int n = 1; n <= semitones; ++n) {
        expected.push_back({step_port(k), quorvel::default_steps[k] + static_cast<float>(n)});
    }
    ASSERT_EQ(writes.size(), expected.size()) << describe(writes);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(writes[i], (Write{expected[i].port, expected[i].value})) << describe(writes);
    }
}

// A drag across lanes draws: each lane passed takes the note of the lane
// where the drag began.
TEST_F(UiHost, DraggingAcrossStepsDrawsTheNoteOnEach) {
    const quorvel::ui::Layout l = layout();
    const int from = 1, to = 4;  // D#4 (63) drawn over G4 A#4 C5
    const double y = l.bars[from].cy();
    move_to(l.bars[from].cx(), y);
    button(1, true);
    for (double px = l.bars[from].cx(); px <= l.bars[to].cx(); px += 4) {
        move_to(px, y);
    }
    move_to(l.bars[to].cx(), y);
    button(1, false);
    ui->pump_for(50ms);
    const auto writes = ui->take_writes();
    ASSERT_EQ(writes.size(), 3u) << describe(writes);
    for (int j = from + 1; j <= to; ++j) {
        EXPECT_EQ(writes[static_cast<size_t>(j - from - 1)],
                  (Write{step_port(j), quorvel::default_steps[from]}))
            << describe(writes);
    }
}

// Undo after a drag across steps, with the keys and with the buttons: every
// step the drag changed gets its note back, and redo draws them again.
TEST_F(UiHost, UndoAfterADragAcrossStepsRestoresEveryStep) {
    const quorvel::ui::Layout l = layout();
    const int from = 1, to = 5;
    const double per_semitone = std::max(l.bars[0].h / 36.0, 3 * l.unit);
    const double y0 = l.bars[from].cy(), y1 = y0 - 3 * per_semitone;
    move_to(l.bars[from].cx(), y0);
    button(1, true);
    for (double y = y0; y >= y1; y -= 2) {
        move_to(l.bars[from].cx(), y);
    }
    for (double px = l.bars[from].cx(); px <= l.bars[to].cx(); px += 4) {
        move_to(px, y1);
    }
    move_to(l.bars[to].cx(), y1);
    button(1, false);
    ui->pump_for(50ms);
    // The last value written to each port.
    const auto last = [](const std::vector<Write>& writes) {
        std::map<uint32_t, float> m;
        for (const Write& w : writes) {
            m[w.port] = w.value;
        }
        return m;
    };
    const auto drawn = last(ui->take_writes());
    std::map<uint32_t, float> drag_left, restored;
    for (int k = from; k <= to; ++k) {
        drag_left[step_port(k)] = quorvel::default_steps[from] + 3;
        restored[step_port(k)] = quorvel::default_steps[k];
    }
    ASSERT_EQ(drawn, drag_left);
    const struct {
        const char* what;
        std::function<void()> gesture;
        const std::map<uint32_t, float>& after;
    } steps[] = {
        {"Ctrl+Z", [&] { tap(XK_z, XK_Control_L); }, restored},
        {"Ctrl+Y", [&] { tap(XK_y, XK_Control_L); }, drag_left},
        {"the Undo button", [&] { click_at(l.undo.cx(), l.undo.cy()); }, restored},
        {"Ctrl+Shift+Z",
         [&] {
             key(XK_Control_L, true);
             tap(XK_z, XK_Shift_L);
             key(XK_Control_L, false);
         },
         drag_left},
        {"the Redo button, with nothing left to redo", [&] { click_at(l.redo.cx(), l.redo.cy()); }, {}},
    };
    for (const auto& s : steps) {
        s.gesture();
        ui->pump_for(50ms);
        const auto writes = ui->take_writes();
        EXPECT_EQ(last(writes), s.after) << s.what << ":" << describe(writes);
        EXPECT_EQ(writes.size(), s.after.size()) << s.what << ":" << describe(writes);
    }
}

// The wheel: a semitone up or down on the step under the pointer, from
// what the host last sent, and inside 0..127 whatever that was.
TEST_F(UiHost, TheWheelMovesAStepOneSemitone) {
    const quorvel::ui::Layout l = layout();
    step(10, 500);                                      // beyond the range: shown at 127
    step(11, std::numeric_limits<float>::quiet_NaN());  // no value: the default
    step(12, 0);
    settle();
    const struct {
        int step;
        unsigned button;  // 4 up, 5 down
        float written;
    } cases[] = {
        {2, 4, quorvel::default_steps[2] + 1},
        {2, 5, quorvel::default_steps[2]},
        {3, 5, quorvel::default_steps[3] - 1},
        {10, 5, 126},
        {11, 4, quorvel::default_steps[11] + 1},
        {12, 5, 0},  // at the bottom already: nothing to write
        {12, 4, 1},
    };
    for (const auto& c : cases) {
        click_at(l.bars[c.step].cx(), l.bars[c.step].cy(), c.button);
        ui->pump_for(30ms);
        const auto writes = ui->take_writes();
        if (c.step == 12 && c.button == 5) {
            EXPECT_TRUE((writes).empty()) << describe(writes);
            continue;
        }
        ASSERT_EQ(writes.size(), 1u) << "step " << c.step + 1 << ":" << describe(writes);
        EXPECT_EQ(writes[0], (Write{step_port(c.step), c.written})) << "step " << c.step + 1;
    }
}

// The keys as the X server sends them, with their modifiers read from the
// key events' state: Page Up and Down an octave, Up and Down a semitone,
// with either Shift ten cents; Ctrl, Alt and Caps Lock are no Shift.  The
// cases run one after another, from the default pattern.
TEST_F(UiHost, KeysAndTheirModifiers) {
    const quorvel::ui::Layout l = layout();
    click_at(l.bars[0].cx(), l.bars[0].cy());  // the focus, and step 1 selected
    ui->pump_for(30ms);
    ASSERT_TRUE((ui->take_writes()).empty());
    const struct {
        const char* what;
        std::vector<std::pair<KeySym, KeySym>> keys;  // each: a key and a modifier held
        std::vector<Write> writes;
    } cases[] = {
        {"Page Up", {{XK_Page_Up, NoSymbol}}, {{step_port(0), 72}}},
        {"Page Down twice", {{XK_Page_Down, NoSymbol}, {XK_Page_Down, NoSymbol}},
         {{step_port(0), 60}, {step_port(0), 48}}},
        {"Up, Down, Down", {{XK_Up, NoSymbol}, {XK_Down, NoSymbol}, {XK_Down, NoSymbol}},
         {{step_port(0), 49}, {step_port(0), 48}, {step_port(0), 47}}},
        {"Ctrl+Up", {{XK_Up, XK_Control_L}}, {{step_port(0), 48}}},
        {"Alt+Down", {{XK_Down, XK_Alt_L}}, {{step_port(0), 47}}},
        {"Right, then Shift+Page Up: an octave still",
         {{XK_Right, NoSymbol}, {XK_Page_Up, XK_Shift_L}}, {{step_port(1), 75}}},
        {"End, Up: the last step", {{XK_End, NoSymbol}, {XK_Up, NoSymbol}}, {{step_port(15), 63}}},
        {"Home, Left, Page Down: the first",
         {{XK_Home, NoSymbol}, {XK_Left, NoSymbol}, {XK_Page_Down, NoSymbol}}, {{step_port(0), 35}}},
        {"Caps Lock on, Up: a semitone",
         {{XK_Caps_Lock, NoSymbol}, {XK_Up, NoSymbol}, {XK_Caps_Lock, NoSymbol}}, {{step_port(0), 36}}},
        {"Shift_L+Up", {{XK_Up, XK_Shift_L}}, {{step_port(0), 36.1f}}},
        {"Shift_R+Up, Shift_R+Down", {{XK_Up, XK_Shift_R}, {XK_Down, XK_Shift_R}},
         {{step_port(0), 36.2f}, {step_port(0), 36.1f}}},
    };
    for (const auto& c : cases) {
        for (const auto& [sym, modifier] : c.keys) {
            tap(sym, modifier);
        }
        ui->pump_for(30ms);
        EXPECT_EQ(ui->take_writes(), c.writes) << c.what;
    }
}

// Shift, held as the X server reports it, makes a drag on a step go in
// cents a tenth as fast, the wheel ten cents, and the tempo go in tenths
// of a BPM by drag and wheel; without it, semitones and whole BPM.  Each
// case starts from the host's values.
TEST_F(UiHost, ShiftMakesDragsAndTheWheelFine) {
    const quorvel::ui::Layout l = layout();
    const double per_semitone = std::max(l.bars[0].h / 36.0, 3 * l.unit);
    const int semitones_2 = static_cast<int>(std::lround(1.97 * per_semitone));
    const int tempo_5 = static_cast<int>(std::lround(5 * 3 * l.unit));
    const quorvel::ui::Rect& bar = l.bars[6];  // G4 (67)
    const quorvel::ui::Rect& tempo = l.tempo.value;
    const struct {
        const char* what;
        KeySym modifier;
        const quorvel::ui::Rect* where;
        int drag;        // pixels up, or 0
        unsigned wheel;  // 4 up, 5 down, or 0
        Write written;
    } cases[] = {
        {"a drag up nearly two semitones", NoSymbol, &bar, semitones_2, 0, {step_port(6), 69}},
        {"Shift_L: the same drag, in cents", XK_Shift_L, &bar, semitones_2, 0, {step_port(6), 67.2f}},
        {"Shift_R: the same drag, in cents", XK_Shift_R, &bar, semitones_2, 0, {step_port(6), 67.2f}},
        {"Ctrl: the same drag, semitones", XK_Control_L, &bar, semitones_2, 0, {step_port(6), 69}},
        {"Shift: a drag down, in cents", XK_Shift_L, &bar, -semitones_2, 0, {step_port(6), 66.8f}},
        {"the wheel up", NoSymbol, &bar, 0, 4, {step_port(6), 68}},
        {"Shift+wheel up", XK_Shift_L, &bar, 0, 4, {step_port(6), 67.1f}},
        {"Shift+wheel down", XK_Shift_R, &bar, 0, 5, {step_port(6), 66.9f}},
        {"the tempo dragged up", NoSymbol, &tempo, tempo_5, 0, {quorvel::tempo, 125}},
        {"Shift: the tempo dragged up in tenths", XK_Shift_L, &tempo, tempo_5, 0, {quorvel::tempo, 120.5f}},
        {"Shift: the tempo dragged down in tenths", XK_Shift_R, &tempo, -tempo_5, 0, {quorvel::tempo, 119.5f}},
        {"the wheel on the tempo", NoSymbol, &tempo, 0, 4, {quorvel::tempo, 121}},
        {"Shift+wheel on the tempo", XK_Shift_L, &tempo, 0, 4, {quorvel::tempo, 120.1f}},
        {"Shift+wheel down on the tempo", XK_Shift_L, &tempo, 0, 5, {quorvel::tempo, 119.9f}},
    };
    for (const auto& c : cases) {
        step(6, quorvel::default_steps[6]);
        ui->port(quorvel::tempo, 120);
        // Apart from the last press by more than a double-click's time.
        ui->pump_for(450ms);
        const int px = static_cast<int>(c.where->cx()), py = static_cast<int>(c.where->cy());
        move_to(px, py);
        if (c.modifier != NoSymbol) {
            key(c.modifier, true);
        }
        if (c.wheel) {
            button(c.wheel, true);
            button(c.wheel, false);
        } else {
            button(1, true);
            move_to(px, py - c.drag);
            button(1, false);
        }
        if (c.modifier != NoSymbol) {
            key(c.modifier, false);
        }
        ui->pump_for(30ms);
        EXPECT_EQ(ui->take_writes(), std::vector<Write>{c.written}) << c.what;
    }
}

// The step-count marker along the numbers, by real drags and clicks: all
// the way to 1 and to 16.
TEST_F(UiHost, TheCountMarkerReachesOneAndSixteen) {
    const quorvel::ui::Layout l = layout();
    const quorvel::ui::Rect mk = quorvel::ui::count_marker(l, 16);
    move_to(mk.cx(), mk.cy());
    button(1, true);
    move_to(l.numbers[0].x, mk.cy());
    move_to(l.numbers[9].right(), mk.cy());
    move_to(l.width + 40.0, mk.cy());  // past the window's edge, as a drag may go
    button(1, false);
    ui->pump_for(30ms);
    EXPECT_EQ(ui->take_writes(), (std::vector<Write>{{quorvel::step_count, 1},
                                                     {quorvel::step_count, 10},
                                                     {quorvel::step_count, 16}}));
    ui->port(quorvel::step_count, 6);
    click_at(l.numbers[15].cx(), l.numbers[15].cy());
    ui->pump_for(450ms);
    click_at(l.numbers[0].cx(), l.numbers[0].cy());
    ui->pump_for(30ms);
    EXPECT_EQ(ui->take_writes(), (std::vector<Write>{{quorvel::step_count, 16},
                                                     {quorvel::step_count, 1}}));
}

// A double-click opens the step for typing; a note name or a number and
// Enter set it.  Text that is not a note changes nothing.
TEST_F(UiHost, ATypedNoteSetsTheStep) {
    const quorvel::ui::Layout l = layout();
    const struct {
        int step;
        std::vector<KeySym> keys;
        float written;  // NaN: nothing written
    } cases[] = {
        {8, {XK_e, XK_4}, 64},
        {9, {XK_7, XK_2, XK_period, XK_5}, 72.5f},
        {10, {XK_h, XK_4}, std::numeric_limits<float>::quiet_NaN()},
    };
    for (const auto& c : cases) {
        const quorvel::ui::Rect& bar = l.bars[c.step];
        click_at(bar.cx(), bar.cy());
        click_at(bar.cx(), bar.cy());
        for (const KeySym s : c.keys) {
            tap(s);
        }
        tap(XK_Return);
        ui->pump_for(30ms);
        const auto writes = ui->take_writes();
        if (std::isnan(c.written)) {
            EXPECT_TRUE((writes).empty()) << describe(writes);
            tap(XK_Escape);
            continue;
        }
        ASSERT_EQ(writes.size(), 1u) << "step " << c.step + 1 << ":" << describe(writes);
        EXPECT_EQ(writes[0], (Write{step_port(c.step), c.written}));
    }
}

// The clipboard with another X client, as with a terminal: a pattern copied
// there and pasted with Ctrl+V sets the steps and the step count, a whole
// one of 16 notes too; text that is not a pattern, or has more than 16
// notes, changes nothing; Ctrl+C gives the pattern back as text.
TEST_F(UiHost, APatternPastedFromAnotherClientAndCopiedBack) {
    const quorvel::ui::Layout l = layout();
    move_to(l.bars[0].cx(), l.bars[0].cy());
    const struct {
        const char* text;
        std::vector<Write> writes;  // none: refused
    } cases[] = {
        {"not a pattern at all", {}},
        {"A3 B3 C#4 D4+50c 81",
         {{step_port(0), 57}, {step_port(1), 59}, {step_port(2), 61}, {step_port(3), 62.5f},
          {step_port(4), 81}, {quorvel::step_count, 5}}},
        {"C3 C3 C3 C3 C3 C3 C3 C3 C3 C3 C3 C3 C3 C3 C3 C3 C3", {}},  // 17 notes
        {"C3 60.25 E3 F#3 G#3 A#3 C4 D4 E4 F#4 G#4 A#4 C5 D5+25c E5 127",
         {{step_port(0), 48},    {step_port(1), 60.25f}, {step_port(2), 52},  {step_port(3), 54},
          {step_port(4), 56},    {step_port(5), 58},     {step_port(6), 60},  {step_port(7), 62},
          {step_port(8), 64},    {step_port(9), 66},     {step_port(10), 68}, {step_port(11), 70},
          {step_port(12), 72},   {step_port(13), 74.25f}, {step_port(14), 76}, {step_port(15), 127},
          {quorvel::step_count, 16}}},
    };
    for (const auto& c : cases) {
        x.own_clipboard(c.text);
        ASSERT_TRUE(x.owns_clipboard);
        tap(XK_v, XK_Control_L);
        if (c.writes.empty()) {
            ui->pump_for(300ms);
        } else {
            EXPECT_TRUE(ui->pump_until([&] { return ui->writes_seen().size() >= c.writes.size(); }))
                << c.text << ": nothing pasted";
            ui->pump_for(50ms);
        }
        EXPECT_EQ(ui->take_writes(), c.writes) << c.text;
    }

    tap(XK_c, XK_Control_L);
    ui->pump_for(50ms);
    EXPECT_EQ(x.read_clipboard([&] { ui->pump(); }),
              "C3 C4+25c E3 F#3 G#3 A#3 C4 D4 E4 F#4 G#4 A#4 C5 D5+25c E5 G9");
    // After a shorter count, the copy holds the active steps alone.
    ui->port(quorvel::step_count, 3);
    tap(XK_c, XK_Control_L);
    ui->pump_for(50ms);
    EXPECT_EQ(x.read_clipboard([&] { ui->pump(); }), "C3 C4+25c E3");
}

// The window's size: the default one, asked of the host through ui:resize,
// and larger at the host's scale factor, but never beyond 1240x570 (a
// 1280x720 screen with a host's frame); a factor that is no sensible one
// counts as none.  What it draws is laid out for that size.
TEST_F(UiHost, TheWindowTakesTheHostsScaleFactor) {
    const struct {
        float scale;  // 0: the host gives none
        int width, height;
    } cases[] = {
        {0, 1000, 460},     {1, 1000, 460},     {0.75f, 750, 345}, {1.2f, 1200, 552},
        {1.5f, 1240, 570},  {2, 1240, 570},     {20, 1000, 460},   {0.25f, 1000, 460},
    };
    for (const auto& c : cases) {
        const std::string what = "scale factor " + std::to_string(c.scale);
        ui.reset();
        XResizeWindow(x.display, parent, static_cast<unsigned>(c.width), static_cast<unsigned>(c.height));
        ui = std::make_unique<OpenUi>(lib.descriptor, x, parent, true, c.scale);
        ASSERT_NE(ui->handle, nullptr) << what;
        ui->pump_for(50ms);
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(x.display, ui->widget, &a));
        EXPECT_EQ(std::make_pair(a.width, a.height), std::make_pair(c.width, c.height)) << what;
        ASSERT_FALSE(ui->size_requests.empty()) << what;
        EXPECT_EQ(ui->size_requests.front(), std::make_pair(c.width, c.height)) << what;
        ui->port(quorvel::current_step, 3);
        EXPECT_EQ(check_look(look_of_defaults(16, 3), what),
                  static_cast<int>(areas_of(layout(), look_of_defaults(16, 3)).size()))
            << what;
    }
}

// Sizes a host may give, from nothing to larger than the screen: the UI
// takes each (its window resized as a host's toolkit resizes an embedded
// window) and draws it, laid out for that size wherever its parts are a
// few pixels or more, as far as the screen shows it.
TEST_F(UiHost, AnySizeFromOnePixelTo4000x2000) {
    const std::pair<int, int> sizes[] = {{1, 1},       {2, 1},    {1, 300},  {37, 13},   {300, 100},
                                         {4000, 2000}, {4000, 1}, {1, 2000}, {1000, 400}};
    for (const auto& [w, h] : sizes) {
        const std::string what = std::to_string(w) + "x" + std::to_string(h);
        resize_to(w, h);
        const int lit = w % 16;
        ui->port(quorvel::current_step, static_cast<float>(lit));
        ui->pump_for(100ms);
        ASSERT_FALSE(ui->closed) << what;
        const int checked = check_look(look_of_defaults(16, lit), what);
        if (std::min(w / quorvel::ui::design_width, h / quorvel::ui::design_height) >= 0.2) {
            EXPECT_GE(checked, 10) << what << ": too little of the window checked";
        }
    }
    // The last, all on the screen: all of it.
    EXPECT_EQ(check_look(look_of_defaults(16, 1000 % 16), "back at 1000x400"),
              static_cast<int>(areas_of(layout(), look_of_defaults(16, 1000 % 16)).size()));
    EXPECT_TRUE((ui->take_writes()).empty());
}

// Quorvel MIDI's UI, from the same library: its own descriptor, its window
// taller by the rows of its notes and its keyboard, and its ports at their
// own indices.
class UiHostMidi : public UiHost {
protected:
    UiHostMidi() : UiHost(quorvel_midi_ports) {}
};

// Real clicks and the wheel on both rows: each writes its own port of
// Quorvel MIDI's (the fixture checks every write against that plug-in's
// ranges), and a control at its limit writes nothing.
TEST_F(UiHostMidi, ItsControlsWriteItsOwnPortsHeldToTheirRanges) {
    namespace midi = quorvel::midi;
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(x.display, ui->widget, &a));
    EXPECT_EQ(a.width, 1000);
    EXPECT_EQ(a.height, 568);
    ui->port(midi::velocity, 127);
    ui->port(midi::swing, 75);
    settle();
    const quorvel::ui::Layout l = layout();
    const struct {
        const char* what;
        quorvel::ui::Rect at;
        unsigned button;  // 1 a click, 4 the wheel up, 5 down
        std::vector<Write> writes;
    } cases[] = {
        {"octave +", l.octave.more, 1, {{midi::octave, 1}}},
        {"tempo: the wheel up", l.tempo.value, 4, {{midi::tempo, 121}}},
        {"division: the next", l.division.more, 1, {{midi::division, 1.0f / 12}}},
        {"step 1: the wheel up", l.bars[0], 4, {{midi::step_1, 61}}},
        {"step count 5", l.numbers[4], 1, {{midi::step_count, 5}}},
        {"gate -", l.gate.less, 1, {{midi::gate, 49}}},
        {"velocity + at 127", l.velocity.more, 1, {}},
        {"velocity: the wheel down", l.velocity.value, 5, {{midi::velocity, 126}}},
        {"channel - at 1", l.channel.less, 1, {}},
        {"channel +", l.channel.more, 1, {{midi::channel, 2}}},
        {"swing: the wheel up at 75", l.swing.value, 4, {}},
        {"swing -", l.swing.less, 1, {{midi::swing, 74}}},
        {"sync: the next", l.sync.more, 1, {{midi::sync, 1}}},
        {"sync: the next at the last", l.sync.more, 1, {}},
        {"step 3's trig: a click rests it", l.trigs[2], 1, {{midi::trig_1 + 2, 1}}},
        {"step 3's ratchet: a click", l.ratchets[2], 1, {{midi::ratchet_1 + 2, 2}}},
        {"step 3's ratchet: the wheel up", l.ratchets[2], 4, {{midi::ratchet_1 + 2, 3}}},
        {"step 4's velocity: the wheel up from the control's 127, held there", l.velocities[3], 4,
         {{midi::velocity_1 + 3, 127}}},
        {"step 4's condition: the wheel up", l.conditions[3], 4, {{midi::condition_1 + 3, 1}}},
    };
    for (const auto& c : cases) {
        click_at(c.at.cx(), c.at.cy(), c.button);
        ui->pump_for(30ms);
        const auto writes = ui->take_writes();
        EXPECT_EQ(writes, c.writes) << c.what << ":" << describe(writes);
    }
    // The lane keys, as the X server types them, on the selected step 5.
    click_at(l.bars[4].cx(), l.bars[4].cy());
    ui->pump_for(30ms);
    ui->take_writes();
    const struct {
        const char* what;
        KeySym sym, modifier;
        std::vector<Write> writes;
    } keys[] = {
        {"T ties", XK_t, NoSymbol, {{midi::trig_1 + 4, 2}}},
        {"S slides", XK_s, NoSymbol, {{midi::trig_1 + 4, 3}}},
        {"Shift+X: four notes", XK_x, XK_Shift_L, {{midi::ratchet_1 + 4, 4}}},
        {"V: ten up from the control's, held at 127", XK_v, NoSymbol, {{midi::velocity_1 + 4, 127}}},
        {"Shift+I: the last condition", XK_i, XK_Shift_L, {{midi::condition_1 + 4, 18}}},
        {"R rests", XK_r, NoSymbol, {{midi::trig_1 + 4, 1}}},
    };
    for (const auto& k : keys) {
        tap(k.sym, k.modifier);
        ui->pump_for(30ms);
        const auto writes = ui->take_writes();
        EXPECT_EQ(writes, k.writes) << k.what << ":" << describe(writes);
    }
}

// The lit step follows Quorvel MIDI's current_step, lane by lane, and the
// tempo in use shows what its bpm output says: its box changes, nothing
// else does.
TEST_F(UiHostMidi, TheLitStepAndTheTempoInUseFollowItsOutputs) {
    namespace midi = quorvel::midi;
    const quorvel::ui::Layout l = layout();
    const auto whole = [](const Pixels& p) {
        return quorvel::ui::Rect{0, 0, static_cast<double>(p.width), static_cast<double>(p.height)};
    };
    ui->port(midi::bpm, 120);
    ui->port(midi::current_step, 3);
    settle();
    const Pixels at3 = grab(x.display, ui->widget);
    ui->port(midi::current_step, 9);
    settle();
    const Pixels at9 = grab(x.display, ui->widget);
    for (int k = 0; k < quorvel::ui::lane_count; ++k) {
        EXPECT_EQ(at3.differs(at9, l.lanes[k]), k == 3 || k == 9) << "lane of step " << k + 1;
    }
    EXPECT_FALSE(at3.differs(at9, l.in_use));
    // The host's tempo, synced: shown in the tempo's box alone.
    ui->port(midi::bpm, 133);
    settle();
    const Pixels host = grab(x.display, ui->widget);
    EXPECT_TRUE(host.differs(at9, l.in_use)) << "the tempo in use is not shown";
    // The box's outline straddles its edge: a pixel or two around it.
    const quorvel::ui::Rect box = {l.in_use.x - 2, l.in_use.y - 2, l.in_use.w + 4, l.in_use.h + 4};
    Pixels outside = host;
    for (int y = 0; y < host.height; ++y) {
        for (int px = 0; px < host.width; ++px) {
            if (box.contains(px, y)) {
                outside.p[static_cast<size_t>(y * host.width + px)] =
                    at9.p[static_cast<size_t>(y * host.width + px)];
            }
        }
    }
    EXPECT_FALSE(outside.differs(at9, whole(at9))) << "more than the tempo in use changed";
    ui->port(midi::bpm, 120);
    settle();
    EXPECT_FALSE(grab(x.display, ui->widget).differs(at9, whole(at9)))
        << "back at 120 BPM, the window looks as it did";
    EXPECT_TRUE((ui->take_writes()).empty());
}

// As lv2lint and hosts without ui:parent instantiate it: no features at
// all.  The UI makes a window of its own, which shows and hides through the
// show interface and draws when shown.
TEST(UiAlone, WithoutParentOrFeatures) {
    XHost x;
    ASSERT_NE(x.display, nullptr) << "no X display: run under xvfb-run";
    UiLibrary lib;
    ASSERT_NE(lib.descriptor, nullptr) << lib.error;
    const LV2_Feature* none[] = {nullptr};
    LV2UI_Widget w = nullptr;
    std::vector<Write> writes;
    const auto on_write = [](LV2UI_Controller c, uint32_t port, uint32_t, uint32_t, const void* b) {
        float v;
        std::memcpy(&v, b, sizeof v);
        static_cast<std::vector<Write>*>(c)->push_back({port, v});
    };
    LV2UI_Handle h = lib.descriptor->instantiate(lib.descriptor, quorvel_ports.plugin_uri().data(),
                                                 QUORVEL_UI_BUNDLE,
                                                 on_write, &writes, &w, none);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lib.descriptor->extension_data("http://example.org/not-an-interface"), nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*>(
        lib.descriptor->extension_data(LV2_UI__idleInterface));
    const auto* show = static_cast<const LV2UI_Show_Interface*>(
        lib.descriptor->extension_data(LV2_UI__showInterface));
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->show(h), 0);
    const auto deadline = Clock::now() + 3s;
    Window own = 0;
    // Its window, on the screen as a top-level one.
    while (!own && Clock::now() < deadline) {
        idle->idle(h);
        Window root_return = 0, parent_return = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(x.display, x.root, &root_return, &parent_return, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            XClassHint hint{};
            if (XGetWindowAttributes(x.display, children[i], &a) && a.map_state == IsViewable &&
                XGetClassHint(x.display, children[i], &hint)) {
                if (hint.res_class && std::strcmp(hint.res_class, ui_class) == 0) {
                    own = children[i];
                }
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        XFree(children);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_NE(own, 0u) << "no window of class " << ui_class << " on the screen";
    Pixels shown;
    while (Clock::now() < deadline && shown.colours() <= 8) {
        idle->idle(h);
        std::this_thread::sleep_for(10ms);
        shown = grab(x.display, own);
    }
    EXPECT_GT(shown.colours(), 8u) << "its own window stays blank";
    EXPECT_EQ(show->hide(h), 0);
    for (int i = 0; i < 10; ++i) {
        idle->idle(h);
    }
    lib.descriptor->cleanup(h);
    EXPECT_TRUE((writes).empty());
}

// At the end, cairo's and fontconfig's caches for the whole process are
// emptied, as their authors advise for leak checkers: what is left then
// was leaked.
class ReleaseStaticCaches : public ::testing::Environment {
public:
    void TearDown() override {
        cairo_debug_reset_static_data();
        FcFini();
    }
};
const auto* const release_static_caches =
    ::testing::AddGlobalTestEnvironment(new ReleaseStaticCaches);

// Opened and closed again and again, as a user opens and closes a plug-in's
// window: under AddressSanitizer and LeakSanitizer no leak and no fault.
TEST_F(UiHost, OpenClose200Times) {
    for (int i = 0; i < 200; ++i) {
        ui.reset();
        ui = std::make_unique<OpenUi>(lib.descriptor, x, parent, i % 2 == 0);
        ASSERT_NE(ui->handle, nullptr) << "open " << i;
        ui->port(quorvel::current_step, static_cast<float>(i % 16));
        for (int j = 0; j < 3; ++j) {
            ui->pump();
        }
    }
}

}  // namespace
