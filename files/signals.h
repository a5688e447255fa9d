// What a stop signal does to a program that codes files: SIGINT, SIGTERM, SIGHUP, SIGPIPE and
// SIGQUIT stop the running jobs, remove the temporary output, run the face's own tidying (the
// command line gives the terminal its echo back) and end the process as killed by that signal
// once everything is tidied. A second signal ends the process at once (the temporary file is
// already gone by then).
#pragma once

#include <signal.h>
#include <sys/types.h>

void install_stop_handlers();

// Called from the signal handler after the temporary output is gone; it must be safe there.
void set_signal_tidying(void (*tidy)() noexcept) noexcept;

// The signal that asked us to stop, or 0.
int stop_signal() noexcept;

// Ends the process as if the signal had not been caught (exit status 128+N to a shell).
[[noreturn]] void die_by_signal(int signal_number);

// A named temporary file the handler removes, one for each job that runs at once (the path is
// copied): the slot to disarm it by, or -1 when every slot is taken.
int arm_temp_path(const char* path) noexcept;
void disarm_temp_path(int slot) noexcept;

// Waits until fd has something to read (or its end, or an error for the read to report), or
// until a stop signal comes, however shortly before the wait it came: a read that follows a
// true answer does not block, and a signal never leaves it waiting for input that may not
// come. False for the signal.
bool wait_to_read(int fd) noexcept;

// Holds the stop signals back on this thread while a finished output is moved into place, so
// that the step either happens whole or not at all. A thread that runs jobs beside others holds
// them for its whole life: the handler then runs on the thread that waits for the jobs.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

  // The mask from before the hold, for a child that is to start with it.
  const sigset_t* before() const { return &saved_; }

 private:
  sigset_t saved_;
};
