// Placeholder until the history lands: the editors already mark their gestures.
#include "app/undo.h"

void undo_record(const char *what)
{
    (void)what;
}
