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

# The rows of a data frame of text as lines of aligned columns, the header
# first.
tableLines <- function(table) {
  cells <- rbind(names(table), as.matrix(table))
  widths <- apply(cells, 2, function(col) max(nchar(col)))
  apply(cells, 1, function(r)
    sub(" +$", "", paste(sprintf("%-*s", widths, r), collapse = "  ")))
}
