# A JACK client for the MIDI checks: client "sender" with the MIDI output port "out".
# Reads commands, one a line, from the file named on the command line (a FIFO) and
# sends them in the next process cycle:
#   note KEY VEL        note on, channel 1      off KEY      note off, channel 1
#   cc NUM VALUE        control change, ch. 1   bend VALUE   pitch bend 0..16383
#   raw HEX...          bytes as they stand (e.g. "raw F8 90 3C" for broken input)
#   quit
# Prints "ready" once its port exists. Run with Debian's python3 (python3-jack-client).
import sys
import threading

import jack

client = jack.Client("sender", no_start_server=True)
port = client.midi_outports.register("out")
pending = []
lock = threading.Lock()


@client.set_process_callback
def process(frames):
    port.clear_buffer()
    with lock:
        batch = pending[:]
        del pending[:]
    for offset, data in enumerate(batch):
        port.write_midi_event(min(offset, frames - 1), bytes(data))


def parse(line):
    words = line.split()
    if not words:
        return None
    cmd, args = words[0], [int(w) for w in words[1:]] if words[0] != "raw" else words[1:]
    if cmd == "note":
        return [0x90, args[0], args[1]]
    if cmd == "off":
        return [0x80, args[0], 0]
    if cmd == "cc":
        return [0xB0, args[0], args[1]]
    if cmd == "bend":
        return [0xE0, args[0] & 0x7F, args[0] >> 7]
    if cmd == "raw":
        return [int(w, 16) for w in args]
    raise ValueError("unknown command " + cmd)


def lines(path):
    # Unbuffered: each command is sent as soon as its line is written, not when the
    # next one fills a read-ahead buffer.
    with open(path, "rb", buffering=0) as commands:
        rest = b""
        while True:
            chunk = commands.read(4096)
            if not chunk:
                return
            rest += chunk
            while b"\n" in rest:
                line, rest = rest.split(b"\n", 1)
                yield line.decode()


with client:
    print("ready", flush=True)
    for line in lines(sys.argv[1]):
        if line.strip() == "quit":
            break
        data = parse(line)
        if data:
            with lock:
                pending.append(data)
