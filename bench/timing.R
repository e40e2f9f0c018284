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

# A detection table's report: the header lines, the table (a data frame of
# text with a `result` column of "pass", "MISS" or ""), the count of targets
# met, the workers and the wall time since `started`; printed and written to
# `file` under bench-out/. The path written, in full.
writeDetectionTable <- function(header, table, workers, started, file) {
  lines <- tableLines(table)
  wall <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  out <- c(header, "", lines[1], strrep("-", nchar(lines[1])), lines[-1], "",
           sprintf("%d of %d targets met; %d workers; wall time %.0f s",
                   sum(table$result == "pass"), sum(table$result != ""), workers, wall))
  cat("\n", paste(out, collapse = "\n"), "\n", sep = "")
  dir.create("bench-out", showWarnings = FALSE)
  path <- file.path("bench-out", file)
  writeLines(out, path)
  normalizePath(path)
}
