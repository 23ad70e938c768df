// Looks at the desktop UI from outside, as a user sees it on the screen, for
// the test in a real host and for the README's picture:
//
//   ui_grab find CLASS             the id of the mapped window whose WM_CLASS is CLASS
//   ui_grab shot WINDOW FILE.png   the window's pixels as they are on the screen
//   ui_grab lanes A.png B.png      the steps (1..16) whose lanes differ between two shots
//   ui_grab lanes A.png            the steps whose lanes are drawn (not all one colour)
//   ui_grab lanes --midi ...       the same for Quorvel MIDI's UI
//   ui_grab differ A.png B.png LEVEL
//                                  how many pixels differ by more than LEVEL (0..255)
//                                  in a channel: "PIXELS of TOTAL, by up to LARGEST"
//
// The lanes are where the UI's layout puts them for the picture's size.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/layout.h"

namespace {

int usage() {
    std::fputs("usage: ui_grab find CLASS | shot WINDOW FILE.png | lanes [--midi] A.png [B.png] |\n"
               "       differ A.png B.png LEVEL\n",
               stderr);
    return 2;
}

// Depth first from the root: the first viewable window of that class.
Window find_class(Display* d, const Window w, const char* wanted) {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
        const bool match = (hint.res_class && std::strcmp(hint.res_class, wanted) == 0) ||
                           (hint.res_name && std::strcmp(hint.res_name, wanted) == 0);
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes a;
        if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
            return w;
        }
    }
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root_return, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            found = find_class(d, children[i], wanted);
        }
        XFree(children);
    }
    return found;
}

int find(const char* wanted) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fputs("ui_grab: cannot open the X display\n", stderr);
        return 1;
    }
    const Window w = find_class(d, DefaultRootWindow(d), wanted);
    XCloseDisplay(d);
    if (!w) {
        return 1;
    }
    std::printf("0x%lx\n", w);
    return 0;
}

// The window's pixels from the X server, as 24-bit colour.
int shot(const char* window, const char* file) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fputs("ui_grab: cannot open the X display\n", stderr);
        return 1;
    }
    const Window w = std::strtoul(window, nullptr, 0);
    XWindowAttributes a;
    XImage* image = nullptr;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
        image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    }
    if (!image) {
        XCloseDisplay(d);
        std::fprintf(stderr, "ui_grab: window %s is not on the screen\n", window);
        return 1;
    }
    cairo_surface_t* s =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->width, image->height);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Each channel from the visual's masks, whatever the server's layout.
    const auto channel = [](const unsigned long pixel, const unsigned long mask) {
        if (!mask) {
            return 0ul;
        }
        unsigned long m = mask, v = pixel & mask;
        while (!(m & 1)) {
            m >>= 1;
            v >>= 1;
        }
        return v * 255 / m;
    };
    for (int y = 0; y < image->height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < image->width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            row[x] = static_cast<uint32_t>(channel(p, image->red_mask) << 16 |
                                           channel(p, image->green_mask) << 8 |
                                           channel(p, image->blue_mask));
        }
    }
    cairo_surface_mark_dirty(s);
    XDestroyImage(image);
    XCloseDisplay(d);
    const cairo_status_t written = cairo_surface_write_to_png(s, file);
    cairo_surface_destroy(s);
    if (written != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "ui_grab: cannot write %s: %s\n", file,
                     cairo_status_to_string(written));
        return 1;
    }
    return 0;
}

