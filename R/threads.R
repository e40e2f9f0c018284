# Threads per chain: the request (by default the option mirelta.threads, else
# every core the machine has, or 2 under R CMD check's core limit), shared by
# the chains that run at the same time.
defaultThreads <- function() {
  opt <- getOption("mirelta.threads")
  if (!is.null(opt)) return(checkCount(opt, "mirelta.threads", 1L))
  if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) return(2L)
  max(1L, parallel::detectCores(logical = TRUE), na.rm = TRUE)
}

# A chunk runner that picks its thread count by the time a sweep takes.
# The draws do not depend on the threads, so the choice changes nothing
# but the time: a machine busy with other work can make every barrier of a
# sweep wait, and fewer threads then run faster. It times the requested
# count first, then half of it and one, keeps the fastest (seconds per
# sweep, averaged over its chunks), and tries the others again every 16th
# chunk. Only chunks of at least `minSeconds` count: the first chunks of a
# run are a few sweeps long, and their times say more about starting the
# threads than about a sweep. A trial of fewer threads starts on as many
# fewer sweeps, so that it takes no longer than a chunk on all of them, and
# doubles them while it is too short to time. Trials cost time (one thread
# runs its share of a chunk many times slower) and pay it back only over a
# long run: a chunk is a trial only when, on the fastest count, it takes at
# least `trialSeconds`. Chunks grow to a tenth of a second, so a run that
# takes less than a few tenths never tries, and a long one spends at most
# about one chunk in sixteen on trials.
threadTuner <- function(run, minSeconds = 0.01, trialSeconds = 0.05,
                        clock = function() proc.time()[["elapsed"]]) {
  rate <- numeric(0)
  part <- numeric(0)
  calls <- 0L
  function(held, data, prior, sweeps, burnIn) {
    full <- data$mod$threads
    counts <- unique(c(full, max(1L, full %/% 2L), 1L))
    untried <- counts[!(as.character(counts) %in% names(rate))]
    # Only the counts of this request: a tuner asked for fewer threads than
    # before keeps to them.
    rated <- rate[names(rate) %in% as.character(counts)]
    best <- if (length(rated)) as.integer(names(rated)[which.min(rated)]) else full
    worth <- length(rated) > 0L && min(rated) * sweeps >= trialSeconds
    threads <- if (!(as.character(full) %in% names(rate))) full
               else if (!worth) best
               else if (length(untried) > 0L) untried[1]
               else if (calls %% 16L == 0L) counts[(calls %/% 16L) %% length(counts) + 1L]
               else best
    key <- as.character(threads)
    trial <- threads != best
    if (trial) {
      if (is.na(part[key])) part[key] <<- threads / full
      sweeps <- max(1L, as.integer(sweeps * part[key]))
    }
    began <- clock()
    sweep <- run(held, sweeps, burnIn, threads)
    took <- clock() - began
    # The first chunk pays for starting up: it is not counted.
    if (calls > 0L && took >= minSeconds) {
      perSweep <- took / max(1L, sweeps)
      rate[key] <<- if (is.na(rate[key])) perSweep else (rate[key] + perSweep) / 2
    } else if (trial) part[key] <<- min(1, 2 * part[key])
    calls <<- calls + 1L
    sweep
  }
}
