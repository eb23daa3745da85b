// Headless MIDI back end: a device list the test sets, and inputs that "open" without
// any MIDI system; the test feeds bytes to the opened slot with midi_in_feed.
#include <cstring>

#include "engine/engine.h"
#include "platform/platform.h"

static constexpr int DEVICES_MAX = 16;
static char devices[DEVICES_MAX][MIDI_NAME_MAX];
static int device_count = 0;
static char listed[DEVICES_MAX][MIDI_NAME_MAX]; // what the last midi_device_list reported
static int listed_count = 0;

void midi_headless_set_devices(const char *names)
{
    device_count = 0;
    for (const char *s = names; s && *s && device_count < DEVICES_MAX;) {
        const char *end = std::strchr(s, '\n');
        size_t n = end ? static_cast<size_t>(end - s) : std::strlen(s);
        if (n >= MIDI_NAME_MAX)
            n = MIDI_NAME_MAX - 1;
        std::memcpy(devices[device_count], s, n);
        devices[device_count][n] = 0;
        device_count++;
        s = end ? end + 1 : s + n;
    }
}

int midi_device_list()
{
    std::memcpy(listed, devices, sizeof listed);
    listed_count = device_count;
    return listed_count;
}

const char *midi_device_name(int index) { return index >= 0 && index < listed_count ? listed[index] : ""; }

int midi_device_open(int slot, const char *name)
{
    if (slot < 0 || slot >= MIDI_SLOTS || !name)
        return 1;
    for (int i = 0; i < device_count; i++) {
        if (std::strcmp(devices[i], name) == 0) {
            midi_in_reset(slot);
            return 0;
        }
    }
    dprint("MIDI: no input named \"%s\"\n", name);
    return 1;
}

void midi_device_close(int) {}

void midi_devices_end() { listed_count = 0; }
