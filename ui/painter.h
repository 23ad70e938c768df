// Draws the model with cairo: the whole window, from nothing, on every call.
#pragma once

#include <cairo.h>

#include "model.h"

namespace quorvel::ui {

void paint(cairo_t* cr, const Model& model);

}  // namespace quorvel::ui
