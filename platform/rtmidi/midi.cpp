// MIDI inputs through RtMidi, on the ALSA sequencer and on JACK: the device list, and
// one RtMidiIn per open slot whose callback (RtMidi's thread) hands the raw bytes to
// midi_in_feed. RtMidi reports failures by exceptions and error callbacks; none leaves
// this file: a missing MIDI system is an empty list, a failed open a log line.
#include <RtMidi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/platform.h"

static constexpr int DEVICES_MAX = 64;
static const char *const CLIENT_NAME = "Kvarel"; // ALSA client and JACK client
static const char *const PORT_NAME = "midi_in";  // Kvarel's own input port

struct listed_device {
    char name[MIDI_NAME_MAX];
    RtMidi::Api api;
};
static listed_device listed[DEVICES_MAX];
static int listed_count = 0;

// One probe per API, kept open so that listing does not connect anew every time.
static RtMidiIn *probe_alsa = nullptr, *probe_jack = nullptr;
static bool probe_alsa_failed = false;
static RtMidiIn *inputs[MIDI_SLOTS];

static void on_error(RtMidiError::Type type, const std::string &text, void *)
{
    // Warnings (a port gone between listing and use) are part of normal hot-plugging.
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
        dprint("MIDI: %s\n", text.c_str());
}

static RtMidiIn *make_input(RtMidi::Api api)
{
    try {
        auto *in = new RtMidiIn(api, CLIENT_NAME);
        in->setErrorCallback(on_error, nullptr);
        return in;
    } catch (const RtMidiError &e) {
        dprint("MIDI: %s: %s\n", api == RtMidi::UNIX_JACK ? "JACK" : "ALSA", e.getMessage().c_str());
    } catch (const std::bad_alloc &) {
        dprint("MIDI: out of memory\n");
    }
    return nullptr;
}

// A running JACK server has its socket in /dev/shm (jack_<server>_<uid>_0); without
// one, asking JACK for its ports would only print connection errors at every hot-plug
// check.
static bool jack_server_present()
{
    const char *server = std::getenv("JACK_DEFAULT_SERVER");
    char path[160];
    std::snprintf(path, sizeof path, "/dev/shm/jack_%s_%u_0", server && *server ? server : "default",
                  static_cast<unsigned>(getuid()));
    return access(path, F_OK) == 0;
}

static void add_ports(RtMidiIn *probe, RtMidi::Api api)
{
    if (!probe)
        return;
    try {
        const unsigned n = probe->getPortCount();
        for (unsigned i = 0; i < n && listed_count < DEVICES_MAX; i++) {
            std::string name = probe->getPortName(i);
            if (name.empty())
                continue;
            listed_device &d = listed[listed_count++];
            std::snprintf(d.name, sizeof d.name, "%s", name.c_str());
            d.api = api;
        }
    } catch (const RtMidiError &e) {
        dprint("MIDI: %s\n", e.getMessage().c_str());
    }
}

int midi_device_list()
{
    listed_count = 0;
    if (!probe_alsa && !probe_alsa_failed) {
        probe_alsa = make_input(RtMidi::LINUX_ALSA);
        probe_alsa_failed = !probe_alsa; // no sequencer device: not asked again
    }
    add_ports(probe_alsa, RtMidi::LINUX_ALSA);
    if (jack_server_present()) {
        if (!probe_jack)
            probe_jack = make_input(RtMidi::UNIX_JACK);
        add_ports(probe_jack, RtMidi::UNIX_JACK);
    } else if (probe_jack) {
        delete probe_jack; // the server went away: reconnect when it is back
        probe_jack = nullptr;
    }
    return listed_count;
}

const char *midi_device_name(int index) { return index >= 0 && index < listed_count ? listed[index].name : ""; }

static void on_message(double, std::vector<unsigned char> *message, void *user)
{
    if (message && !message->empty())
        midi_in_feed(static_cast<int>(reinterpret_cast<intptr_t>(user)), message->data(), static_cast<int>(message->size()));
}

int midi_device_open(int slot, const char *name)
{
    if (slot < 0 || slot >= MIDI_SLOTS || !name)
        return 1;
    midi_device_close(slot);
    const listed_device *d = nullptr;
    for (int i = 0; i < listed_count && !d; i++) {
        if (std::strcmp(listed[i].name, name) == 0)
            d = &listed[i];
    }
    if (!d) {
        dprint("MIDI: no input named \"%s\"\n", name);
        return 1;
    }
    RtMidiIn *in = make_input(d->api);
    if (!in)
        return 1;
    try {
        // Port numbers are per client: find the name again in the new client's list.
        const unsigned n = in->getPortCount();
        for (unsigned i = 0; i < n; i++) {
            if (in->getPortName(i) != name)
                continue;
            midi_in_reset(slot);
            in->setCallback(on_message, reinterpret_cast<void *>(static_cast<intptr_t>(slot)));
            // System Exclusive passes (the parser skips it); clock and active sensing
            // would only wake the GUI for nothing.
            in->ignoreTypes(false, true, true);
            in->openPort(i, PORT_NAME);
            if (in->isPortOpen()) {
                inputs[slot] = in;
                dprint("MIDI: opened input \"%s\"\n", name);
                return 0;
            }
            break;
        }
    } catch (const RtMidiError &e) {
        dprint("MIDI: cannot open \"%s\": %s\n", name, e.getMessage().c_str());
    }
    dprint("MIDI: cannot open input \"%s\"\n", name);
    delete in;
    return 1;
}

void midi_device_close(int slot)
{
    if (slot < 0 || slot >= MIDI_SLOTS || !inputs[slot])
        return;
    // Closing the port ends RtMidi's thread for it, so no callback runs afterwards.
    try {
        inputs[slot]->closePort();
    } catch (const RtMidiError &e) {
        dprint("MIDI: %s\n", e.getMessage().c_str());
    }
    delete inputs[slot];
    inputs[slot] = nullptr;
}

void midi_devices_end()
{
    for (int s = 0; s < MIDI_SLOTS; s++)
        midi_device_close(s);
    delete probe_alsa;
    delete probe_jack;
    probe_alsa = probe_jack = nullptr;
    probe_alsa_failed = false;
    listed_count = 0;
}
