// The part of the module protocol every module answers alike: the static commands,
// answered from the module's record (modnet_module), and the registration of the
// controllers its record lists.
#include "modnet/modnet.h"

bool modnet_module_answer(const modnet_module *module, int command, const void *data,
                          const modnet_net *net, modnet_result *result)
{
    switch (command) {
    case MODNET_CMD_GET_DATA_SIZE:
        *result = module->data_size;
        return true;
    case MODNET_CMD_GET_NAME:
        *result = reinterpret_cast<modnet_result>(module->name);
        return true;
    case MODNET_CMD_GET_INFO:
        *result = reinterpret_cast<modnet_result>(module->info);
        return true;
    case MODNET_CMD_GET_INPUTS_NUM:
        *result = module->inputs_num;
        return true;
    case MODNET_CMD_GET_OUTPUTS_NUM:
        *result = module->outputs_num;
        return true;
    case MODNET_CMD_GET_FLAGS:
        *result = module->flags;
        return true;
    default:
        break;
    }
    // Every other command works on a synth's data inside a network.
    *result = 0;
    return !data || !net;
}

void modnet_module_register_ctls(const modnet_module *module, int synth_num, int32_t *values,
                                 modnet_net *net)
{
    for (int i = 0; i < module->ctls_num; i++) {
        const modnet_ctl_desc &c = module->ctls[i];
        modnet_register_ctl(synth_num, c.name, c.label, c.min, c.max, c.def, c.type, &values[i], net);
    }
}
