// Text and file controls of the toolkit: text field, list, file dialog and on-screen
// keyboard. Included by wm/wm.h; include that instead.
#pragma once
