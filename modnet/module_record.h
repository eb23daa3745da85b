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
