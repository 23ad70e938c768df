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
        handle = descriptor->instantiate(descriptor, std::string(ports.plugin_uri).c_str(),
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

// The window's pixels, as the X server holds them.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned long> p;

    // Whether any pixel in the rectangle differs from the other picture's.
    bool differs(const Pixels& o, const quorvel::ui::Rect& r) const {
        const int x0 = std::max(0, static_cast<int>(r.x)),
                  x1 = std::min(width, static_cast<int>(r.right()));
        const int y0 = std::max(0, static_cast<int>(r.y)),
                  y1 = std::min(height, static_cast<int>(r.bottom()));
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const size_t i =
                    static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                if (p[i] != o.p[i]) {
                    return true;
                }
            }
        }
        return false;
    }
    // The number of distinct colours: a drawn window has many, a blank one one.
    size_t colours() const {
        std::vector<unsigned long> c(p);
        std::sort(c.begin(), c.end());
        return static_cast<size_t>(std::unique(c.begin(), c.end()) - c.begin());
    }
};

Pixels grab(Display* d, const Window w) {
    Pixels px;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) {
        return px;
    }
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) {
        return px;
    }
    px.width = image->width;
    px.height = image->height;
    px.p.resize(static_cast<size_t>(px.width) * static_cast<size_t>(px.height));
    for (int y = 0; y < px.height; ++y) {
        for (int x = 0; x < px.width; ++x) {
            px.p[static_cast<size_t>(y) * static_cast<size_t>(px.width) + static_cast<size_t>(x)] =
                XGetPixel(image, x, y);
        }
    }
    XDestroyImage(image);
    return px;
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

    // Runs the UI until it has drawn everything it had to.
    void settle() {
        ui->pump_for(150ms);
        int before = -1;
        while (before != x.damage_count) {
            before = x.damage_count;
            ui->pump_for(100ms);
        }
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
        {quorvel::current_step, 2},
    };
    for (const auto& e : events) {
        ui->port(e.port, e.value);
        ui->pump();
    }
    settle();
    EXPECT_TRUE((ui->take_writes()).empty());
    const Pixels shown = grab(x.display, ui->widget);
    EXPECT_GT(shown.colours(), 8u) << "the window is blank";
    EXPECT_FALSE(ui->closed);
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
// there and pasted with Ctrl+V sets the steps and the step count; text that
// is not a pattern changes nothing; Ctrl+C gives the pattern back as text.
TEST_F(UiHost, APatternPastedFromAnotherClientAndCopiedBack) {
    const quorvel::ui::Layout l = layout();
    move_to(l.bars[0].cx(), l.bars[0].cy());

    x.own_clipboard("not a pattern at all");
    ASSERT_TRUE(x.owns_clipboard);
    tap(XK_v, XK_Control_L);
    ui->pump_for(300ms);
    EXPECT_TRUE((ui->take_writes()).empty());

    const std::string pattern = "A3 B3 C#4 D4+50c 81";
    x.own_clipboard(pattern);
    tap(XK_v, XK_Control_L);
    ASSERT_TRUE(ui->pump_until([&] { return !ui->writes_seen().empty(); })) << "nothing pasted";
    ui->pump_for(100ms);
    const auto writes = ui->take_writes();
    const float values[] = {57, 59, 61, 62.5f, 81};
    ASSERT_EQ(writes.size(), 6u) << describe(writes);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(writes[static_cast<size_t>(k)], (Write{step_port(k), values[k]}))
            << describe(writes);
    }
    EXPECT_EQ(writes[5], (Write{quorvel::step_count, 5}));

    tap(XK_c, XK_Control_L);
    ui->pump_for(50ms);
    EXPECT_EQ(x.read_clipboard([&] { ui->pump(); }), quorvel::ui::pattern_text(values, 5));
}

// The window's size: the default one, asked of the host through ui:resize,
// and larger at the host's scale factor.
TEST_F(UiHost, TheWindowTakesTheHostsScaleFactor) {
    for (const float scale : {0.0f, 1.0f, 1.5f, 2.0f}) {
        ui.reset();
        ui = std::make_unique<OpenUi>(lib.descriptor, x, parent, true, scale);
        ASSERT_NE(ui->handle, nullptr);
        ui->pump_for(50ms);
        const quorvel::ui::Size expected = quorvel::ui::default_size(scale > 0 ? scale : 1);
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(x.display, ui->widget, &a));
        EXPECT_EQ(a.width, expected.width) << "scale factor " << scale;
        EXPECT_EQ(a.height, expected.height) << "scale factor " << scale;
        ASSERT_FALSE(ui->size_requests.empty()) << "scale factor " << scale;
        EXPECT_EQ(ui->size_requests.front(), std::make_pair(expected.width, expected.height));
        EXPECT_LE(expected.width, 1280);
        EXPECT_LE(expected.height, 720);
    }
    EXPECT_GT(quorvel::ui::default_size(1.5).width, quorvel::ui::default_size(1).width);
}

// Sizes a host may give, from nothing to larger than the screen: the UI
// takes each (through ui:resize where it offers it, and its window resized
// as a host's toolkit resizes an embedded window) and keeps drawing.
TEST_F(UiHost, AnySizeFromOnePixelTo4000x2000) {
    const std::pair<int, int> sizes[] = {{1, 1},       {2, 1},    {1, 300},  {37, 13},   {300, 100},
                                         {4000, 2000}, {4000, 1}, {1, 2000}, {1000, 400}};
    for (const auto& [w, h] : sizes) {
        XResizeWindow(x.display, parent, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XResizeWindow(x.display, ui->widget, static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (ui->resize) {
            ui->resize->ui_resize(ui->handle, w, h);
        }
        XSync(x.display, False);
        ui->port(quorvel::current_step, static_cast<float>(w % 16));
        ui->pump_for(100ms);
        ASSERT_FALSE(ui->closed) << w << "x" << h;
    }
    settle();
    const Pixels shown = grab(x.display, ui->widget);
    EXPECT_EQ(shown.width, 1000);
    EXPECT_EQ(shown.height, 400);
    EXPECT_GT(shown.colours(), 8u) << "nothing drawn at 1000x400";
}

// Quorvel MIDI's UI, from the same library: its own descriptor, its window
// taller by the row of its notes, and its ports at their own indices.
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
    EXPECT_EQ(a.height, 514);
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
    };
    for (const auto& c : cases) {
        click_at(c.at.cx(), c.at.cy(), c.button);
        ui->pump_for(30ms);
        const auto writes = ui->take_writes();
        EXPECT_EQ(writes, c.writes) << c.what << ":" << describe(writes);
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
    LV2UI_Handle h = lib.descriptor->instantiate(lib.descriptor, quorvel_ports.plugin_uri.data(),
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
