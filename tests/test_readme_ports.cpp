// The README's tables of ports, held to the port table that the bundle's
// descriptions are held to: each row's index, symbol, kind, range, whether
// it is whole, its default and its named values as the README writes them.
// A row may stand for a run of ports, one a step (`trig_1` … `trig_16` at
// 29–44), whose ports then share everything but their symbol; the steps'
// defaults, which differ, are the melody that the README names in full.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "notes/notes.h"
#include "plugin/port_table.h"

namespace quorvel {
namespace {

// The README's typographic signs as their UTF-8 bytes. The parsing below works on ASCII, so these
// are replaced before numbers, index ranges and lists are read.
constexpr std::string_view en_dash = "\xE2\x80\x93";
constexpr std::string_view minus_sign = "\xE2\x88\x92";
constexpr std::string_view ellipsis = "\xE2\x80\xA6";

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, as an empty text is found everywhere and the loop would not
// end.
std::string replaced(std::string s, const std::string_view from, const std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

std::string trimmed(const std::string& s) {
    const size_t begin = s.find_first_not_of(' ');
    return begin == std::string::npos ? "" : s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

// Empty pieces are kept, and there is always one piece more than there are separators. Even an
// empty text gives one empty piece, so callers may read the first and last without a check. `by`
// must not be empty, or the loop would not advance.
std::vector<std::string> split(const std::string& s, const std::string_view by) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at = s.find(by); at != std::string::npos; at = s.find(by, from)) {
        out.push_back(trimmed(s.substr(from, at - from)));
        from = at + by.size();
    }
    out.push_back(trimmed(s.substr(from)));
    return out;
}

// A number as the README writes one: "−4", "0.5", "1/16".
std::optional<double> number(std::string text) {
    text = replaced(text, minus_sign, "-");
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return notes::parse_number(text);
    }
    const auto n = notes::parse_number(text.substr(0, slash));
    const auto d = notes::parse_number(text.substr(slash + 1));
    // A half that is no number, or a zero below the slash, makes the whole text no number.
    // Otherwise "1/16" comes out as 0.0625.
    if (!n || !d || *d == 0) {
        return std::nullopt;
    }
    return *n / *d;
}

// The ports hold floats and the README's decimals are read as doubles, so 0.1 differs slightly
// between the two. The tolerance grows with the value, and the 1 keeps it above zero at b = 0:
// there it is 0.000001, at 320 about 0.00032.
bool same(const double a, const float b) { return std::fabs(a - b) <= 1e-6 * (1 + std::fabs(b)); }

struct Plugin {
    std::string heading;  // the README's heading over its table
    std::span<const PortInfo> ports;
    // Gives a port's named values by its index, or an empty span for a port without any, for which
    // the README may then list none.
    std::span<const ScalePoint> (*points)(uint32_t);
};

std::span<const ScalePoint> quorvel_points(const uint32_t port) {
    if (port == division) return division_values;
    return {};
}

const Plugin plugins[] = {
    {"Quorvel's ports", port_table, quorvel_points},
    {"Quorvel MIDI's ports", midi::port_table, midi::scale_points},
};

struct Row {
    std::string line;
    std::vector<std::string> cells;  // index, symbol, kind, range, default, what it does
};

// A file that cannot be opened gives an empty text, which the test reports before it looks for any
// table.
std::string readme_text() {
    std::ifstream in(QUORVEL_README);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rows of the table under HEADING.
std::vector<Row> rows_under(const std::string& readme, const std::string& heading) {
    std::vector<Row> rows;
    std::istringstream in(readme);
    bool under = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) {
            // The number of # signs does not matter, so a subheading also ends the section. The
            // heading's text must match in full.
            under = trimmed(line.substr(line.find_first_not_of('#'))) == heading;
        } else if (under && line.rfind("| ", 0) == 0 && line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[2]))) {
            // The text between the row's outer bars is split, so they add no empty cells: "| 3 | a
            // |" gives "3" and "a". Only rows that begin with a digit get here, which leaves out
            // the column titles and the dashes below them.
            auto cells = split(line.substr(2, line.rfind('|') - 2), "|");
            rows.push_back({line, cells});
        }
    }
    return rows;
}

// Without a default case, a compiler that warns about unhandled enumerators can point out a kind
// added later.
std::string kind_name(const PortKind k) {
    switch (k) {
    case PortKind::cv_in: return "CV in";
    case PortKind::cv_out: return "CV out";
    case PortKind::control_in: return "control in";
    case PortKind::control_out: return "control out";
    case PortKind::atom_in: return "atom in";
    case PortKind::atom_out: return "atom out";
    }
    return "?";
}

