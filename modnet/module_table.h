// The module table: one line per module type, in the order of the "Synths list" dialog.
// Positions never move (editors and tools may keep the numbers, MODNET_TYPE_...), so a
// new type goes at the end. Adding a module type is its source in modnet/modules/ (a
// record, modnet_module, and a handler named modnet_<name>_handler) and one line here:
// the handler's declaration, modnet_handlers and MODNET_TYPES_NUM follow from this list.
//
// Included only by modnet/modnet.h and modnet/handlers.cpp, each time with its own
// definition of MODNET_MODULE(name); no include guard, on purpose.
MODNET_MODULE(fm)
MODNET_MODULE(generator)
MODNET_MODULE(sampler)
MODNET_MODULE(spectravoice)
MODNET_MODULE(kicker)
MODNET_MODULE(delay)
MODNET_MODULE(distortion)
MODNET_MODULE(echo)
MODNET_MODULE(filter)
MODNET_MODULE(vocal_filter)
MODNET_MODULE(flanger)
MODNET_MODULE(lfo)
MODNET_MODULE(loop)
MODNET_MODULE(reverb)
