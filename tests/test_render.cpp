// quorvel-render: its command line and its errors, its render held against
// the plain rule for the same gates, and the WAV files it writes read back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "render_host.h"
#include "render_options.h"
#include "render_output.h"
#include "sequencer/rule.h"

namespace quorvel::render {
namespace {

namespace fs = std::filesystem;

// The bundle is loaded on the first call and kept until the process ends, so the tests that render
// in this process share one Plugin. It is handed out const: a test that needs another search path
// or bundle builds its own.
const Plugin& plugin() {
    static const Plugin p(QUORVEL_BUNDLE, {});
    return p;
}

// A fresh directory, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X's in place, so it needs a writable, named string and not
        // the temporary that string() returns.
        std::string t = (fs::temp_directory_path() / "quorvel-render-test-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
    // A copy would remove the directory a second time, or while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    // Counts the entries directly in the directory, whatever their names, so a temporary file left
    // beside an output counts as well. A subdirectory counts as one, and its contents are not
    // looked at.
    size_t files() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(path), {}));
    }
};

// The status is the tool's exit code, 127 if it could not be started, or -1 if it did not exit
// normally, for example when a signal ended it.
struct ToolRun {
    int status;
    std::string out, err;
};

// A file that is empty or cannot be opened gives an empty string, so a missing log shows up as
// missing text in the caller's check.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the built tool, its standard output and error kept apart.  LV2_PATH
// is the build tree's lv2/ unless given: the plug-in found is the one just
// built, whatever else is installed.
ToolRun run_tool(const std::vector<std::string>& args, const char* lv2_path = QUORVEL_LV2_DIR) {
    // The logs get a directory of their own, so that they are not counted by files() on the
    // directory a test passes to the tool. Both are read into the result before this directory is
    // removed on return.
    TempDir logs;
    const std::string out = logs / "out", err = logs / "err";
    const pid_t pid = fork();
    // Only the child redirects its output and changes LV2_PATH; the test process keeps its own
    // descriptors and environment.
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        setenv("LV2_PATH", lv2_path, 1);
        // execv wants an array of char* closed by a null pointer. The pointers lead into the
        // strings of args, which stay alive and unchanged until the exec replaces the process.
        std::vector<char*> argv{const_cast<char*>(QUORVEL_RENDER)};
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(QUORVEL_RENDER, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which could otherwise print its pending output twice.
        _exit(127);
    }
    int status = 0;
    // The logs are complete only once the child has ended, so the wait comes before slurp. As they
    // are files and not pipes, a long output cannot fill up and block the child meanwhile.
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// quorvel-render reads notes as notes::parse_note does, and refuses with a
// message what it cannot read.
TEST(Notes, BadNoteIsRefusedWithItsText) {
    // C4 is note 60, so D4 is 62 and 50 cents more make 62.5, which a float holds exactly.
    EXPECT_EQ(parse_note("D4+50c"), 62.5f);
    try {
        parse_note("H4");
        ADD_FAILURE() << "H4 was read";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("'H4'"), std::string::npos) << e.what();
    }
}

TEST(Fractions, NoteValues) {
    // The sixteenths and the quarter are exact in binary and are compared exactly; 1/12 is not,
    // hence the looser comparison for it alone.
    EXPECT_EQ(parse_fraction("1/16"), 0.0625);
    EXPECT_EQ(parse_fraction("3/16"), 0.1875);
    EXPECT_EQ(parse_fraction("0.25"), 0.25);
    EXPECT_DOUBLE_EQ(parse_fraction("1/12"), 1.0 / 12);
    for (const char* bad : {"", "1/", "/4", "1/0", "a/4", "1/16th", "1//16"}) {
        EXPECT_THROW(parse_fraction(bad), Error) << "'" << bad << "'";
    }
}

