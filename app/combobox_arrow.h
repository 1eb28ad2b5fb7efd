#pragma once

// The drop-down arrow of the combo boxes under the toolkit's "default" theme, drawn at the size of
// the screen's scaling and centred in its button: the theme draws a 7 by 4 pixel arrow at the
// bottom of the button, whatever the scaling.

#include "app/tcl.h"

namespace tessaline {

// Gives TCombobox a button with an arrow image 9 pixels wide (times `factor`, odd so that it ends
// in one pixel) in its middle, grey when the box is disabled, and the button sunken while the
// list is down. Only under the "default" theme; elsewhere nothing changes.
void centre_combobox_arrows(tcl::Interp& interp, double factor);

}  // namespace tessaline