// With one picture, a lane "differs" where any of its pixels differs from
// the lane's first one.
int lanes(const quorvel::ui::Face face, const char* first, const char* second) {
    const bool one = second == nullptr;
    cairo_surface_t* a = cairo_image_surface_create_from_png(first);
    cairo_surface_t* b = cairo_image_surface_create_from_png(one ? first : second);
    int status = 0;
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    if (cairo_surface_status(a) || cairo_surface_status(b) ||
        w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b) || w == 0 ||
        h == 0) {
        std::fprintf(stderr, "ui_grab: %s and %s are not two pictures of one size\n", first,
                     second);
        status = 1;
    } else {
        cairo_surface_flush(a);
        cairo_surface_flush(b);
        const quorvel::ui::Layout layout = quorvel::ui::make_layout(w, h, face);
        const int stride = cairo_image_surface_get_stride(a);
        const unsigned char* pa = cairo_image_surface_get_data(a);
        const unsigned char* pb = cairo_image_surface_get_data(b);
        std::string changed;
        for (int k = 0; k < quorvel::ui::lane_count; ++k) {
            const quorvel::ui::Rect& r = layout.lanes[k];
            const int x0 = std::max(0, static_cast<int>(r.x));
            const int x1 = std::min(w, static_cast<int>(r.right()));
            const int y0 = std::max(0, static_cast<int>(r.y));
            const int y1 = std::min(h, static_cast<int>(r.bottom()));
            bool differs = false;
            for (int y = y0; y < y1 && x1 > x0 && !differs; ++y) {
                if (one) {
                    const auto* row = reinterpret_cast<const uint32_t*>(pa + y * stride);
                    const uint32_t corner =
                        *reinterpret_cast<const uint32_t*>(pa + y0 * stride + x0 * 4);
                    differs = std::any_of(row + x0, row + x1,
                                          [&](const uint32_t p) { return p != corner; });
                } else {
                    differs = std::memcmp(pa + y * stride + x0 * 4, pb + y * stride + x0 * 4,
                                          static_cast<size_t>(x1 - x0) * 4) != 0;
                }
            }
            if (differs) {
                changed += (changed.empty() ? "" : " ") + std::to_string(k + 1);
            }
        }
        std::printf("%s\n", changed.c_str());
    }
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
    return status;
}

// Two pictures compared as they show: each pixel's colour (alpha laid over
// black, as cairo keeps it premultiplied), the largest channel difference.
int differ(const char* first, const char* second, const char* level_text) {
    char* end = nullptr;
    const long level = std::strtol(level_text, &end, 10);
    if (*level_text == '\0' || *end != '\0' || level < 0 || level > 255) {
        std::fprintf(stderr, "ui_grab: the level %s is not a whole number from 0 to 255\n",
                     level_text);
        return 2;
    }
    cairo_surface_t* a = cairo_image_surface_create_from_png(first);
    cairo_surface_t* b = cairo_image_surface_create_from_png(second);
    int status = 0;
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    if (cairo_surface_status(a) || cairo_surface_status(b)) {
        std::fprintf(stderr, "ui_grab: cannot read %s or %s as a PNG\n", first, second);
        status = 1;
    } else if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) {
        std::fprintf(stderr, "ui_grab: %s is %dx%d, %s %dx%d\n", first, w, h, second,
                     cairo_image_surface_get_width(b), cairo_image_surface_get_height(b));
        status = 1;
    } else {
        cairo_surface_flush(a);
        cairo_surface_flush(b);
        const bool alpha_a = cairo_image_surface_get_format(a) == CAIRO_FORMAT_ARGB32;
        const bool alpha_b = cairo_image_surface_get_format(b) == CAIRO_FORMAT_ARGB32;
        const int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
        long pixels = 0;
        int largest = 0;
        for (int y = 0; y < h; ++y) {
            const auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) + y * sa);
            const auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) + y * sb);
            for (int x = 0; x < w; ++x) {
                // Without alpha the top byte is undefined.
                const uint32_t pa = alpha_a ? ra[x] : ra[x] | 0xff000000u;
                const uint32_t pb = alpha_b ? rb[x] : rb[x] | 0xff000000u;
                int d = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    const int ca = static_cast<int>(pa >> shift & 0xff);
                    const int cb = static_cast<int>(pb >> shift & 0xff);
                    d = std::max(d, std::abs(ca - cb));
                }
                largest = std::max(largest, d);
                pixels += d > level;
            }
        }
        std::printf("%ld of %ld, by up to %d\n", pixels, static_cast<long>(w) * h, largest);
    }
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "find" && argc == 3) {
        return find(argv[2]);
    }
    if (command == "shot" && argc == 4) {
        return shot(argv[2], argv[3]);
    }
    if (command == "lanes") {
        const bool midi = argc > 2 && std::strcmp(argv[2], "--midi") == 0;
        const int first = midi ? 3 : 2;
        if (argc == first + 1 || argc == first + 2) {
            return lanes(midi ? quorvel::ui::Face::midi : quorvel::ui::Face::cv, argv[first],
                         argc == first + 2 ? argv[first + 1] : nullptr);
        }
    }
    if (command == "differ" && argc == 5) {
        return differ(argv[2], argv[3], argv[4]);
    }
    return usage();
}