// The symbols in a row: `step_1` … `step_16`, or one.
std::vector<std::string> symbols(const std::string& cell) {
    std::vector<std::string> out;
    // Only what stands between backticks is taken, so the ellipsis inside a run drops out: a run
    // gives its first and last symbol, a single port just one.
    for (size_t open = cell.find('`'); open != std::string::npos;) {
        const size_t close = cell.find('`', open + 1);
        out.push_back(cell.substr(open + 1, close - open - 1));
        open = cell.find('`', close + 1);
    }
    return out;
}

// The named values that a range cell lists after its ';': "Play (0)",
// "1/32" (a label alone, in the table's order) or an elision "…" that lets
// the list leave some out.
void expect_named_values(const std::string& list, const std::span<const ScalePoint> points) {
    if (list.empty()) {
        EXPECT_TRUE(points.empty()) << "the README lists none of its " << points.size()
                                    << " named values";
        return;
    }
    bool elided = false;
    size_t shown = 0, next = 0;  // next: where in the table a bare label may be
    // An ellipsis turns into two commas so that it leaves an empty item even where the README puts
    // no commas around it: "A … B" splits into "A", "" and "B". With one comma the gap would go
    // unnoticed.
    for (std::string item : split(replaced(list, ellipsis, ",,"), ",")) {
        if (item.empty()) {
            elided = true;
            continue;
        }
        ++shown;
        // The last " (" is taken, so a label may contain brackets of its own. In "Play (0)" it is
        // at 4, and the number is the one character from 6.
        const size_t open = item.rfind(" (");
        if (open != std::string::npos && item.back() == ')') {
            const auto value = number(item.substr(open + 2, item.size() - open - 3));
            const std::string label = item.substr(0, open);
            // The entry is looked up by value and its label compared afterwards, so a wrong label
            // is reported at its value. A number that cannot be read matches no entry and fails
            // the assertion below.
            const auto p = std::find_if(points.begin(), points.end(), [&](const ScalePoint& s) {
                return value && same(*value, s.value);
            });
            ASSERT_NE(p, points.end()) << "no named value " << item.substr(open + 1);
            EXPECT_EQ(label, p->label) << "at " << p->value;
            // A bare label that follows must come later in the table than this entry.
            next = static_cast<size_t>(p - points.begin()) + 1;
        } else {
            while (next < points.size() && points[next].label != item) ++next;
            // The search only runs forward, so a label listed too early or too late is not found.
            // A failed ASSERT leaves this function alone, and the caller goes on to its next
            // check.
            ASSERT_LT(next, points.size()) << "no named value \"" << item << "\", or out of order";
            ++next;
        }
    }
    // A list without an ellipsis has to be complete, which is checked by its length.
    if (!elided) {
        EXPECT_EQ(shown, points.size()) << "the README lists " << shown << " of the named values";
    }
}

// What a range cell lists after its ';', if anything.
std::string after_semicolon(const std::string& cell) {
    const size_t at = cell.find(';');
    return at == std::string::npos ? "" : trimmed(cell.substr(at + 1));
}

void expect_range(const std::string& cell, const PortInfo& p) {
    const auto parts = split(cell, ";");
    const std::string range = parts[0];
    if (range.empty()) {
        EXPECT_FALSE(p.has_range) << "the README gives no range";
        return;
    }
    ASSERT_TRUE(p.has_range) << "the README gives a range to a port that has none";
    if (range == "toggle") {
        EXPECT_TRUE(p.toggled) << "a toggle in the README";
        EXPECT_TRUE(p.minimum == 0 && p.maximum == 1);
        return;
    }
    EXPECT_FALSE(p.toggled) << "a toggle that the README does not call one";
    const size_t dots = range.find("..");
    ASSERT_NE(dots, std::string::npos) << "no MIN..MAX in \"" << range << "\"";
    const size_t end = range.find_first_of(" ,", dots);
    const auto lo = number(range.substr(0, dots));
    // The upper number ends at a space or comma, so a unit or ", whole" may follow. In "1..16,
    // whole" the dots are at 1 and the comma at 5, which leaves two characters from 3, "16". With
    // nothing behind the number, npos as the length takes the rest.
    const auto hi = number(range.substr(dots + 2, end == std::string::npos ? end : end - dots - 2));
    ASSERT_TRUE(lo && hi) << "no numbers in \"" << range << "\"";
    EXPECT_TRUE(same(*lo, p.minimum)) << "minimum " << *lo << ", not " << p.minimum;
    EXPECT_TRUE(same(*hi, p.maximum)) << "maximum " << *hi << ", not " << p.maximum;
    // Compared both ways: a whole port must be called whole, and no other may be.
    EXPECT_EQ(range.find(", whole") != std::string::npos, p.integer)
        << (p.integer ? "a whole port not called whole" : "called whole, and is not");
}

