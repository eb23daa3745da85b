// The table of the fourteen module types, in the order of the synth list. Positions
// never move: editors and tools may keep the numbers, and the file loaders search the
// table by each handler's name text.
#include "modnet/modnet.h"

const modnet_handler modnet_handlers[MODNET_TYPES_NUM] = {
    modnet_fm_handler,
    modnet_generator_handler,
    modnet_sampler_handler,
    modnet_spectravoice_handler,
    modnet_kicker_handler,
    modnet_delay_handler,
    modnet_distortion_handler,
    modnet_echo_handler,
    modnet_filter_handler,
    modnet_vocal_filter_handler,
    modnet_flanger_handler,
    modnet_lfo_handler,
    modnet_loop_handler,
    modnet_reverb_handler,
};

const char *modnet_type_name(int type)
{
    if (type < 0 || type >= MODNET_TYPES_NUM)
        return nullptr;
    return reinterpret_cast<const char *>(
        modnet_handlers[type](nullptr, 0, nullptr, nullptr, 0, MODNET_CMD_GET_NAME, nullptr));
}

int modnet_find_type(const char *name)
{
    if (!name)
        return -1;
    for (int t = 0; t < MODNET_TYPES_NUM; t++) {
        const char *n = modnet_type_name(t);
        int i = 0;
        while (n && n[i] && n[i] == name[i])
            i++;
        if (n && n[i] == 0 && name[i] == 0)
            return t;
    }
    return -1;
}