TEST(Options, ControlsAndStepsInTheOrderGiven) {
    // Covers both ways to give a value, after a space or after '=', a value that itself begins
    // with a dash, and notes parted by a space or by a comma and a space. --step-3 must yield the
    // same symbol, step_3, as the third note of --steps.
    const std::vector<std::string> args = {"--tempo", "90", "--division=3/16", "--steps",
                                           "C4 E4, G4", "--step-3", "Bb3", "--octave", "-1"};
    const Options o = parse_options(args);
    std::vector<std::pair<std::string, float>> got;
    for (const auto& c : o.controls) {
        got.emplace_back(c.symbol, c.value);
    }
    // Both entries for step_3 stay, in the order of the command line: 67 from the G4 in --steps,
    // then 58 from Bb3. The step_count of 3, taken from the number of notes, comes after all of
    // them.
    const std::vector<std::pair<std::string, float>> want = {
        {"tempo", 90},   {"division", 0.1875f}, {"step_1", 60},  {"step_2", 64},
        {"step_3", 67},  {"step_3", 58},        {"octave", -1},  {"step_count", 3},
    };
    EXPECT_EQ(got, want);
    // An explicit step count is not overridden by the number of notes.
    const std::vector<std::string> counted = {"--step_count", "8", "--steps", "C4 D4"};
    // The two notes would by themselves give a count of 2, so a step_count other than 8 anywhere
    // in the list means that the explicit one was overridden.
    for (const auto& c : parse_options(counted).controls) {
        EXPECT_TRUE(c.symbol != "step_count" || c.value == 8);
    }
}

