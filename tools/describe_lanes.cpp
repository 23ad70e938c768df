// Prints the part of bundle/quorvel_midi.ttl that describes the steps'
// lanes, `fill`, `seed`, `clock` and the keyboard's ports (and the groups
// they are in) from the port table, so that they are written once, in
// plugin/port_table.h.
// scripts/describe-lanes puts its output in the bundle; a test holds the
// bundle to it.
//
//   describe_lanes > section.ttl

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "plugin/port_table.h"

namespace {

using namespace quorvel;

// Groups are named by this URI plus # and their symbol, in print_group where they are described
// and again in print_port where ports point to them. The two must build the same text, or a port's
// pg:group would lead to no described group.
constexpr std::string_view plugin = "http://quorvel.org/lv2/quorvel-midi";

std::string number(const float v) {
    // Room for both formats: a whole number below 1e9 has at most nine digits and a sign, and %g
    // keeps six significant digits plus an exponent.
    char text[32];
    // Whole numbers in full: %g would round 16777215 to 1.67772e+07.
    const bool whole = std::nearbyint(v) == v && std::fabs(v) < 1e9f;
    std::snprintf(text, sizeof text, whole ? "%.0f" : "%g", static_cast<double>(v));
    return text;
}

// Nothing is escaped, so symbols, names, labels and comments must hold no double quote, backslash
// or line break, which would break the Turtle string.
std::string quoted(const std::string_view s) { return "\"" + std::string(s) + "\""; }

// What each lane's port is for, with the step's number in place of %u.
const char* comment_of(const uint32_t port) {
    using namespace midi;
    // The text returned is a printf format that print_port fills with one unsigned argument: use
    // %u at most once and write a literal percent sign as %%. Texts without %u ignore the
    // argument.
    if (port >= trig_1 && port <= trig_16) {
        return "What step %u does: Play starts its note; Rest starts none; Tie holds the note "
               "before through the step; Slide holds the note before to this step's note, "
               "legato. After a rest Tie and Slide play.";
    }
    if (port >= velocity_1 && port <= velocity_16) {
        return "Velocity of step %u's notes; Default (0) is the velocity control's.";
    }
    if (port >= condition_1 && port <= condition_16) {
        return "When step %u sounds: always, by chance (the seed), on some passes of the pattern "
               "counted from bar 1 beat 1, or with the fill switch on or off. A step that does "
               "not sound rests.";
    }
    if (port >= ratchet_1 && port <= ratchet_16) {
        return "Times that step %u's note sounds, evenly over the step.";
    }
    if (port == fill) {
        return "While on, the Fill steps sound and the Not fill steps rest.";
    }
    if (port == root) {
        return "Root of the scale: the key that plays the pattern as written is the root in "
               "octave 4 (C4, note 60, for C).";
    }
    if (port == scale) {
        return "Scale that In scale transposes along, and that the UI's scale lock lands on; "
               "Chromatic is no scale.";
    }
    if (port == transpose) {
        return "What the notes that come in on the key channel do: Off passes them through; "
               "Chromatic moves every step's note by the key's semitones from the root in "
               "octave 4; In scale by as many degrees of the scale. Those notes are then not "
               "passed through.";
    }
    if (port == keys) {
        return "Latch: the last key keeps its transposition after its release. While held: the "
               "steps sound only while a key is down.";
    }
    if (port == key_channel) {
        return "Channel whose notes transpose: Omni (0) takes every channel's.";
    }
    if (port == transposition) {
        return "Semitones that the keyboard moves the root by now.";
    }
    if (port == key_in) {
        return "The keyboard's last note-on, for the UI's step entry: the note, plus 128 times "
               "how many have come.";
    }
    if (port == clock) {
        return "The clock that the steps follow: the host's transport, or the own tempo, as "
               "the sync control asks, or the own tempo where the host gives no tempo (no "
               "position yet, or a transport that rolls without one).";
    }
    // Reached by whatever port no test above has caught, so a port added to the table needs its
    // own branch or it is described as the seed.
    return "Source of the chance conditions: the same seed plays the same steps at the same "
           "place in the song. Free (0) draws anew on every pass.";
}

void print_group(const Group g) {
    // The enum value is the index, so group_table must keep the order of Group.
    const GroupInfo& info = group_table[static_cast<size_t>(g)];
    // Each %.*s takes an int length and then a pointer, since a string_view need not end in a
    // null.
    std::printf("<%.*s#%.*s>\n\ta pg:Group ;\n\tlv2:symbol \"%.*s\" ;\n\tlv2:name \"%.*s\" ;\n"
                "\trdfs:label \"%.*s\" .\n\n",
                static_cast<int>(plugin.size()), plugin.data(),
                static_cast<int>(info.symbol.size()), info.symbol.data(),
                static_cast<int>(info.symbol.size()), info.symbol.data(),
                static_cast<int>(info.name.size()), info.name.data(),
                static_cast<int>(info.name.size()), info.name.data());
}

// Leaves its port's bracket open: the next call closes it with "] , [", and the last one with "]
// .". Calls must therefore start at trig_1 and end with exactly one that has last set.
void print_port(const PortInfo& p, const bool last) {
    // Relies on the lanes from trig_1 to ratchet_16 being contiguous and step_total ports long
    // each. With 16 steps, the port 17 after trig_1 gives 17 % 16 + 1 = 2, step 2 of the second
    // lane. Other ports get 0, which their texts don't print.
    const uint32_t step = p.index >= midi::trig_1 && p.index <= midi::ratchet_16
                              ? (p.index - midi::trig_1) % step_total + 1
                              : 0;
    // snprintf cuts a longer text short without an error, so keep the texts below this size.
    char comment[512];
    std::snprintf(comment, sizeof comment, comment_of(p.index), step);
    std::string props;
    // Properties form one comma-separated list; the separator goes in only when something
    // precedes, so a port that is only toggled gets no leading comma.
    if (p.integer) props += "lv2:integer";
    if (p.toggled) props += std::string(props.empty() ? "" : " ,\n\t\t\t") + "lv2:toggled";
    if (midi::is_enumeration(p.index)) {
        props += std::string(props.empty() ? "" : " ,\n\t\t\t") + "lv2:enumeration";
    }
    if (p.index == midi::key_in) {
        props += std::string(props.empty() ? "" : " ,\n\t\t\t") + "pprops:notOnGUI";
    }
    const GroupInfo& g = group_table[static_cast<size_t>(p.group)];
    if (p.index != midi::trig_1) {
        std::printf("\t] , [\n");
    }
    const bool output = p.kind == PortKind::control_out;
    std::printf("\t\ta lv2:%s ,\n\t\t\tlv2:ControlPort ;\n", output ? "OutputPort" : "InputPort");
    std::printf("\t\tlv2:index %u ;\n", p.index);
    std::printf("\t\tlv2:symbol %s ;\n", quoted(p.symbol).c_str());
    std::printf("\t\tlv2:name %s ;\n", quoted(p.name).c_str());
    std::printf("\t\trdfs:comment %s ;\n", quoted(comment).c_str());
    // An output's value is written by the plugin, so only inputs have a default.
    if (!output) {
        std::printf("\t\tlv2:default %s ;\n", number(p.default_value).c_str());
    }
    std::printf("\t\tlv2:minimum %s ;\n", number(p.minimum).c_str());
    std::printf("\t\tlv2:maximum %s ;\n", number(p.maximum).c_str());
    if (!props.empty()) std::printf("\t\tlv2:portProperty %s ;\n", props.c_str());
    const auto points = midi::scale_points(p.index);
    // Scale points are the only thing that can follow the group, so the semicolon depends on them.
    std::printf("\t\tpg:group <%.*s#%.*s>%s\n", static_cast<int>(plugin.size()), plugin.data(),
                static_cast<int>(g.symbol.size()), g.symbol.data(), points.empty() ? "" : " ;");
    if (!points.empty()) {
        std::printf("\t\tlv2:scalePoint\n");
        for (size_t i = 0; i < points.size(); ++i) {
            std::printf("\t\t\t[\n\t\t\t\trdfs:label %s ;\n\t\t\t\trdf:value %s\n\t\t\t]%s\n",
                        quoted(points[i].label).c_str(), number(points[i].value).c_str(),
                        i + 1 < points.size() ? " ," : "");
        }
    }
    if (last) std::printf("\t] .\n");
}

}  // namespace

int main() {
    std::printf("# The steps' lanes, the fill switch and the seed, then the clock in use\n"
                "# and the keyboard's controls, appended after the ports above.  Written by\n"
                "# scripts/describe-lanes from plugin/port_table.h: edit the table, not this\n"
                "# part.\n\n");
    // Listed by hand: a group that a port below newly uses must be added here too, or this output
    // refers to it without describing it.
    for (const Group g : {Group::steps, Group::trigs, Group::velocities, Group::conditions,
                          Group::ratchets, Group::scale, Group::keyboard}) {
        print_group(g);
    }
    // Opens the first port's bracket, which is why print_port skips its separator for trig_1.
    std::printf("<%.*s>\n\tlv2:port [\n", static_cast<int>(plugin.size()), plugin.data());
    for (uint32_t p = midi::trig_1; p < midi::port_count; ++p) {
        print_port(midi::port_info(p), p + 1 == midi::port_count);
    }
    return 0;
}
