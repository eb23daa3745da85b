// The table of the module types, in the order of the synth list (modnet/module_table.h).
// Positions never move: editors and tools may keep the numbers, and the file loaders
// search the table by each handler's name text.
#include "modnet/modnet.h"

const modnet_handler modnet_handlers[MODNET_TYPES_NUM] = {
#define MODNET_MODULE(name) modnet_##name##_handler,
#include "modnet/module_table.h"
#undef MODNET_MODULE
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
