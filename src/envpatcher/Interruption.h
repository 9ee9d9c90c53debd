#pragma once

#include <stdexcept>
#include <string>

namespace envpatcher {

// From HoldInterruptions on, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (a reader of the output
// that went away) no longer end the program where it stands: the first one is kept, a wait for a
// login shell sees it at once (the shell and what it started are ended), the files are put back,
// and EndIfInterrupted then ends the program by that signal, so that its caller sees the exit a
// signal gives. A signal ignored when the program started stays ignored.
void HoldInterruptions();

// The first signal held, or 0.
int PendingInterruption();

// Thrown where a held signal stops the run; the message names the signal and what it stopped.
class Interrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws Interrupted when a signal is held; `during` says what it stops ("while asking bash -l").
void ThrowIfInterrupted(const std::string& during);

// Ends the program by the signal held, with that signal's own action (without a core file);
// returns when none is held.
void EndIfInterrupted();

}  // namespace envpatcher
