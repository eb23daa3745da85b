// Basic controls of the toolkit: button, scroll bar (and its slider form), popup menu,
// and the standard windows (desktop, framed windows, message dialog, label, dividers).
// Included by wm/wm.h; include that instead.
#pragma once
