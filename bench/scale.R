# The default run at scale, against limma's lmFit + eBayes on the same data
# in the same process, sourced by bench.R (which gives simulate() and
# leukaemia()): ALL on 1, 4 and every thread; 1e5 and 1e6 genes of 5 + 5
# samples on one thread; 60 000 genes of 500 + 500 samples on 5 threads,
# with the peak memory of both in child processes; and mirelta()'s peak
# memory per gene beyond the data.
#
# Times are medians of interleaved repeats: every contender of a case runs
# once in each round, so that a change in the machine's load meets them
# alike and their ratios hold although their times do not.

# limma's fit of the same two groups, the comparison group against the
# reference (as moderatedT() in bench.R, the whole fit kept).
limmaFit <- function(x, y) {
  group <- factor(rep(c("ref", "cmp"), c(ncol(x), ncol(y))), c("ref", "cmp"))
  limma::eBayes(limma::lmFit(cbind(x, y), stats::model.matrix(~group)))
}

# Median elapsed times of the functions in `runs` (a named list), each run
# once per round for `rounds` rounds, in turn; garbage is collected before
# every run, so that no run pays for the one before. Also the sweeps of each
# run's last value that has any (a fit's), so that no run is repeated to
# learn them.
interleaved <- function(runs, rounds) {
  times <- matrix(NA_real_, rounds, length(runs), dimnames = list(NULL, names(runs)))
  sweeps <- list()
  for (r in seq_len(rounds))
    for (name in names(runs)) {
      gc(verbose = FALSE)
      value <- NULL
      times[r, name] <- system.time(value <- runs[[name]]())[["elapsed"]]
      if (is.list(value) && !is.null(value$sweeps)) sweeps[[name]] <- value$sweeps
      rm(value)
    }
  list(times = apply(times, 2, stats::median), sweeps = sweeps)
}

# Every default run of the scale cases is one chain without a progress bar.
defaultRun <- function(x, y, threads)
  function() mirelta(x, y, threads = threads, progress = FALSE)

# ALL on 1, 4 and `cores` threads, a 10-sweep run on one thread (set-up and
# summary), and limma; the sweeps the default run took.
allAtScale <- function(d, cores, rounds) {
  counts <- unique(c(1L, 4L, cores))
  runs <- c(list(limma = function() limmaFit(d$x, d$y)),
            stats::setNames(lapply(counts, function(t) defaultRun(d$x, d$y, t)),
                            paste0("t", counts)),
            list(short = function()
              mirelta(d$x, d$y, nIter = 10, threads = 1L, progress = FALSE)))
  set.seed(4)
  r <- interleaved(runs, rounds)
  list(times = r$times, counts = counts, sweeps = r$sweeps, genes = nrow(d$x),
       samples = c(ncol(d$x), ncol(d$y)))
}

# Simulated sets of `genes` genes by n + n samples on `threads` threads,
# each against limma on the same data.
genesAtScale <- function(genes, n, threads, rounds) {
  lapply(genes, function(g) {
    d <- simulate(g, n, n, seed = 10)
    set.seed(4)
    r <- interleaved(list(limma = function() limmaFit(d$x, d$y),
                          mirelta = defaultRun(d$x, d$y, threads)), rounds)
    rm(d)
    gc(verbose = FALSE)
    list(genes = g, n = n, threads = threads, times = r$times, sweeps = r$sweeps$mirelta)
  })
}

# The peak memory of `run` (R code, a string) in a fresh R process that has
# made the data with `setup` and loaded what the run loads (by `warm`, a
# small run of the same kind), in kB: the resident high-water mark
# (VmHWM) of the run, the resident size it started from (the data
# included), and their difference, the run's own part; and the most R's
# heap held during the run beyond what it held at the start (gc()'s "max
# used" less its "used" after the set-up). The high-water mark
# is reset (clear_refs) after the set-up, so the peak is the run's. The
# process starts with a small vector heap (R_VSIZE=4M), so that the heap
# R's collector lets grow follows what the run holds.
childPeak <- function(setup, warm, run, args = character(0)) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages({library(Mirelta); library(limma)})",
    "args <- as.numeric(commandArgs(TRUE))",
    setup, warm,
    "kB <- function(field) as.numeric(sub(paste0('^', field, ':[[:space:]]*([0-9]+) kB$'), '\\\\1',",
    "  grep(paste0('^', field, ':'), readLines('/proc/self/status'), value = TRUE)))",
    "heapStart <- sum(gc(reset = TRUE)[, 2]) * 1024",
    "writeLines('5', '/proc/self/clear_refs')",
    "before <- kB('VmRSS')",
    run,
    "cat(kB('VmHWM'), before, sum(gc()[, 6]) * 1024 - heapStart, '\\n')"),
    script)
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--no-save", "--no-restore", script, args), stdout = TRUE,
                 env = "R_VSIZE=4M")
  v <- as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
  c(rss = v[1], start = v[2], own = v[1] - v[2], heap = v[3])
}

# Two groups of args[1] genes by args[2] + args[2] samples, the same in
# every child.
childData <- c(
  "set.seed(1)",
  "n <- args[1]; m <- args[2]",
  "x <- matrix(rnorm(n * m, 8), n)",
  "y <- matrix(rnorm(n * m, 8 + (seq_len(n) %% 10 == 0)), n)")

# Peak memory of mirelta()'s default run on `threads` threads and of
# limma's fit, on genes x (n + n) samples.
peakAgainstLimma <- function(genes, n, threads) {
  args <- c(genes, n, threads)
  mir <- childPeak(childData,
                   "invisible(mirelta(x[1:200, ], y[1:200, ], progress = FALSE, threads = 1))",
                   "fit <- mirelta(x, y, progress = FALSE, threads = args[3]); stopifnot(fit$completed)",
                   args)
  lim <- childPeak(c(childData,
                     "design <- model.matrix(~factor(rep(1:2, c(m, m))))"),
                   "invisible(eBayes(lmFit(cbind(x, y)[1:200, ], design)))",
                   "fit <- eBayes(lmFit(cbind(x, y), design))", args)
  list(mirelta = mir, limma = lim, dataKB = 2 * genes * n * 8 / 1024)
}

# mirelta()'s own peak per gene on genes x (5 + 5), one thread, in kB: the
# median of `runs` children (the times R collects garbage move the peak a
# little from run to run).
peakPerGene <- function(genes, runs = 3L) {
  v <- vapply(seq_len(runs), function(r)
    childPeak(childData,
              "invisible(mirelta(x[1:200, ], y[1:200, ], progress = FALSE, threads = 1))",
              "fit <- mirelta(x, y, progress = FALSE, threads = 1); stopifnot(fit$completed)",
              c(genes, 5)), numeric(4))
  peak <- v[, order(v["own", ])[(runs + 1L) %/% 2L]]
  c(peak, perGene = peak[["own"]] / genes, genes = genes)
}
