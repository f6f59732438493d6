// The signals that end a program of the set, listed once for every module
// that holds or handles them.
#pragma once

#include <signal.h>

/// Ctrl-C, a request to terminate, a closing terminal and Ctrl-\: each
/// ends a program by its default action. A program holds them back while a
/// file is half made (held_signals.h), clears up, and then lets them act.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

/// True for the ending signals a terminal's keys send to every process of
/// the foreground job (so a program started from ours gets them itself);
/// the others come to one process, which passes them on to a program it
/// waits for.
constexpr bool from_the_keyboard(int sig) { return sig == SIGINT || sig == SIGQUIT; }

/// The signals of a program's own fault: a bad address, a bus error, an
/// illegal instruction, an arithmetic fault, abort(). They cannot be held;
/// a handler may clear up before they end the process as they would have.
inline constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
