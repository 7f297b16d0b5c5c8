#pragma once

// How the instrument's bootstrap loader behaves, and the faults that make it
// misbehave (part of SimConfig; orvasim sets it from its command line).
struct SimLoaderConfig {
    // What the firmware does with "boot KRAB".
    enum class Boot {
        Starts,   // answers OK and starts the loader
        Missing,  // answers "OrvaBSL MISSING": the instrument has no loader
        Error,    // answers "ERROR"
        Dead,     // answers OK, but no loader comes up: nothing answers until
                  // the host closes the port (and the firmware runs again)
    };
    Boot boot = Boot::Starts;
    // A loader that hears only its own baud: bytes the host sends at this
    // rate are lost (orvasim --loader-deaf-at 9600, so that a loader left
    // waiting does not hear the firmware's boot command); 0 hears every rate.
    unsigned deafAtBaud = 0;
    // Refuses ("-") the refuseNth frame (counted from 1) of the letter
    // refuseLetter, once; 0 for none.
    char refuseLetter = 0;
    unsigned refuseNth = 0;
    // A pulled cable: after the pullCableAfter-th frame (counted from 1 over
    // the instrument's life) the line is dead in both directions until the
    // host closes the port and opens it again; 0 for never.
    unsigned pullCableAfter = 0;
    // How long the instrument takes to restart into its firmware after the
    // vectors are written (orvasim --boot-time).
    unsigned restartMs = 500;
    // How long the flash takes, in microseconds: erasing one segment and
    // writing one 16-bit word. The loader answers a frame only once its
    // flash work is done. Zero answers at once (the default); orvasim
    // --flash-timing msp430 sets the times of the instruments' MSP430.
    unsigned eraseSegmentUs = 0;
    unsigned writeWordUs = 0;
};

// The flash times of the instruments' MSP430: a segment erase 15 ms, a word
// written 90 µs.
constexpr unsigned kMsp430EraseSegmentUs = 15000;
constexpr unsigned kMsp430WriteWordUs = 90;
