// Moves on a whole pattern: pure functions from the sixteen steps' notes to
// new ones, for the active steps 1..count alone.  The MOD pedal's script has
// the same moves in JavaScript; both are held to tests/data/pattern_moves.txt.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "layout.h"
#include "scale.h"

namespace quorvel::ui {

using Notes = std::array<float, lane_count>;

enum class Move {
    shift_left,      // rotate: step 1 takes step 2's note, the last active step takes step 1's
    shift_right,
    reverse,
    up,              // a semitone; with a scale lock, the next scale note
    down,
    octave_up,       // 12 semitones, landing on the scale with a lock
    octave_down,
    randomise,       // whole notes of the scale within the range, from the seed
    mutate,          // one or two steps, each a scale note up or down, from the seed
};

std::string_view move_name(Move m);  // "shift_left", as the table of cases names it
std::optional<Move> move_named(std::string_view name);
std::string_view move_label(Move m);  // "Shift left", for the menu and the status line

struct MoveInput {
    Notes notes{};        // each in 0..127
    int count = 16;       // active steps, 1..16
    ScaleLock lock;
    double low = 48, high = 84;  // randomise picks notes within these, inclusive
    uint32_t seed = 1;
};

struct MoveResult {
    Notes notes{};
    int held = 0;  // steps that a transpose held at the edge of 0..127 (of the scale)
};

MoveResult apply_move(Move m, const MoveInput& in);

// Where a move that rearranges the steps (a shift or a reverse) takes each
// step from: step k gets step from[k]'s note, and in Quorvel MIDI its lanes
// with it.  None for the moves that change notes where they stand.
using StepSources = std::array<int, lane_count>;
std::optional<StepSources> move_sources(Move m, int count);

// The pitch range the lanes show for a pattern: whole octaves around its
// notes, at least three octaves, within 0..132.  NaN notes are left out.
struct PitchRange {
    double low, high;
};
PitchRange view_range(const Notes& notes);

// xorshift32, the generator both faces use, so that a seed gives the same
// notes in each; a seed of 0 (which xorshift cannot leave) counts as
// 0x9e3779b9.
uint32_t next_random(uint32_t& state);

}  // namespace quorvel::ui
