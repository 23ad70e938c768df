// Draws the model with cairo: the whole window, from nothing, on every call.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "model.h"

namespace quorvel::ui {

void paint(cairo_t* cr, const Model& model);

// Every text that a paint() sets, as it set it, for the tests of what fits.
// A label is set at its font's size if it fits its box, else at the largest
// size down to min_text_share of it that does; only free text (the status
// line, what is being typed) is ever cut, with an ellipsis where it was.
constexpr double min_text_share = 0.7;
struct SetText {
    std::string text;  // as the model gave it
    std::string shown;
    double wanted_size, size;  // the font's size asked for, and the one set
    double width, box;         // the text's width as set, and its box's
    bool free;                 // the status line or typing, which may be cut
};
// While one is given, paint() appends to it (on this thread).
void record_texts(std::vector<SetText>* texts);

}  // namespace quorvel::ui
