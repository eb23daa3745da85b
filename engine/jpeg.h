// JPEG decoder (baseline pictures to RGB565). Included by engine/engine.h.
#pragma once
