// Pattern editor: the tracker grid in the "Notes editor" area, its piano, icon editor,
// edit and play buttons, and the entry for live notes and cell edits.
// Included by app/app.h; include that instead.
#pragma once
