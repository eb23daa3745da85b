// Sound net editor: the net view's offset. The drawing and the pen handling follow.
#include "app/app.h"

#include "wm/wm.h"

// Net view offset in net coordinates; lives beside the view so that New song and Load
// song may set it before the view was ever drawn.
static int net_view_x = 0, net_view_y = 0;

void sound_net_set_view(int view_x, int view_y, wmanager *)
{
    net_view_x = view_x;
    net_view_y = view_y;
}

void sound_net_reset_view(wmanager *wm) { sound_net_set_view(0, 0, wm); }

void sound_net_get_view(int *view_x, int *view_y)
{
    if (view_x)
        *view_x = net_view_x;
    if (view_y)
        *view_y = net_view_y;
}

void ctrls_rebuild(wmanager *) {}
