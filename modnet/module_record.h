// For the module sources: a module's record (modnet/modnet.h, modnet_module) in one
// statement, by kind. The controller count is the table's length.
#pragma once

#include "modnet/modnet.h"

// An effect: two input and two output channels.
template <int N>
constexpr modnet_module modnet_effect_record(const char *name, const char *info, int data_size,
                                             const modnet_ctl_desc (&ctls)[N])
{
    return {name, info, 2, 2, MODNET_FLAG_EFFECT, data_size, ctls, N};
}

// A sound source that plays notes: no inputs, two output channels.
template <int N>
constexpr modnet_module modnet_source_record(const char *name, const char *info, int data_size,
                                             const modnet_ctl_desc (&ctls)[N])
{
    return {name, info, 0, 2, MODNET_FLAG_GENERATOR, data_size, ctls, N};
}

// An effect's own work, for modnet_effect_command. Each function takes the synth's data
// block (never null when called); a null entry does nothing and answers 0.
struct modnet_effect_ops {
    // INIT: registers the record's controllers (modnet_module_register_ctls) and sets up.
    void (*init)(void *data, int synth_num, modnet_net *net);
    void (*clean)(void *data); // CLEAN: silence what the effect keeps between pieces
    modnet_result (*render)(void *data, int synth_num, int16_t **in, int16_t **out, int frames,
                            modnet_net *net);
    void (*close)(void *data); // CLOSE: free what init allocated
    // Any other command (controller events, ALL_NOTES_OFF): its answer.
    modnet_result (*other)(void *data, int command, modnet_net *net);
};

// An effect's handler: the static commands from the record (modnet_module_answer), every
// other command by its entry in `ops`.
modnet_result modnet_effect_command(const modnet_module *module, const modnet_effect_ops *ops, void *data,
                                    int synth_num, int16_t **channels_in, int16_t **channels_out, int frames,
                                    int command, modnet_net *net);
