#pragma once

// The typefaces of the window: Chinese text drawn with the Simplified Chinese forms, whatever the
// system's locale.

#include "app/tcl.h"

namespace tessaline {

// Gives the toolkit's named fonts (TkDefaultFont, TkTextFont, TkMenuFont and the others) an
// installed Simplified Chinese family (on Windows the system's Chinese interface font), and
// TkFixedFont a monospaced one where one is installed. Under a C or English locale the system
// would otherwise reach for whichever CJK family it lists first, often a Japanese one, whose forms
// of many characters differ. Sizes and weights stay; with no such family nothing changes.
void use_chinese_fonts(tcl::Interp& interp);

}  // namespace tessaline