// Every row is an input a user might give; each must fail with status 2, a
// message naming the problem, and no file written.
TEST(Tool, BadInputExitsWithTwoAndWritesNothing) {
    // The message is a part of what the tool must print, not the whole. Some rows sit just past a
    // limit: G#9 is note 128 where 127 is the highest, and 1/64 is 0.015625 where 0.03125 is the
    // lowest.
    const struct { std::vector<std::string> args; const char* message; } cases[] = {
        {{"--frobnicate", "1"}, "unknown option --frobnicate"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus", "x"}, "unknown option --bogus"},
        {{"--bogus", "--tempo", "90"}, "unknown option --bogus"},
        {{"--tempo", "--octave", "1"}, "--tempo: missing value"},
        {{"--octave", "+-1"}, "--octave: '+-1' is not a number"},
        {{"-x"}, "unexpected argument '-x'"},
        {{"C4"}, "unexpected argument 'C4'"},
        {{"--tempo"}, "--tempo: missing value"},
        {{"--tempo", "fast"}, "--tempo: 'fast' is not a number"},
        {{"--tempo", "400"}, "--tempo 400 is out of range 10..320"},
        {{"--tempo", "nan"}, "'nan' is not a number"},
        {{"--octave", "5"}, "--octave 5 is out of range -4..4"},
        {{"--step_count", "17"}, "--step_count 17 is out of range 1..16"},
        {{"--division", "1/64"}, "--division 1/64 is out of range 0.03125..1"},
        {{"--division", "1/0"}, "bad note value '1/0'"},
        {{"--steps", "C4 H4"}, "bad note 'H4'"},
        {{"--steps", "C4 200"}, "--steps 200 is out of range 0..127 (port step_2)"},
        {{"--steps", "G#9"}, "--steps G#9 is out of range 0..127 (port step_1)"},
        {{"--step-3", "200"}, "--step-3 200 is out of range 0..127 (port step_3)"},
        {{"--steps", "60 60 60 60 60 60 60 60 60 60 60 60 60 60 60 60 60"}, "give 1 to 16 notes"},
        {{"--step_4", "X9"}, "bad note 'X9'"},
        {{"--current_step", "3"}, "current_step is not a control input"},
        {{"--pitch_out", "3"}, "pitch_out is not a control input"},
        {{"--rate", "100"}, "--rate 100 is out of range"},
        {{"--block", "0"}, "--block 0 is out of range"},
        {{"--block", "2.5"}, "whole number"},
        {{"--seconds", "0"}, "must be more than 0"},
        {{"--seconds", "-1"}, "--seconds -1 is out of range"},
        {{"--width", "1.5"}, "--width 1.5 is out of range"},
        {{"--clock", "sometimes"}, "bad note value 'sometimes'"},
        {{"--trace", "loud"}, "'loud' is not one of list, roll, none"},
        {{"--seconds", "1", "--back", "2"}, "--back: 2 s is not before the end"},
        {{"--reset", "a,b"}, "--reset: 'a' is not a number"},
        {{"--cv-step"}, "--cv-step needs --cv FILE"},
        {{"--list-presets=yes"}, "--list-presets takes no value"},
        {{"--preset", "polka"}, "no preset polka"},
        {{"--bundle", "/nonexistent"}, "/nonexistent is no LV2 bundle"},
        {{"--cv", "/nonexistent/dir/pitch.wav"}, "cannot write /nonexistent/dir/pitch.wav"},
        {{"--audio", "/"}, "cannot write /: it is a directory"},
    };
    for (const auto& c : cases) {
        // A new directory for each row, so that a file left by one case is not counted against the
        // next.
        TempDir dir;
        std::vector<std::string> args = c.args;
        // Outputs in the directory as well, so that a partial file would show.
        const auto has = [&](const char* option) {
            return std::find(args.begin(), args.end(), option) != args.end();
        };
        // A row that names its own CV option keeps it as it is: adding --cv to the row with a lone
        // --cv-step would supply the very file whose absence it tests. The outputs go in front, so
        // that a row ending in an option without its value still ends there.
        if (!has("--cv") && !has("--cv-step")) {
            args.insert(args.begin(), {"--cv", dir / "pitch.wav"});
        }
        if (!has("--audio")) {
            args.insert(args.begin(), {"--audio", dir / "preview.wav"});
        }
        const ToolRun r = run_tool(args);
        std::string line;
        // The failure text is built from the row's own arguments, without the outputs added above.
        for (const auto& a : c.args) {
            line += a + " ";
        }
        // Status 2 also tells a refusal by the tool from a failed start (127) and from a crash
        // (-1).
        EXPECT_EQ(r.status, 2) << line << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
        // Exactly one line end: the error is a single line, with no usage text or second message
        // after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << line << "\n" << r.err;
        EXPECT_EQ(dir.files(), 0u) << line << " left a file behind";
    }
}

TEST(Tool, OneUnwritableOutputLeavesTheOtherUnwritten) {
    TempDir dir;
    // The first output could be written and the second could not, as its directory does not exist.
    // A count of zero shows that the good one was neither written nor left behind under a
    // temporary name.
    const ToolRun r = run_tool({"--cv", dir / "pitch.wav", "--audio", dir / "no/such/dir.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(dir.files(), 0u);
}

TEST(Tool, NotFoundSaysWhereItSearched) {
    TempDir empty;
    // Plugin is built here in the test process and not through run_tool, so the variable has to be
    // set in this process. It stays set for the fallback check below.
    setenv("LV2_PATH", empty.path.c_str(), 1);
    try {
        Plugin p("", {empty / "missing.lv2"});
        ADD_FAILURE() << "found a plug-in in an empty path";
    } catch (const Error& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("LV2_PATH=" + empty.path.string()), std::string::npos) << m;
        EXPECT_NE(m.find(empty / "missing.lv2"), std::string::npos) << m;
    }
    // The fallback bundle is used when the path has nothing.
    EXPECT_EQ(fs::path(Plugin("", {QUORVEL_BUNDLE}).bundle_dir()), fs::path(QUORVEL_BUNDLE) / "");
    // Keeps later tests from inheriting the path of a directory that is removed at the end of this
    // one.
    unsetenv("LV2_PATH");
}

TEST(Tool, BareRunPlaysThePatternOnTheTerminal) {
    const ToolRun r = run_tool({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(r.out.rfind("Quorvel (" QUORVEL_LV2_DIR "/quorvel.lv2/)\n", 0), 0u) << r.out;
    // The default steps start C4, D#4, G4; the third line moves by forward_gate.
    EXPECT_NE(r.out.find("0.000     1  C4      1.000000  start"), std::string::npos) << r.out;
    // D#4 is note 63, and 63 / 60 gives the 1.05. At tempo 120 a whole note lasts 2 s, so a
    // sixteenth lasts 0.125 s.
    EXPECT_NE(r.out.find("0.125     2  D#4     1.050000  forward"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0.250     3  G4"), std::string::npos) << r.out;
}

// The piano roll: a column for each semitone from the lowest active step to
// the highest (an octave at the least, five at the most, a step beyond them
// drawn at the edge), the C's marked and named, a row for each move.
TEST(Tool, TraceRollDrawsEachMoveInItsNotesColumn) {
    // In the second case octave -1 lowers C8 to C7, note 96, past the last column, C6 or 84, so it
    // is drawn as '>'. In the third the active notes 60 to 64 are centred in the columns 56 to 68;
    // D4+50c, 62.5, lies midway between two columns and is expected in that of D4.
    const struct {
        std::vector<std::string> args;
        std::string shown;  // all but the first line, which names the bundle's path
    } cases[] = {
        {{"--steps", "C4 E4 G4 B4", "--length-steps", "4"},
         R"(4 steps, tempo 120, division 1/16, octave 0; step length 6000 samples
forward_gate: clock 1/16, width 1/2
48000 Hz, blocks of 512, 0.500 s

    time  step  note    C4          C5
   0.000     1  C4      #...........|
   0.125     2  E4      |...#.......|
   0.250     3  G4      |......#....|
   0.375     4  B4      |..........#|
)"},
        // Wider than five octaves, and moved down by the octave.
        {{"--steps", "C2 C4 G4 C8 E4", "--octave", "-1", "--length-steps", "6"},
         R"(5 steps, tempo 120, division 1/16, octave -1; step length 6000 samples
forward_gate: clock 1/16, width 1/2
48000 Hz, blocks of 512, 0.750 s

    time  step  note    C1          C2          C3          C4          C5          C6
   0.000     1  C1      #...........|...........|...........|...........|...........|
   0.125     2  C3      |...........|...........#...........|...........|...........|
   0.250     3  G3      |...........|...........|......#....|...........|...........|
   0.375     4  C7      |...........|...........|...........|...........|...........>
   0.500     5  E3      |...........|...........|...#.......|...........|...........|
   0.625     1  C1      #...........|...........|...........|...........|...........|
)"},
        // A quarter tone in its nearest semitone's column, an octave's span
        // centred on a narrow pattern, the step beyond the count left out,
        // and a move back.
        {{"--steps", "C4 D4+50c E4 A3 G5", "--step_count", "3", "--length-steps", "5", "--back", "0.3"},
         R"(3 steps, tempo 120, division 1/16, octave 0; step length 6000 samples
forward_gate: clock 1/16, width 1/2; back at 0.3 s
48000 Hz, blocks of 512, 0.625 s

    time  step  note        C4
   0.000     1  C4      ....#........
   0.125     2  D4+50c  ....|.#......
   0.250     3  E4      ....|...#....
   0.375     2  D4+50c  ....|.#......
   0.500     3  E4      ....|...#....
)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--trace", "roll"});
        const ToolRun r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto first = r.out.find('\n');
        ASSERT_NE(first, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(0, first), "Quorvel (" QUORVEL_LV2_DIR "/quorvel.lv2/)");
        // The rest must match to the character, spaces included. args[1] is the list of notes and
        // serves to name the case.
        EXPECT_EQ(r.out.substr(first + 1), c.shown) << c.args[1];
    }
}

// The render's gates, run through run_plain in one block: what every block
// size of the plug-in run through lilv must give, bit for bit.
struct Expected {
    // One entry for each sample in both vectors, so index i means the same moment in a reference
    // from plain() and in an output from rendered().
    std::vector<float> pitch;
    // Counted from 0, while the port symbols and the trace count steps from 1.
    std::vector<uint32_t> step;
};

// run_plain gives pitches but no step numbers, and two steps may hold the same note. So it runs
// twice over the same gates: once with the real notes, and once with each step's value set to its
// own index, from which the step can be read back.
Expected plain(const RenderSetup& s) {
    const auto& ports = plugin().ports();
    const auto value = [&](const std::string& sym) {
        return control_value(ports, s.controls, sym);
    };
    Controls c{value("step_count"), value("octave"), value("tempo"), value("division"), {}};
    Controls probe = c;
    // An octave shift would move the indices as it moves notes: with -1, index 2 would come out as
    // -10.
    probe.octave = 0;
    for (uint32_t k = 0; k < step_total; ++k) {
        c.step_values[k] = value("step_" + std::to_string(k + 1));
        probe.step_values[k] = static_cast<float>(k);
    }
    const auto n = static_cast<uint32_t>(s.frames);
    std::vector<float> back(n), forward(n), reset(n), pitch(n), probe_pitch(n);
    fill_gates(s.gates, 0, n, back.data(), forward.data(), reset.data());
    const auto rate = static_cast<float>(s.sample_rate);
    // Each run starts from a position of its own at the first step, so the two do not disturb each
    // other and change step at the same samples.
    Position p{0, 0}, q{0, 0};
    run_plain(c, rate, {back.data(), forward.data(), reset.data(), pitch.data()}, n, p);
    run_plain(probe, rate, {back.data(), forward.data(), reset.data(), probe_pitch.data()}, n, q);
    Expected e{pitch, {}};
    for (const float v : probe_pitch) {
        // A value comes out divided by 60, so index 2 gives about 0.0333 and times 60 gives 2
        // again. It is rounded and not cut off, because the float result may fall just below the
        // whole number.
        e.step.push_back(static_cast<uint32_t>(std::lround(v * 60)));
    }
    return e;
}

// Turns options into a render in process: parse, lay the given controls over the preset's, then
// plan the gates. The length comes from the parameter, not from a --seconds among the options, so
// a test that uses both must give the same figure twice.
RenderSetup setup_for(const std::vector<std::string>& args, const double seconds) {
    const Options o = parse_options(args);
    const auto& ports = plugin().ports();
    const auto values = resolve_controls(ports, o.preset.empty() ? PortValues{}
                                                                 : plugin().preset_values(o.preset),
                                         o.preset, o.controls);
    const auto value = [&](const std::string& sym) { return control_value(ports, values, sym); };
    RenderSetup s;
    s.controls = values;
    s.sample_rate = o.sample_rate;
    s.block = o.block;
    s.frames = static_cast<uint64_t>(std::lround(seconds * o.sample_rate));
    // Tempo and division are taken from the resolved values and not from the options, so that a
    // preset's own tempo shapes the clock. At tempo 120, division 1/16 and 48000 Hz a step is 6000
    // samples.
    s.gates = plan_gates(o, value("tempo"), value("division"),
                         step_samples(value("tempo"), value("division"),
                                      static_cast<float>(o.sample_rate)),
                         s.frames);
    return s;
}

Expected rendered(const RenderSetup& s) {
    Expected e;
    // Each block is appended as it arrives, so the result has the same form for every block size
    // and can be compared whole.
    render(plugin(), s, [&](const BlockView& b) {
        e.pitch.insert(e.pitch.end(), b.pitch, b.pitch + b.n);
        e.step.insert(e.step.end(), b.step, b.step + b.n);
        // The port holds one value for a block, which must be the step of the block's last sample,
        // also when a move falls inside the block.
        EXPECT_EQ(b.current_step, b.step[b.n - 1]);
    });
    return e;
}

// Counts changes between neighbouring samples, so a reset that finds the first step already
// playing is no move. An empty or one-sample vector gives 0.
uint32_t moves(const std::vector<uint32_t>& step) {
    uint32_t m = 0;
    for (size_t i = 1; i < step.size(); ++i) {
        m += step[i] != step[i - 1];
    }
    return m;
}

TEST(Render, EveryBlockSizeEqualsThePlainRule) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--clock", "hold", "--tempo", "320", "--division", "1/32"},
        {"--steps", "C4 E4 G4 B4 60 62.5", "--octave", "-1", "--back", "0.6,0.61", "--reset",
         "1.1"},
        {"--rate", "44100", "--division", "1/12", "--clock", "1/32", "--width", "0.1"},
        {"--clock", "off", "--back", "0.1,0.5,0.9", "--step_count", "3"},
        {"--preset", "octave-bounce", "--rate", "96000", "--reset", "0,0.7"},
        // No note value of the bundle's list: taken all the same.
        {"--division", "0.1", "--tempo", "137"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) {
            line += a + " ";
        }
        RenderSetup s = setup_for(args, 1.5);
        // The reference does not depend on the block size, so one serves for all of them.
        const Expected want = plain(s);
        EXPECT_GE(moves(want.step), 2u) << line << ": too few moves to show anything";
        // Among these are a block of one sample, a size that is no power of two, and one of 65536:
        // the 72000 samples of 1.5 s at 48 kHz then end in a short block of 6464.
        for (const uint32_t block : {1u, 100u, 512u, 4096u, 65536u}) {
            s.block = block;
            const Expected got = rendered(s);
            // Must stop the test on a mismatch, as memcmp below reads want's length from both
            // buffers.
            ASSERT_EQ(got.pitch.size(), want.pitch.size());
            // Compares bits and not values: 0.0 and -0.0 would be equal as floats but differ here.
            EXPECT_EQ(std::memcmp(got.pitch.data(), want.pitch.data(),
                                  want.pitch.size() * sizeof(float)),
                      0)
                << line << "block " << block;
            EXPECT_EQ(got.step, want.step) << line << "block " << block;
        }
    }
}

TEST(Render, BackAndResetEventsMoveAsTheyPromise) {
    // Without a clock: each back event moves once, backward from the first
    // step to the last active one; a reset returns to the first.
    const RenderSetup s = setup_for({"--clock", "off", "--step_count", "4", "--back", "0.1,0.5,0.9",
                               "--reset", "1.3"},
                              1.5);
    const Expected e = rendered(s);
    // Holds for the default rate of 48000 only, so the options above must not set --rate. The
    // times asked for lie between the events, away from the moves themselves.
    const auto at = [&](const double t) { return e.step[static_cast<size_t>(t * 48000)]; };
    EXPECT_EQ(at(0.05), 0u);
    EXPECT_EQ(at(0.3), 3u);
    EXPECT_EQ(at(0.7), 2u);
    EXPECT_EQ(at(1.1), 1u);
    EXPECT_EQ(at(1.4), 0u);
    // Three back events and one reset: a gate that moved again while it stayed high would raise
    // the count.
    EXPECT_EQ(moves(e.step), 4u);

    // With the clock running, a back event still moves back once.
    const Expected c = rendered(setup_for({"--back", "0.3"}, 0.6));
    std::vector<uint32_t> visited = {c.step[0]};
    // Folds each run of equal samples into one entry, leaving the order in which the steps were
    // visited.
    for (const uint32_t k : c.step) {
        if (k != visited.back()) {
            visited.push_back(k);
        }
    }
    // Moves fall at 0.125, 0.25, 0.375 and 0.5 s. The back event at 0.3 s comes during the third
    // step and turns the move at 0.375 s backward; the one at 0.5 s goes forward again.
    EXPECT_EQ(visited, (std::vector<uint32_t>{0, 1, 2, 1, 2}));
}

TEST(Presets, EachIsListedValidAndSetsEveryMusicalControl) {
    const auto list = plugin().presets();
    ASSERT_GE(list.size(), 4u);
    for (const auto& p : list) {
        const PortValues v = plugin().preset_values(p.name);
        EXPECT_NO_THROW(resolve_controls(plugin().ports(), v, p.name, {})) << p.name;
        // A preset that left a control alone would keep what the last one set.
        EXPECT_EQ(v.size(), 4u + step_total) << p.name;
        // A preset can be asked for by its label or URI as well as its name, and each must find
        // the same values.
        for (const auto& key : {p.label, p.uri}) {
            EXPECT_EQ(plugin().preset_values(key), v) << key;
        }
    }
    const ToolRun r = run_tool({"--list-presets"});
    EXPECT_EQ(r.status, 0);
    for (const auto& p : list) {
        EXPECT_NE(r.out.find(p.name), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(p.label), std::string::npos) << r.out;
    }
}

// What the README says each preset plays, by its notes.
TEST(Presets, NotesAsDescribed) {
    const struct { const char* name; const char* notes; } cases[] = {
        {"major-scale-run", "C4 D4 E4 F4 G4 A4 B4 C5 C5 B4 A4 G4 F4 E4 D4 C4"},
        {"four-step-bass", "A2 A2 E3 G3"},
    };
    for (const auto& c : cases) {
        std::map<std::string, float> values;
        for (const auto& [symbol, value] : plugin().preset_values(c.name)) {
            values[symbol] = value;
        }
        std::string notes;
        // Only the steps up to step_count are named; a preset sets the others too, but they are
        // not played.
        for (int k = 1; k <= values.at("step_count"); ++k) {
            notes += (k > 1 ? " " : "") + note_name(values.at("step_" + std::to_string(k)));
        }
        EXPECT_EQ(notes, c.notes) << c.name;
    }
}

TEST(Presets, APresetPlaysAsItsValuesGivenAsOptions) {
    for (const auto& p : plugin().presets()) {
        std::vector<std::string> args;
        for (const auto& [symbol, value] : plugin().preset_values(p.name)) {
            std::ostringstream v;
            // A stream prints six significant digits by default, so a preset value that needs more
            // would not be carried exactly into the option, and the comparison of controls below
            // would show it.
            v << value;
            args.insert(args.end(), {"--" + symbol, v.str()});
        }
        const RenderSetup by_preset = setup_for({"--preset", p.name}, 4.0);
        const RenderSetup by_options = setup_for(args, 4.0);
        EXPECT_EQ(by_preset.controls, by_options.controls) << p.name;
        const Expected e = rendered(by_preset);
        EXPECT_GE(moves(e.step), 8u) << p.name;
    }
}

struct Wav {
    // libsndfile wants the format field to be zero before a file is opened for reading, which the
    // braces ensure.
    SF_INFO info{};
    std::vector<float> samples;
};

Wav read_wav(const std::string& path) {
    Wav w;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
    // ASSERT macros work only in functions that return void, so a failure is recorded here and an
    // empty Wav returned. Callers therefore check channels and frames before they index the
    // samples.
    if (f == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return w;
    }
    w.samples.resize(static_cast<size_t>(w.info.frames * w.info.channels));
    // sf_readf_float counts frames, not single samples; the buffer above has room for frames times
    // channels.
    EXPECT_EQ(sf_readf_float(f, w.samples.data(), w.info.frames), w.info.frames);
    sf_close(f);
    return w;
}

TEST(Files, CvAndPreviewReadBack) {
    TempDir dir;
    // Kept apart from the output options, because the same list also feeds setup_for for the
    // reference render. The 2 s here must match the 2.0 given there.
    const std::vector<std::string> args = {"--steps", "A3 C4 E4 A4", "--division", "1/8",
                                           "--rate", "44100", "--seconds", "2"};
    std::vector<std::string> with_files = args;
    with_files.insert(with_files.end(), {"--cv", dir / "pitch.wav", "--cv-step", "--audio",
                                         dir / "preview.wav", "--trace", "none"});
    const ToolRun r = run_tool(with_files);
    ASSERT_EQ(r.status, 0) << r.err;
    // The slash binds tighter than the plus, so the path is joined first and then put after "wrote
    // ".
    EXPECT_NE(r.out.find("wrote " + dir / "pitch.wav"), std::string::npos) << r.out;
    EXPECT_EQ(dir.files(), 2u) << "a temporary file was left behind";

    const Expected want = plain(setup_for(args, 2.0));
    const Wav cv = read_wav(dir / "pitch.wav");
    EXPECT_EQ(cv.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(cv.info.samplerate, 44100);
    ASSERT_EQ(cv.info.channels, 2);
    ASSERT_EQ(cv.info.frames, static_cast<sf_count_t>(want.pitch.size()));
    for (size_t i = 0; i < want.pitch.size(); ++i) {
        // The two channels are interleaved, pitch first and then the step counted from 0. The file
        // holds floats, so the values must come back exactly, with no tolerance.
        ASSERT_EQ(cv.samples[2 * i], want.pitch[i]) << "sample " << i;
        ASSERT_EQ(cv.samples[2 * i + 1], static_cast<float>(want.step[i])) << "sample " << i;
    }

    // The preview: audible, not clipped, and at the first step's pitch (A3,
    // 220 Hz) by its rising zero crossings over the first step.
    const Wav audio = read_wav(dir / "preview.wav");
    EXPECT_EQ(audio.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(audio.info.channels, 1);
    ASSERT_EQ(audio.info.frames, cv.info.frames);
    float peak = 0;
    for (const float v : audio.samples) {
        peak = std::max(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(peak, 1.0f);
    const size_t first_step = static_cast<size_t>(
        std::find_if(want.step.begin(), want.step.end(), [](uint32_t k) { return k != 0; }) -
        want.step.begin());
    // Requires more than 0.1 s at 44100 Hz, so that there are enough crossings to count and the
    // length divided by below is not zero. An eighth at tempo 120 gives 11025 samples.
    ASSERT_GT(first_step, 4410u);
    int rising = 0;
    for (size_t i = 1; i < first_step; ++i) {
        // Each change from negative to non-negative adds one, so a cycle is counted once.
        rising += audio.samples[i - 1] < 0 && audio.samples[i] >= 0;
    }
    const double hz = rising / (static_cast<double>(first_step) / 44100);
    // At 220 Hz a first step of 0.25 s has about 55 crossings, and one more or less shifts the
    // result by 4 Hz, which the tolerance of 10 Hz allows for.
    EXPECT_NEAR(hz, preview_frequency(want.pitch[0]), 10.0);
    EXPECT_NEAR(preview_frequency(want.pitch[0]), 220.0, 1e-3);
}

}  // namespace
}  // namespace quorvel::render