void expect_default(const std::string& cell, const PortInfo& p,
                    const std::span<const ScalePoint> points) {
    const bool input = p.kind == PortKind::control_in || p.kind == PortKind::cv_in;
    // Outputs, and inputs without a range, must have an empty default cell.
    if (!input || !p.has_range) {
        EXPECT_EQ(cell, "") << "a default for a port that has none";
        return;
    }
    // A toggle's default may also be written as a number; any other text goes on to the checks
    // below.
    if (p.toggled && (cell == "off" || cell == "on")) {
        EXPECT_EQ(p.default_value, cell == "on" ? 1.0f : 0.0f) << "default " << cell;
        return;
    }
    // Labels come before numbers because a label such as "1/32" also reads as a number. Both
    // values compared here come from the port table, so the match is exact.
    for (const ScalePoint& s : points) {
        if (s.label == cell) {
            EXPECT_EQ(p.default_value, s.value) << "default " << cell;
            return;
        }
    }
    const auto v = number(cell);
    ASSERT_TRUE(v) << "default \"" << cell << "\" is no number and no named value";
    EXPECT_TRUE(same(*v, p.default_value)) << "default " << cell << ", not " << p.default_value;
}

// The steps' default notes by name, as the README writes the melody.
std::string default_melody() {
    std::string out;
    for (const float note : default_steps) {
        // The space goes in front of every name but the first, so none is left at either end to
        // spoil the search in the README.
        out += (out.empty() ? "" : " ") + notes::note_name(note);
    }
    return out;
}

TEST(Readme, PortTablesAreThePortTable) {
    const std::string readme = readme_text();
    ASSERT_FALSE(readme.empty()) << "cannot read " << QUORVEL_README;
    for (const Plugin& plugin : plugins) {
        SCOPED_TRACE(plugin.heading);
        const auto rows = rows_under(readme, plugin.heading);
        ASSERT_FALSE(rows.empty()) << "no table of ports under a heading \"" << plugin.heading << "\"";
        // How many rows cover each port; the loop after the rows expects exactly one, so a
        // forgotten port shows as 0 and a repeated one as 2 or more.
        std::vector<int> rows_of(plugin.ports.size(), 0);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.line.substr(0, 60));
            ASSERT_EQ(row.cells.size(), 6u) << "not six cells";
            // A single index gives one piece, which is then both first and last, so such a row is
            // handled as a run of one port.
            const auto bounds = split(replaced(row.cells[0], en_dash, "-"), "-");
            const auto first = number(bounds.front()), last = number(bounds.back());
            // The bounds are used as indices into the ports below, so a bad one must end the test
            // here.
            ASSERT_TRUE(first && last && *first <= *last && *last < plugin.ports.size())
                << "no port index in \"" << row.cells[0] << "\"";
            const auto lo = static_cast<uint32_t>(*first), hi = static_cast<uint32_t>(*last);
            const auto names = symbols(row.cells[1]);
            ASSERT_EQ(names.size(), lo == hi ? 1u : 2u) << "symbols " << row.cells[1];
            // Everything up to the last underscore: "trig_1" gives "trig_", and the third port of
            // that run is then expected to be "trig_3". Symbols in a run count from 1 whatever the
            // port's index.
            const std::string prefix = names.front().substr(0, names.front().rfind('_') + 1);
            for (uint32_t port = lo; port <= hi; ++port) {
                const PortInfo& p = plugin.ports[port];
                SCOPED_TRACE(std::string(p.symbol));
                ++rows_of[port];
                const std::string symbol =
                    lo == hi ? names.front() : prefix + std::to_string(port - lo + 1);
                EXPECT_EQ(symbol, p.symbol) << "the README's symbol for port " << port;
                // The names inside a run are made from its first symbol, so the closing symbol
                // that the README writes needs this check of its own.
                if (port == hi && lo != hi) {
                    EXPECT_EQ(names.back(), p.symbol) << "the last of the run";
                }
                EXPECT_EQ(row.cells[2], kind_name(p.kind)) << "kind";
                // The same cells are held against each port of a run, so one port that differs
                // from its neighbours fails under its own symbol.
                expect_range(row.cells[3], p);
                expect_named_values(after_semicolon(row.cells[3]), plugin.points(port));
                const bool steps = lo != hi && prefix == "step_";
                if (steps) {
                    EXPECT_EQ(row.cells[4].rfind("the melody ", 0), 0u) << "the steps' default";
                    // The run must begin at the first step, since a port's place in it is its
                    // index into the melody.
                    EXPECT_FLOAT_EQ(p.default_value, default_steps[port - lo]);
                } else {
                    expect_default(row.cells[4], p, plugin.points(port));
                }
            }
        }
        for (size_t port = 0; port < rows_of.size(); ++port) {
            EXPECT_EQ(rows_of[port], 1) << "port " << port << " (" << plugin.ports[port].symbol
                                        << ") is in " << rows_of[port] << " rows of the README";
        }
    }
    // The names must stand in the README exactly as joined, one space apart; a line break among
    // them would make this fail.
    EXPECT_NE(readme.find(default_melody()), std::string::npos)
        << "the README does not name the default melody: " << default_melody();
}

}  // namespace
}  // namespace quorvel
