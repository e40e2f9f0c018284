# Best elapsed time of repeated runs of f: at least `reps` runs and at least
# `seconds` in all. The best run is the one least disturbed by other work on
# the machine.
bestTime <- function(f, reps = 3, seconds = 1) {
  times <- numeric(0)
  while (length(times) < reps || sum(times) < seconds) {
    gc(verbose = FALSE)
    times <- c(times, system.time(f())[["elapsed"]])
  }
  min(times)
}
