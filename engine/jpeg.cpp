// JPEG decoder.
#include "engine/engine.h"
