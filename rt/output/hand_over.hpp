// Output as if unbuffered.
//
// The DOS tool made one system call per console byte and one per 512-byte
// write-out. The run gathers both in memory instead and hands them to the
// kernel together: at every keyboard poll, before every notice and the key
// prompt, before the process ends and before anything that can block. A
// held write-out that fails there fails as it would have failed on its own:
// same notice, after the same console bytes, with the same code location and
// the same bytes in the file.
#pragma once

namespace rt {

// What holds gathered output: the file channels, which also let the stream
// console's bytes out in their place among the write-outs.
class HandOver {
public:
    // Hands everything gathered to the kernel. Raises the error of a held
    // write-out that fails, as that write-out would have raised it.
    virtual void hand_over() = 0;

protected:
    ~HandOver() = default;
};

// The hand-over of the run under way, or null. The keyboard poll calls it
// before it looks for a break.
extern HandOver* run_hand_over;

// Whether output is gathered at all. Off, every console byte and every
// write-out goes to the kernel on its own, as the DOS tool did it: the
// behaviour that tests compare the gathering against. Read when a console
// device or a channel table is made.
bool gathering_on();
void set_gathering(bool on);

}  // namespace rt
