// The part of the module protocol every module answers alike: the static commands,
// answered from the module's record (modnet_module), and the registration of the
// controllers its record lists; and the whole protocol of an effect, by its operations.
#include "modnet/module_record.h"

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

modnet_result modnet_effect_command(const modnet_module *module, const modnet_effect_ops *ops, void *data,
                                    int synth_num, int16_t **channels_in, int16_t **channels_out, int frames,
                                    int command, modnet_net *net)
{
    modnet_result answer = 0;
    if (modnet_module_answer(module, command, data, net, &answer))
        return answer;
    switch (command) {
    case MODNET_CMD_INIT:
        ops->init(data, synth_num, net);
        return 0;
    case MODNET_CMD_CLEAN:
        if (ops->clean)
            ops->clean(data);
        return 0;
    case MODNET_CMD_RENDER:
        return ops->render(data, synth_num, channels_in, channels_out, frames, net);
    case MODNET_CMD_CLOSE:
        if (ops->close)
            ops->close(data);
        return 0;
    default:
        return ops->other ? ops->other(data, command, net) : 0;
    }
}
